#include "state/orvo_conf_reader.h"

#include <string_view>

#include "util/base/trim_space.h"
#include "util/bounded_read.h"
#include "util/files.h"
#include "util/yaml.h"

namespace orvo::state {
namespace {

// Stores one line's option; an error for a line without "=". The line is named by its
// number: the file may be one its reader may not show (another syntax's secret, or a file
// some account put in the place of this one), and no part of it goes into a message.
util::Error AddLine(const std::string& path, std::size_t number, std::string_view line, util::TextMap& tree,
                    const util::DvtContext* ctx) {
  std::string_view content = line.substr(0, line.find('#'));
  if (util::TrimSpace(content).empty()) return nullptr;
  const std::size_t eq = content.find('=');
  if (eq == std::string_view::npos) {
    return util::UnLoggedErrorf(ctx, nullptr, "Missing equals sign (\"=\") from conf line: line %d of %s", number,
                                path);
  }
  tree[std::string(util::TrimSpace(content.substr(0, eq)))] = util::Value(
      std::string(util::TrimSpace(content.substr(eq + 1))));
  return nullptr;
}

// The file's text. The data server's account writes its data directory, so a link it
// planted there is not followed, and neither a FIFO nor a huge file is read.
util::Result<std::string> ReadConfText(const std::string& path, const util::DvtContext* ctx) {
  return util::ReadBoundedFile(path, kMaxOrvoConfBytes, util::FinalLink::kRefuse, ctx);
}

util::Error OpenFailure(const std::string& path, const util::Error& err, const util::DvtContext* ctx) {
  return util::Errorf(ctx, err, "Failed to open %s", path);
}

util::Result<OrvoConfTree> YamlTreeOf(const std::string& path, const std::string& text, const util::DvtContext* ctx) {
  util::Debugf(ctx, "Reading YAML from file %v", path);
  auto [value, parse_err] = util::ParseYaml(text);
  if (parse_err) return {{}, parse_err};
  // Only a mapping is decoded: the decoder's message for anything else would show it, and a
  // whole file of one number or text would then stand in a message.
  if (!value.IsNull() && !value.TextMapPtr()) return {{}, util::NewError("yaml: the document is not a mapping")};
  std::shared_ptr<util::TextMap> tree;
  if (util::Error err = util::FromValue(value, &tree)) return {{}, err};
  if (!tree) return {{}, nullptr};
  return {{tree, true}, nullptr};
}

util::Result<OrvoConfTree> LinesTreeOf(const std::string& path, std::string_view text, const util::DvtContext* ctx) {
  auto tree = std::make_shared<util::TextMap>();
  // A line ends at "\n" (a "\r" before it is dropped); the last one needs no newline.
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (line.size() > kMaxOrvoConfLine) {
      return {
          {},
          util::UnLoggedErrorf(ctx, util::NewError("line longer than 65536 bytes"), "Error while scanning %s", path)};
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (util::Error err = AddLine(path, number, line, *tree, ctx)) return {{}, err};
  }
  return {{tree, true}, nullptr};
}

}  // namespace

util::Result<OrvoConfArgs> readOrvoConfProcArgs(const std::string& path, const orvoversion::OrvoVersion& version,
                                                const util::DvtContext* ctx) {
  auto [text, read_err] = ReadConfText(path, ctx);
  // A planted file is refused as it is, so that the caller can tell it from a file it may
  // pass over.
  if (read_err.As<util::FileRefusedError>()) return {{}, read_err};
  auto [yaml, yaml_err] = read_err ? util::Result<OrvoConfTree>{{}, read_err} : YamlTreeOf(path, text, ctx);
  if (!yaml_err && yaml.got_it) return {{processargs::ProcArgs(yaml.tree), version}, nullptr};
  auto [lines, lines_err] = read_err ? util::Result<OrvoConfTree>{{}, OpenFailure(path, read_err, ctx)}
                                     : LinesTreeOf(path, text, ctx);
  if (!lines_err) return {{processargs::ProcArgs(lines.tree), orvoversion::V24()}, nullptr};
  return {{},
          util::Errorf(ctx, lines_err, "Error getting process args from orvo conf %v : yamlErr = %v, jsonErr = %v",
                       path, yaml_err, lines_err)};
}

util::Result<OrvoConfTree> readOrvoConfProcArgsYaml(const std::string& path, const util::DvtContext* ctx) {
  auto [text, read_err] = ReadConfText(path, ctx);
  if (read_err) return {{}, read_err};
  return YamlTreeOf(path, text, ctx);
}

util::Result<OrvoConfTree> readOrvoConfProcArgsJson(const std::string& path, const util::DvtContext* ctx) {
  auto [text, read_err] = ReadConfText(path, ctx);
  if (read_err) return {{}, OpenFailure(path, read_err, ctx)};
  return LinesTreeOf(path, text, ctx);
}

}  // namespace orvo::state
