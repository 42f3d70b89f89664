// YAML for server configuration files and other generic trees: a writer that lays a Value
// out in one fixed block layout, and a reader that decodes YAML into Value trees and records.
// Both use one YAML 1.1 resolver for plain scalars; every written tree reads back as
// written, in other programs too. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/base/error.h"
#include "util/base/io.h"
#include "util/base/record.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::util {

/// What a plain (unquoted) scalar means under YAML 1.1.
struct YamlScalar {
  enum class Type { kNull, kBool, kInt, kFloat, kTimestamp, kText };
  Type type = Type::kText;
  bool b = false;
  std::int64_t i = 0;
  double f = 0;
};
YamlScalar ResolveYamlPlain(std::string_view text);

/// The YAML text of a tree: sorted keys, two-space indentation, lists at their key's
/// indentation, {} and [] for empty collections, shortest number forms (a whole float such as
/// 60.0 reads back as the integer 60), folding past column 80, no document markers, UTF-8
/// text unescaped. A text that other YAML 1.1 or 1.2 readers would take for something else
/// (<<, 12:30, 0b101) is quoted, and the line breaks only YAML 1.1 readers break at (U+0085,
/// U+2028, U+2029) are escaped in double quotes. Fails for values that have no YAML form
/// (objects other than named texts, nesting deeper than kMaxYamlDepth).
[[nodiscard]] Result<std::string> YamlText(const Value& v);
/// Lays the value out as YAML in full, then writes it to the writer in one write.
[[nodiscard]] Error WriteYaml(Writer& writer, const Value& v, const DvtContext* ctx);

/// The first document of the text as a generic tree: text-keyed maps, lists, null, bool,
/// native ints, float64 and texts (timestamps stay texts). An empty text or an empty
/// document gives null.
[[nodiscard]] Result<Value> ParseYaml(std::string_view text);

inline constexpr int kMaxYamlDepth = 1000;

/// Reads the file's YAML as a generic tree; the file is read with the bounded reader
/// (a regular file of at most 64 MiB).
[[nodiscard]] Result<Value> ReadYamlTree(const std::string& path, const DvtContext* ctx);

/// Decodes the file's YAML into dest (a record, a list or a generic tree). An empty or null
/// document leaves dest as it is.
template <class T>
[[nodiscard]] Error ReadYamlFromFile(const std::string& path, T* dest, const DvtContext* ctx) {
  auto [tree, err] = ReadYamlTree(path, ctx);
  if (err) return err;
  return FromValue(tree, dest);
}

/// Why the text cannot stand inside one YAML comment line: "is not valid UTF-8", "holds a
/// line break", "holds a control character" (tab excepted) or "holds a character that
/// YAML does not allow" (U+FFFE, U+FFFF); empty when it can. A reader refuses the whole
/// file for any of them, or takes the rest of a broken line as content.
std::string_view YamlCommentTextFault(std::string_view text);

}  // namespace orvo::util
