// libFuzzer entry: the readers of an existing server configuration file (YAML, else
// "key = value" lines), then the port and data directory read from the tree as the
// connection target does. No crash; no read error shows a value given to a word that names
// a secret, and no message that shows the tree shows a text under a secret key.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pelkin/logger.h"
#include "state/orvo_conf_reader.h"
#include "util/base/secret_keys.h"
#include "util/base/trim_space.h"
#include "util/drovant_logger.h"
#include "util/fuzz/scratch_file.h"
#include "util/fuzz/secrets.h"
#include "util/yaml.h"

namespace {

using namespace orvo;

constexpr std::string_view kLineQuote = "from conf line: ";

// For messages that quote a line: values after any word naming a secret, followed by ":"
// or "=", at any indentation or inside a flow collection.
std::vector<std::string> LineSecrets(std::string_view input) {
  std::vector<std::string> secrets;
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t i = 0; i < input.size();) {
    if (!word_char(input[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < input.size() && word_char(input[end])) ++end;
    const std::string_view word = input.substr(i, end - i);
    i = end;
    std::size_t sep = input.find_first_not_of(" \t\"'", end);
    if (!util::IsSecretKey(word) || sep == std::string_view::npos || (input[sep] != ':' && input[sep] != '=')) continue;
    std::size_t start = input.find_first_not_of(" \t\"'", sep + 1);
    if (start == std::string_view::npos) continue;
    std::size_t stop = input.find_first_of("\r\n,}\"'#", start);
    std::string_view value = input.substr(start, stop == std::string_view::npos ? stop : stop - start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (orvo::fuzz::CountsAsSecret(input, value)) secrets.emplace_back(value);
  }
  return secrets;
}

// For messages that show the option tree: the texts under secret keys of the tree the file
// gives, read as YAML or as "key = value" lines.
std::vector<std::string> TreeSecrets(std::string_view input) {
  std::vector<std::string> secrets;
  // The reader takes the file as YAML when it is a mapping, else as lines: a text is a secret
  // only under the reading that applies ("sslPEMKeyPasswordine: a = b" is no secret in YAML).
  if (auto [tree, err] = util::ParseYaml(input); !err && tree.AsTextMap()) {
    orvo::fuzz::SecretsOfTree(tree, input, &secrets);
    return secrets;
  }
  util::TextMap lines;
  for (std::size_t start = 0; start < input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(start, end - start);
    line = line.substr(0, line.find('#'));
    if (std::size_t eq = line.find('='); eq != std::string_view::npos) {
      lines[std::string(util::TrimSpace(line.substr(0, eq)))] = util::Value(
          std::string(util::TrimSpace(line.substr(eq + 1))));
    }
    start = end + 1;
  }
  orvo::fuzz::SecretsOfTree(util::Value(std::move(lines)), input, &secrets);
  return secrets;
}

const orvo::fuzz::ScratchFile& File() {
  static const orvo::fuzz::ScratchFile file("drovant-orvod.conf");
  return file;
}

struct Shown {
  std::string_view where;
  std::string message;
};

// Reads the file holding `input` as the connection target does. On success: the messages
// that show the option tree (the tree itself, and the port and data directory errors). On
// failure (`failed`): what follows the words that once quoted a line, where a line is now
// named by its number; the rest is the path and the YAML parser's own words.
std::vector<Shown> Read(std::string_view input, bool* failed) {
  static const auto version = orvoversion::NewOrvoVersion("4.0.3", "", {}).value;
  File().Write(input);
  auto [conf, err] = state::readOrvoConfProcArgs(File().path(), *version, nullptr);
  *failed = static_cast<bool>(err);
  if (err) {
    const std::string text = err.Text();
    const std::size_t quote = text.rfind(kLineQuote);
    if (quote == std::string::npos) return {};
    return {{"quoted line", text.substr(quote + kLineQuote.size())}};
  }
  std::vector<Shown> shown{{"option tree", conf.args.String()}};
  if (auto port = conf.args.Port(conf.version, nullptr); port.err) shown.push_back({"port error", port.err.Text()});
  if (auto dbpath = conf.args.Dbpath(conf.version, nullptr); dbpath.err) {
    shown.push_back({"dbpath error", dbpath.err.Text()});
  }
  return shown;
}

}  // namespace

// Log records are dropped: they only slow the run, and messages are checked as returned.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvo::util::SetDrovantLogger(std::make_shared<orvo::pelkin::Logger>(), {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  bool failed = false;
  const std::vector<Shown> shown = Read(input, &failed);
  // Messages put the file's path, keys and values side by side ("fork:zrue port:27019
  // sslPE..."), which can spell a secret's text by chance. A message leaks the secret only
  // when it shows it and the same file with that text overwritten (same length) no longer
  // does.
  for (const std::string& secret : failed ? LineSecrets(input) : TreeSecrets(input)) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (!orvo::fuzz::Shows(shown[i].message, secret)) continue;
      std::string overwritten(input);
      overwritten.replace(overwritten.find(secret), secret.size(), secret.size(), 'x');
      bool failed_again = false;
      const std::vector<Shown> again = Read(overwritten, &failed_again);
      const bool by_chance = failed_again == failed && again.size() > i && again[i].where == shown[i].where &&
                             orvo::fuzz::Shows(again[i].message, secret);
      if (!by_chance) orvo::fuzz::Leaked(shown[i].where, secret, shown[i].message);
    }
  }
  return 0;
}
