/*
 * Searches, converts, prints and compares an ordered list of elements by walking it from front to
 * back. Repeated names are legal, so the direction matters: a search stops at the first match,
 * while the mapping form overwrites as it goes and ends with the last. The three text forms differ
 * in how they write names and leave each value to the util formatters.
 */
#include "kesh/document.h"

#include "kesh/element_kinds.h"
#include "util/base/format.h"
#include "util/base/json.h"

namespace orvo::kesh {

// The pointer refers into elems_, so a later Append, which may move the elements, can leave it
// dangling.
const util::Value* Document::Find(std::string_view name) const {
  for (const DocElem& e : elems_) {
    if (e.name == name) return &e.value;
  }
  return nullptr;
}

std::string TextOf(const Document& doc, std::string_view name) {
  const util::Value* v = doc.Find(name);
  if (v == nullptr) return "";
  if (const std::string* s = v->AsString()) return *s;
  if (const Binary* b = v->As<Binary>()) return b->data();
  return "";
}

util::TextMap Document::Map() const {
  util::TextMap m;
  for (const DocElem& e : elems_) m[e.name] = e.value;
  return m;
}

std::string Document::String() const {
  std::string out = "[";
  for (size_t i = 0; i < elems_.size(); ++i) {
    if (i) out += ' ';
    out += util::Sprintf("{%s %v}", elems_[i].name, elems_[i].value);
  }
  return out + "]";
}

std::string Document::DebugString() const {
  std::string out = "kesh.Document{";
  for (size_t i = 0; i < elems_.size(); ++i) {
    if (i) out += ", ";
    out += util::Sprintf("{Name:%s, Value:%#v}", util::Quote(elems_[i].name), elems_[i].value);
  }
  return out + "}";
}

std::string Document::JsonText() const {
  std::string out = "{";
  util::Error unwritable;  // values JSON cannot hold are written as null
  for (size_t i = 0; i < elems_.size(); ++i) {
    if (i) out += ',';
    out += util::JsonQuote(elems_[i].name);
    out += ':';
    util::AppendJson(out, elems_[i].value, &unwritable);
  }
  return out + "}";
}

bool Document::Equals(const util::Object& other) const {
  const auto* o = dynamic_cast<const Document*>(&other);
  // Equal sizes are settled first, which keeps the index valid for both lists. Order counts: {a 1}
  // {b 2} differs from {b 2} {a 1}.
  if (o == nullptr || o->elems_.size() != elems_.size()) return false;
  for (size_t i = 0; i < elems_.size(); ++i) {
    if (elems_[i].name != o->elems_[i].name || !(elems_[i].value == o->elems_[i].value)) {
      return false;
    }
  }
  return true;
}

}  // namespace orvo::kesh
