// Reader and Writer: the byte streams that the file helpers, the YAML writer and bounded
// reads pass around, with in-memory forms for tests and for building a file's text before
// it is written. An instance is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/base/error.h"

namespace orvo::util {

class Reader {
 public:
  virtual ~Reader() = default;
  /// Reads up to n bytes into buf. At the end of the input: 0 bytes and Eof().
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  /// Writes all of data; anything less is a failure.
  virtual Error Write(std::string_view data) = 0;
  /// How log lines name this writer.
  virtual std::string Describe() const = 0;
};

/// Collects what is written.
class StringWriter final : public Writer {
 public:
  Error Write(std::string_view data) override {
    data_.append(data);
    return nullptr;
  }
  std::string Describe() const override { return "memory buffer"; }
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

/// Reads from a text it owns.
class StringReader final : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    if (pos_ >= data_.size()) return {0, Eof()};
    std::size_t k = data_.copy(buf, n, pos_);
    pos_ += k;
    return {k, nullptr};
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace orvo::util
