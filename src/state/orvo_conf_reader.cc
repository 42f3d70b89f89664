#include "state/orvo_conf_reader.h"

#include <cctype>
#include <string_view>

#include "util/files.h"
#include "util/secret_keys.h"
#include "util/yaml.h"

namespace orvo::state {
namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// A line as an error may show it. A line without "=" is often one of another syntax
// ("PEMKeyPassword: s3cret" in a file the YAML reader refused, or a flow mapping holding
// such a pair after other keys); everything after the first word that names a secret is
// masked, wherever on the line that word stands.
std::string ShownLine(std::string_view line) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t start = 0; start < line.size();) {
    if (!word_char(line[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < line.size() && word_char(line[end])) ++end;
    if (util::IsSecretKey(line.substr(start, end - start))) {
      return std::string(line.substr(0, end)) + ": " + std::string(util::kPasswordMask);
    }
    start = end;
  }
  return std::string(line);
}

// Stores one line's option; an error for a line without "=".
util::Error AddLine(std::string_view line, util::TextMap& tree, const util::DvtContext* ctx) {
  std::string_view content = line.substr(0, line.find('#'));
  if (TrimSpace(content).empty()) return nullptr;
  const std::size_t eq = content.find('=');
  if (eq == std::string_view::npos) {
    return util::UnLoggedErrorf(ctx, nullptr, "Missing equals sign (\"=\") from conf line: %s", ShownLine(line));
  }
  tree[std::string(TrimSpace(content.substr(0, eq)))] = util::Value(std::string(TrimSpace(content.substr(eq + 1))));
  return nullptr;
}

}  // namespace

util::Result<OrvoConfArgs> readOrvoConfProcArgs(const std::string& path, const orvoversion::OrvoVersion& version,
                                                const util::DvtContext* ctx) {
  auto [yaml, yaml_err] = readOrvoConfProcArgsYaml(path, ctx);
  if (!yaml_err && yaml.got_it) return {{processargs::ProcArgs(yaml.tree), version}, nullptr};
  auto [lines, lines_err] = readOrvoConfProcArgsJson(path, ctx);
  if (!lines_err) return {{processargs::ProcArgs(lines.tree), orvoversion::V24()}, nullptr};
  return {{}, util::Errorf(ctx, lines_err, "Error getting process args from orvo conf %v : yamlErr = %v, jsonErr = %v",
                           path, yaml_err, lines_err)};
}

util::Result<OrvoConfTree> readOrvoConfProcArgsYaml(const std::string& path, const util::DvtContext* ctx) {
  std::shared_ptr<util::TextMap> tree;
  if (util::Error err = util::ReadYamlFromFile(path, &tree, ctx)) return {{}, err};
  if (!tree) return {{}, nullptr};
  return {{tree, true}, nullptr};
}

util::Result<OrvoConfTree> readOrvoConfProcArgsJson(const std::string& path, const util::DvtContext* ctx) {
  auto [file, open_err] = util::Open(path, ctx);
  if (open_err) return {{}, util::Errorf(ctx, open_err, "Failed to open %s", path)};
  auto tree = std::make_shared<util::TextMap>();
  std::string line;
  char buf[8192];
  // A line ends at "\n" (a "\r" before it is dropped); the last one needs no newline.
  auto end_line = [&]() -> util::Error {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    util::Error err = AddLine(line, *tree, ctx);
    line.clear();
    return err;
  };
  for (;;) {
    auto [n, read_err] = file.Read(buf, sizeof buf);
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        if (util::Error err = end_line()) return {{}, err};
        continue;
      }
      if (line.size() == kMaxOrvoConfLine) {
        return {{}, util::UnLoggedErrorf(ctx, util::NewError("line longer than 65536 bytes"),
                                         "Error while scanning %s", path)};
      }
      line += buf[i];
    }
    if (read_err.SameAs(util::Eof())) break;
    if (read_err) return {{}, util::UnLoggedErrorf(ctx, read_err, "Error while scanning %s", path)};
  }
  if (!line.empty()) {
    if (util::Error err = end_line()) return {{}, err};
  }
  return {{tree, true}, nullptr};
}

}  // namespace orvo::state
