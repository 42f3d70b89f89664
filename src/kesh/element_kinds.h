// The binary document format's less common element kinds, as kinds of util::Value's object
// slot, so that any document decodes completely: binary data with its subtype, regular
// expressions, JavaScript code (with or without a scope), and the deprecated undefined,
// symbol and DB-pointer values. Immutable; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>

#include "kesh/document.h"
#include "kesh/object_id.h"
#include "util/base/value.h"

namespace orvo::kesh {

// Raw bytes with a one-byte subtype. The bytes sit in a std::string only as a container: they may
// include zero bytes and need not be text, so use size() and not a C string length.
class Binary : public util::Object {
 public:
  Binary(std::uint8_t subtype, std::string data) : subtype_(subtype), data_(std::move(data)) {}
  std::uint8_t subtype() const { return subtype_; }
  const std::string& data() const { return data_; }

  util::Kind kind() const override { return util::Kind::kStruct; }
  std::string TypeName() const override { return "kesh.Binary"; }
  /// "{<subtype> <hex bytes>}".
  std::string String() const override;
  /// {"$binary":"<base64>","$type":"<two hex digits>"}.
  std::string JsonText() const override;
  bool Equals(const util::Object& other) const override;

 private:
  // Being eight bits wide, it splits into two hex digits that stay within the digit table JsonText
  // indexes.
  std::uint8_t subtype_;
  std::string data_;
};

// A pattern and its options, kept as given: neither is compiled or checked here. String adds the
// slashes without escaping, so the pattern "a/b" with "i" prints as "/a/b/i", and the text cannot
// be split back reliably.
class Regex : public util::Object {
 public:
  Regex(std::string pattern, std::string options) : pattern_(std::move(pattern)), options_(std::move(options)) {}
  const std::string& pattern() const { return pattern_; }
  const std::string& options() const { return options_; }

  util::Kind kind() const override { return util::Kind::kStruct; }
  std::string TypeName() const override { return "kesh.Regex"; }
  /// "/<pattern>/<options>".
  std::string String() const override { return "/" + pattern_ + "/" + options_; }
  // Compares both parts as text, so options "im" and "mi" count as different.
  bool Equals(const util::Object& other) const override;

 private:
  std::string pattern_;
  std::string options_;
};

// Code with an optional scope document. Which constructor ran decides whether there is a scope,
// and that never depends on the scope's content.
class JavaScript : public util::Object {
 public:
  explicit JavaScript(std::string code) : code_(std::move(code)) {}
  // Marks the scope as present even when the given document is empty.
  JavaScript(std::string code, Document scope) : code_(std::move(code)), scope_(std::move(scope)), has_scope_(true) {}
  const std::string& code() const { return code_; }
  bool has_scope() const { return has_scope_; }
  // Gives an empty document when there is no scope; ask has_scope() to tell the two apart.
  const Document& scope() const { return scope_; }

  util::Kind kind() const override { return util::Kind::kStruct; }
  std::string TypeName() const override { return "kesh.JavaScript"; }
  /// "{<code> <scope>}"; the scope prints as "<nil>" when there is none.
  std::string String() const override;
  bool Equals(const util::Object& other) const override;

 private:
  std::string code_;
  Document scope_;
  bool has_scope_ = false;
};

// Text that keeps a type of its own. It reports the string kind and prints as its bare text, but
// its Equals accepts only another Symbol, never a different object with the same text.
class Symbol : public util::Object {
 public:
  explicit Symbol(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

  util::Kind kind() const override { return util::Kind::kString; }
  std::string TypeName() const override { return "kesh.Symbol"; }
  std::string String() const override { return text_; }
  bool Equals(const util::Object& other) const override;

 private:
  std::string text_;
};

// Carries no data, so any two are equal and the type check in Equals is the whole comparison. JSON
// has no undefined value, hence "null".
class Undefined : public util::Object {
 public:
  util::Kind kind() const override { return util::Kind::kStruct; }
  std::string TypeName() const override { return "kesh.Undefined"; }
  std::string String() const override { return "undefined"; }
  std::string DebugString() const override { return "kesh.Undefined"; }
  std::string JsonText() const override { return "null"; }
  bool Equals(const util::Object& other) const override { return dynamic_cast<const Undefined*>(&other) != nullptr; }
};

// A namespace together with the id of an object in it. Nothing here follows the pointer; it is
// only stored, printed and compared.
class DbPointer : public util::Object {
 public:
  DbPointer(std::string ns, ObjectId id) : ns_(std::move(ns)), id_(id) {}
  const std::string& ns() const { return ns_; }
  const ObjectId& id() const { return id_; }

  util::Kind kind() const override { return util::Kind::kStruct; }
  std::string TypeName() const override { return "kesh.DbPointer"; }
  /// "{<namespace> <object id>}".
  std::string String() const override { return "{" + ns_ + " " + id_.Hex() + "}"; }
  // Both the namespace and the id must match; the same id under another namespace is a different
  // pointer.
  bool Equals(const util::Object& other) const override;

 private:
  std::string ns_;
  ObjectId id_;
};

}  // namespace orvo::kesh
