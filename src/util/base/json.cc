/*
 * Converts between JSON text and Value trees. ParseJson drives nlohmann's SAX parser, whose
 * callbacks hang each value on the innermost open container; a callback that returns false stops
 * the parse. AppendJson walks a tree recursively, keeping the first error and writing null for
 * what it cannot express, and ToJson discards the text if there was an error.
 */
#include "util/base/json.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/base/format.h"

namespace orvo::util {
namespace {

// Builds the tree directly from parse events, so no intermediate nlohmann tree is made.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  Error err;

  bool null() override { return Add(Value()); }
  bool boolean(bool b) override { return Add(Value(b)); }
  // Integers become doubles like other numbers, so above 2^53 neighbouring values can merge.
  bool number_integer(number_integer_t i) override { return Add(Value(static_cast<double>(i))); }
  bool number_unsigned(number_unsigned_t u) override { return Add(Value(static_cast<double>(u))); }
  bool number_float(number_float_t d, const string_t& text) override {
    if (!std::isfinite(d)) {
      err = NewError("json: number " + text + " out of range");
      return false;
    }
    return Add(Value(d));
  }
  bool string(string_t& s) override { return Add(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Value(TextMap{})); }
  bool key(string_t& k) override {
    // The key waits here until Add stores the value that follows; a repeated key overwrites, so
    // {"a":1,"a":2} keeps 2.
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Value(List{})); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    err = NewError("invalid JSON: " + JsonParseErrorText(ex.what()));
    return false;
  }

 private:
  bool Add(Value v) {
    if (open_.empty()) {
      root = std::move(v);
      return true;
    }
    if (List* l = open_.back().AsList()) l->push_back(std::move(v));
    else (*open_.back().AsTextMap())[keys_.back()] = std::move(v);
    return true;
  }
  bool Open(Value container) {
    // Bounds the nesting of a parsed tree, and with it AppendJson's recursion over that tree.
    if (open_.size() >= kMaxJsonDepth) {
      err = NewError("invalid JSON: " + JsonNestingText());
      return false;
    }
    // Added before it is pushed, or it would land inside itself. The copy shares its list or map
    // with the one pushed, so later entries reach the tree through the stack.
    Add(container);
    open_.push_back(std::move(container));
    // Lists get an unused key slot too, which keeps both stacks at the same height for Close.
    keys_.emplace_back();
    return true;
  }
  bool Close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::vector<Value> open_;
  std::vector<std::string> keys_;
};

}  // namespace

std::string JsonNestingText(std::size_t max_depth) {
  return "JSON nesting exceeds " + std::to_string(max_depth) + " levels";
}

std::string JsonParseErrorText(std::string_view what) {
  // Drops the "[json.exception...] " prefix; the next step cuts the tail that quotes the input.
  if (size_t close = what.find("] "); what.starts_with("[json.exception") && close != what.npos) {
    what.remove_prefix(close + 2);
  }
  if (size_t quote = what.find("; last read:"); quote != what.npos) what = what.substr(0, quote);
  return std::string(what);
}

Result<Value> ParseJson(std::string_view text) {
  TreeBuilder builder;
  // The final true is strict mode: anything but whitespace after the value is an error.
  bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true);
  if (!ok || builder.err) {
    Error err = builder.err ? builder.err : NewError("invalid JSON");
    return {Value(), err};
  }
  // nlohmann's lexer takes a NUL byte as the end of input, so 1 followed by NUL and more text
  // would otherwise parse as 1.
  if (Error err = JsonNulError(text)) return {Value(), err};
  return {builder.root, nullptr};
}

Error JsonNulError(std::string_view text) {
  const size_t at = text.find('\0');
  if (at == text.npos) return nullptr;
  return NewError(Sprintf("invalid JSON: NUL byte at offset %d", at));
}

void AppendJson(std::string& out, const Value& v, Error* err) {
  auto fail = [&](const std::string& text) {
    // Only the first failure is kept; null stands in so that the text around it stays well formed.
    if (!*err) *err = NewError(text);
    out += "null";
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += JsonQuote(x);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<List>>) {
          out += '[';
          for (size_t i = 0; i < x->size(); ++i) {
            if (i) out += ',';
            AppendJson(out, (*x)[i], err);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<TextMap>>) {
          out += '{';
          bool first = true;
          for (const auto& [k, e] : *x) {
            if (!first) out += ',';
            first = false;
            out += JsonQuote(k);
            out += ':';
            AppendJson(out, e, err);
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<AnyMap>>) {
          fail("json: unsupported type: map[interface {}]interface {}");
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Object>>) {
          out += x->JsonText();
        } else if constexpr (std::is_floating_point_v<typename T::rep_type>) {
          if (!std::isfinite(x.v)) {
            fail("json: unsupported value: " + FloatText(x.v));
          } else {
            // The float flag keeps 0.1f as 0.1 instead of its longer double digits.
            out += JsonFloatText(x.v, std::is_same_v<typename T::rep_type, float>);
          }
        } else {
          // The integer types end up here; wrapped in Value they take their %v form, so U8{200}
          // gives 200.
          out += ToText(Value(x));
        }
      },
      v.rep());
}

Result<std::string> ToJson(const Value& v) {
  Result<std::string> r;
  AppendJson(r.value, v, &r.err);
  // Text with null placeholders must not pass for a result.
  if (r.err) r.value.clear();
  return r;
}

}  // namespace orvo::util
