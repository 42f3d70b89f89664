/*
 * Walks a util::Value by its held type and appends the JSON to one string that the whole recursion
 * shares. Lists and maps come back into AppendJsonText one level deeper, while an object writes
 * itself through JsonText, which takes no depth.
 */
#include "kesh/json_text.h"

#include <cmath>
#include <type_traits>

#include "util/format.h"

namespace orvo::kesh {
namespace {

// Shared lists may hold themselves; past this depth the value is cut off.
constexpr int kMaxDepth = 200;

// JSON names must be strings, so a key of another type is formatted first and then quoted. The
// integer key 1 and the text key "1" therefore both come out as "1".
void AppendKey(std::string& out, const util::Value& key) {
  if (const std::string* s = key.AsString()) {
    out += util::JsonQuote(*s);
  } else {
    out += util::JsonQuote(util::Sprintf("%v", key));
  }
}

}  // namespace

void AppendJsonText(std::string& out, const util::Value& v, int depth) {
  // The outermost value has depth 0, so depth 200 is still written and 201 becomes null, which
  // keeps the text valid JSON.
  if (depth > kMaxDepth) {
    out += "null";
    return;
  }
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += util::JsonQuote(x);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<util::List>>) {
          out += '[';
          for (size_t i = 0; i < x->size(); ++i) {
            if (i) out += ',';
            AppendJsonText(out, (*x)[i], depth + 1);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<util::TextMap>> ||
                             std::is_same_v<T, std::shared_ptr<util::AnyMap>>) {
          out += '{';
          bool first = true;
          for (const auto& [k, val] : *x) {
            if (!first) out += ',';
            first = false;
            // Wrapping the key lets both map types share AppendKey.
            AppendKey(out, util::Value(k));
            out += ':';
            AppendJsonText(out, val, depth + 1);
          }
          out += '}';
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const util::Object>>) {
          out += x->JsonText();
        } else if constexpr (std::is_floating_point_v<typename T::rep_type>) {
          // Widening to double loses the original type, so the flag passes on whether it was a
          // float. JSON has no NaN or infinity, hence the null.
          const double d = static_cast<double>(x.v);
          out += std::isfinite(d) ? util::JsonFloatText(d, std::is_same_v<typename T::rep_type, float>)
                                  : "null";
        } else {
          out += std::to_string(x.v);
        }
      },
      v.rep());
}

}  // namespace orvo::kesh
