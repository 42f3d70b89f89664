// Document: the ordered document, a list of named elements kept in insertion order, as the
// binary document format writes them. It is a plain value while it is built; once placed in
// a util::Value (Value::Of<Document>) it is immutable and may be shared between threads.
// Its text is "[{name value} {name value}]"; its JSON form an object in element order.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/base/value.h"

namespace orvo::kesh {

/// One element: a name and a value.
struct DocElem {
  std::string name;
  util::Value value;
};

class Document : public util::Object {
 public:
  Document() = default;
  Document(std::initializer_list<DocElem> elems) : elems_(elems) {}
  explicit Document(std::vector<DocElem> elems) : elems_(std::move(elems)) {}

  /// Adds an element at the end; an element of the same name is kept too.
  void Append(std::string name, util::Value value) { elems_.push_back({std::move(name), std::move(value)}); }
  const std::vector<DocElem>& elems() const { return elems_; }
  size_t size() const { return elems_.size(); }
  bool empty() const { return elems_.empty(); }
  /// The first element of that name; null when there is none.
  const util::Value* Find(std::string_view name) const;
  /// The mapping form: every element under its name, the last one winning on repeats.
  /// Values are shared, not copied.
  util::TextMap Map() const;

  util::Kind kind() const override { return util::Kind::kSlice; }
  std::string TypeName() const override { return "kesh.Document"; }
  std::string String() const override;
  std::string DebugString() const override;
  std::string JsonText() const override;
  bool Equals(const util::Object& other) const override;
  bool IsZero() const override { return elems_.empty(); }

  friend bool operator==(const Document& a, const Document& b) { return a.Equals(b); }

 private:
  std::vector<DocElem> elems_;
};

/// The first element of that name as text: a string as it is, binary data as its bytes
/// (login conversations carry their payloads either way); "" when there is none or it is
/// of another kind.
std::string TextOf(const Document& doc, std::string_view name);

}  // namespace orvo::kesh
