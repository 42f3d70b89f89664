#include "util/yaml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "util/files.h"

namespace orvo::util {
namespace {

Value Map(TextMap m) { return Value(std::move(m)); }

std::string Yaml(const Value& v) {
  auto [text, err] = YamlText(v);
  EXPECT_FALSE(err) << err.String();
  return text;
}

// Reads the text back and checks it gives the tree that was written.
void ExpectReadsBack(const std::string& text, const Value& want) {
  auto [tree, err] = ParseYaml(text);
  ASSERT_FALSE(err) << err.String() << "\n" << text;
  EXPECT_TRUE(tree == want) << text << "read back as " << Sprintf("%v", tree);
}

struct ScalarCase {
  Value value;
  std::string want;               // the line(s) after "k:"
  std::optional<Value> back = {};  // what reads back when it is not the value itself
};

// Every scalar form of the writer, as the value of one key.
const ScalarCase kScalars[] = {
    {"5696", " \"5696\""},
    {"true", " \"true\""},
    {"on", " \"on\""},
    {"On", " \"On\""},
    {"y", " \"y\""},
    {"NO", " \"NO\""},
    {"2017-01-02", " \"2017-01-02\""},
    {"2017-1-2T3:04:05.5Z", " \"2017-1-2T3:04:05.5Z\""},
    {"2001-12-14 21:59:43.10 -5", " \"2001-12-14 21:59:43.10 -5\""},
    {"", " \"\""},
    {"~", " \"~\""},
    {"null", " \"null\""},
    {"nULL", " nULL"},
    {"0x1F", " \"0x1F\""},
    {"0o17", " \"0o17\""},
    {"-1_000", " \"-1_000\""},
    {"08", " \"08\""},
    {"1.5", " \"1.5\""},
    {"1e+06", " \"1e+06\""},
    {".5", " \".5\""},
    {"-.INF", " \"-.INF\""},
    {"+infinity", " \"+infinity\""},
    {"inf", " inf"},
    {"1.2.3", " 1.2.3"},
    {"99999999999999999999x", " 99999999999999999999x"},
    {"a: b", " 'a: b'"},
    {"a:", " 'a:'"},
    {"a:b", " a:b"},
    {"http://h:8080/x", " http://h:8080/x"},
    {"a #b", " 'a #b'"},
    {"a#b", " a#b"},
    {"-", " '-'"},
    {"- x", " '- x'"},
    {"-x", " -x"},
    {"*x", " '*x'"},
    {"@x", " '@x'"},
    {"---x", " '---x'"},
    {"it's", " it's"},
    {"'q'", " '''q'''"},
    {" lead", " ' lead'"},
    {"trail ", " 'trail '"},
    {"caf\xC3\xA9", " \"caf\\xE9\""},
    {"\xE6\x97\xA5\xE6\x9C\xAC", " \"\\u65E5\\u672C\""},
    {"a\tb", " \"a\\tb\""},
    {"one\ntwo", " |-\n  one\n  two"},
    {"one\ntwo\n", " |\n  one\n  two"},
    {" one\ntwo", " |2-\n   one\n  two"},
    {"one \ntwo", " \"one \\ntwo\""},
    {"\n", " |2+\n"},
    {"a\n\n", " |+\n  a\n"},
    {"a\xC2\x85" "b", " \"a\\Nb\""},
    {"\xC2\xA0", " \"\\_\""},
    {std::string("x\x01", 2), " !!binary \"eAE=\""},
    {"\xFF", " !!binary \"/w==\""},
    {27017, " 27017"},
    {I64{-5}, " -5", Int{-5}},
    {U64{18446744073709551615ULL}, " 18446744073709551615", 18446744073709551615.0},
    {1e6, " 1e+06"},
    {0.5, " 0.5"},
    {2.5e-05, " 2.5e-05"},
    {1234.5, " 1234.5"},
    {1234567.0, " 1.234567e+06"},
    {F32{0.1f}, " 0.1", 0.1},
    {std::numeric_limits<double>::quiet_NaN(), " .nan", Value("NaN")},
    {-std::numeric_limits<double>::infinity(), " -.inf"},
    {true, " true"},
    {Value(), " null"},
    {Value(TextMap{}), " {}"},
    {Value(List{}), " []"},
};

TEST(WriteYamlTest, ScalarForms) {
  for (const auto& c : kScalars) {
    const Value tree = Map({{"k", c.value}});
    const std::string text = Yaml(tree);
    EXPECT_EQ(text, "k:" + c.want + "\n") << Sprintf("%#v", c.value);
    auto [back, err] = ParseYaml(text);
    ASSERT_FALSE(err) << err.String();
    const Value got = (*back.AsTextMap())["k"];
    if (c.back && c.back->AsString()) {  // NaN equals nothing; compare its kind
      ASSERT_TRUE(got.Get<F64>()) << text;
      EXPECT_TRUE(std::isnan(got.Get<F64>()->v)) << text;
    } else {
      EXPECT_TRUE(got == c.back.value_or(c.value)) << text << " read back as " << Sprintf("%#v", got);
    }
  }
}

// Whole files: structure, key order, nesting, lists at their key's indentation.
TEST(WriteYamlTest, WholeFiles) {
  struct Case {
    const char* name;
    Value tree;
    std::string want;
  };
  const std::string long_text =
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
      "sixteen seventeen";
  const Case cases[] = {
      {"empty", Map({}), "{}\n"},
      {"fork and port", Map({{"fork", "true"}, {"port", 27017}}), "fork: \"true\"\nport: 27017\n"},
      {"byte order",
       Map({{"mode", "requireSSL"}, {"PEMKeyFile", "/k.pem"}, {"CAFile", "/ca.pem"}, {"_x", 1}}),
       "CAFile: /ca.pem\nPEMKeyFile: /k.pem\n_x: 1\nmode: requireSSL\n"},
      {"server options",
       Map({{"net", Map({{"bindIp", "0.0.0.0"}, {"port", 27017}, {"ssl", Map({})}})},
            {"processManagement", Map({{"fork", "true"}, {"pidFilePath", "/var/run/orvodb/orvod-a.pid"}})},
            {"replication", Map({{"oplogSizeMB", 1024}, {"replSetName", "rs0"}})},
            {"setParameter", Map({{"enableLocalhostAuthBypass", "false"}})},
            {"storage", Map({{"dbPath", "/data/a"}, {"engine", "wiredTiger"},
                             {"wiredTiger", Map({{"engineConfig", Map({{"cacheSizeGB", 0.25}})}})}})},
            {"systemLog", Map({{"destination", "file"}, {"path", "/data/a/orvod.log"}, {"quiet", true}})}}),
       "net:\n"
       "  bindIp: 0.0.0.0\n"
       "  port: 27017\n"
       "  ssl: {}\n"
       "processManagement:\n"
       "  fork: \"true\"\n"
       "  pidFilePath: /var/run/orvodb/orvod-a.pid\n"
       "replication:\n"
       "  oplogSizeMB: 1024\n"
       "  replSetName: rs0\n"
       "setParameter:\n"
       "  enableLocalhostAuthBypass: \"false\"\n"
       "storage:\n"
       "  dbPath: /data/a\n"
       "  engine: wiredTiger\n"
       "  wiredTiger:\n"
       "    engineConfig:\n"
       "      cacheSizeGB: 0.25\n"
       "systemLog:\n"
       "  destination: file\n"
       "  path: /data/a/orvod.log\n"
       "  quiet: true\n"},
      {"lists",
       Map({{"a", List{"x", 5, List{}}},
            {"b", Map({{"tags", List{Map({{"dc", "east"}, {"rack", "r1"}}), Map({})}}, {"z", List{}}})}}),
       "a:\n"
       "- x\n"
       "- 5\n"
       "- []\n"
       "b:\n"
       "  tags:\n"
       "  - dc: east\n"
       "    rack: r1\n"
       "  - {}\n"
       "  z: []\n"},
      {"texts in a nested map",
       Map({{"s", Map({{"banner", "line one\nline two\n\n"}, {"note", long_text}, {"q", "x: " + long_text}})}}),
       "s:\n"
       "  banner: |+\n"
       "    line one\n"
       "    line two\n"
       "\n"
       "  note: one two three four five six seven eight nine ten eleven twelve thirteen fourteen\n"
       "    fifteen sixteen seventeen\n"
       "  q: 'x: one two three four five six seven eight nine ten eleven twelve thirteen fourteen\n"
       "    fifteen sixteen seventeen'\n"},
      {"folded double-quoted text",
       Map({{"k", "caf\xC3\xA9 " + long_text}}),
       "k: \"caf\\xE9 one two three four five six seven eight nine ten eleven twelve thirteen\n"
       "  fourteen fifteen sixteen seventeen\"\n"},
      {"list in a list", Value(List{List{1, 2}, List{}}), "- - 1\n  - 2\n- []\n"},
      {"quoted keys", Map({{"", 1}, {"on", 2}, {"a b", 3}, {"a: b", 4}}),
       "\"\": 1\na b: 3\n'a: b': 4\n\"on\": 2\n"},
  };
  for (const auto& c : cases) {
    const std::string text = Yaml(c.tree);
    EXPECT_EQ(text, c.want) << c.name;
    ExpectReadsBack(text, c.tree);
  }
}

}  // namespace
}  // namespace orvo::util
