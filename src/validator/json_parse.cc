/*
 * Parses JSON text into an nlohmann tree under a nesting limit. ParseJson hands a LimitedBuilder
 * to nlohmann's event parser, which calls it for each value, key, opening and closing; a handler
 * that returns false ends the parse. The builder keeps a stack of pointers to the open containers,
 * and its size is the current depth. The error text is kept in the builder, and ParseJson turns it
 * into the result's error.
 */
#include "validator/json_parse.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "util/base/json.h"
#include "validator/document_view.h"

namespace orvo::validator {
namespace {

using json = nlohmann::json;

// Builds the tree while it parses and stops the parser as soon as the nesting limit is
// passed. nlohmann's own tree builder has no such limit.
class LimitedBuilder {
 public:
  explicit LimitedBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return Put(json(nullptr)); }
  bool boolean(bool v) { return Put(json(v)); }
  bool number_integer(json::number_integer_t v) { return Put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(json(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return Put(json(v)); }
  bool string(json::string_t& v) { return Put(json(std::move(v))); }
  bool binary(json::binary_t&) { return Fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return Open(json::object()); }
  // Held until Place stores the value that follows. A nested object may overwrite key_, because
  // the outer key has been used by then.
  bool key(json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    return Fail(util::JsonParseErrorText(ex.what()));
  }

  json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string text) {
    // The first reason is kept; a later one does not replace it.
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // Stores a value at the current place and returns where it now lives.
  json* Place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    // Pointers on the stack stay valid while an array grows: an element is added only when its
    // array is on top, so no pointer to an earlier element is still in use.
    json& top = *stack_.back();
    if (top.is_array()) {
      top.get_ref<json::array_t&>().push_back(std::move(v));
      return &top.get_ref<json::array_t&>().back();
    }
    // A repeated key finds the existing slot and overwrites it: {"a":1,"a":2} leaves 2.
    json& slot = top.get_ref<json::object_t&>()[key_];
    slot = std::move(v);
    return &slot;
  }

  bool Put(json&& v) {
    Place(std::move(v));
    return true;
  }

  bool Open(json&& container) {
    // Checked before the container is stored. With a limit of 2, "[[" opens and a third "[" is
    // refused; with 0, only scalars parse.
    if (stack_.size() >= max_depth_) return Fail(util::JsonNestingText(max_depth_));
    stack_.push_back(Place(std::move(container)));
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  json root_;
  std::vector<json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

util::Result<json> ParseJson(std::string_view text, std::size_t max_depth) {
  LimitedBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& ex) {
    return {json(), util::NewError("invalid JSON: " + util::JsonParseErrorText(ex.what()))};
  }
  if (!ok) {
    // The fallback covers a parse that stopped without leaving a reason.
    std::string why = builder.error().empty() ? "invalid JSON" : builder.error();
    return {json(), util::NewError(std::move(why))};
  }
  // Works on the raw text after a successful parse; an error here discards the finished tree.
  if (util::Error err = util::JsonNulError(text)) return {json(), err};
  return {std::move(builder.root()), nullptr};
}

bool NestingExceeds(const json& value, std::size_t max_depth) { return NestsDeeper<NlohmannView>(value, max_depth); }

}  // namespace orvo::validator
