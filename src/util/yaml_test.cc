/*
 * Checks the YAML writer and reader against each other, against exact expected text and, where
 * they are installed, against other programs' readers. A typical test builds a Value tree, turns
 * it into text, compares that text with a literal, then parses it and compares the trees. One
 * table of scalar forms feeds both the exact-text test and the test with other readers, so a row
 * added there must hold in both. The later tests cover plain scalar typing, parse failures,
 * decoding files into records, the single write to a Writer, and the agreement between the
 * comment-text rule and the parser.
 */
#include "util/yaml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "util/files.h"
#include "util/testing/temp_dir.h"
#include "util/testing/yaml_readers.h"

namespace orvo::util {
namespace yaml_test {

Value Map(TextMap m) { return Value(std::move(m)); }

// Uses EXPECT because a fatal gtest assertion cannot stand in a function that returns a value.
// After a failure the caller therefore still gets a text and goes on with it.
std::string Yaml(const Value& v) {
  auto [text, err] = YamlText(v);
  EXPECT_FALSE(err) << err.String();
  return text;
}

// Reads the text back and checks it gives the tree that was written.
void ExpectReadsBack(const std::string& text, const Value& want) {
  auto [tree, err] = ParseYaml(text);
  // A fatal failure returns from this helper only; the calling test carries on with its next case.
  ASSERT_FALSE(err) << err.String() << "\n" << text;
  // The comparison tells number kinds apart, so trees passed here must hold integers in the kind
  // the reader produces (Int). An I64 would need a separate expected value, as in the scalar
  // table.
  EXPECT_TRUE(tree == want) << text << "read back as " << Sprintf("%v", tree);
}

// One row of the scalar table. `want` begins with the space after the colon and leaves out the
// last line feed, which the test adds. `back` is filled for values whose kind or precision the
// text does not carry, such as I64, F32 and a U64 beyond the int64 range, and for NaN.
struct ScalarCase {
  Value value;
  std::string want;                // the line(s) after "k:"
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
    {"caf\xC3\xA9", " caf\xC3\xA9"},
    {"/data/caf\xC3\xA9", " /data/caf\xC3\xA9"},
    {"\xE6\x97\xA5\xE6\x9C\xAC", " \xE6\x97\xA5\xE6\x9C\xAC"},
    // what YAML 1.1 readers (merge and value keys, base 60, binary) or 1.2 readers resolve
    {"<<", " \"<<\""},
    {"=", " \"=\""},
    {"12:30", " \"12:30\""},
    {"1:20:30", " \"1:20:30\""},
    {"-1:30", " \"-1:30\""},
    {"1:20:30.5", " \"1:20:30.5\""},
    {"0b101", " \"0b101\""},
    {"-0b1_0", " \"-0b1_0\""},
    {"1_000.", " \"1_000.\""},
    {"._5", " \"._5\""},
    {"<<x", " <<x"},
    {"==", " =="},
    {"12:60", " 12:60"},
    {"0b102", " 0b102"},
    {std::string(300, '1') + ":00", " \"" + std::string(300, '1') + ":00\""},
    {"a\tb", " \"a\\tb\""},
    {"one\ntwo", " |-\n  one\n  two"},
    {"one\ntwo\n", " |\n  one\n  two"},
    {" one\ntwo", " |2-\n   one\n  two"},
    {"one \ntwo", " \"one \\ntwo\""},
    {"\n", " |2+\n"},
    {"a\n\n", " |+\n  a\n"},
    {"a\xC2\x85"
     "b",
     " \"a\\Nb\""},
    {"a\xE2\x80\xA8"
     "b",
     " \"a\\Lb\""},
    {"one\ntwo\xE2\x80\xA9", " \"one\\ntwo\\P\""},
    {"\xC2\xA0", " \xC2\xA0"},
    {std::string("x\x01", 2), " !!binary \"eAE=\""},
    {"\xFF", " !!binary \"/w==\""},
    {27017, " 27017"},
    {I64{-5}, " -5", Int{-5}},
    {U64{18446744073709551615ULL}, " 18446744073709551615", 18446744073709551615.0},
    {1e6, " 1.0e+06"},
    {1e-7, " 1.0e-07"},
    {-1e100, " -1.0e+100"},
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

// Pins the exact text of each row, then parses that text again. The block rows show why the header
// matters: " one\ntwo" needs |2- because its first line starts with a space, which would otherwise
// count as indentation, and "\n" is written as "k: |2+\n\n", where the + keeps the one empty line
// that makes up the value.
TEST(WriteYamlTest, ScalarForms) {
  for (const auto& c : kScalars) {
    const Value tree = Map({{"k", c.value}});
    const std::string text = Yaml(tree);
    // The document is the key, the row's text and a final line feed: for 27017, "k:" + " 27017" +
    // "\n".
    EXPECT_EQ(text, "k:" + c.want + "\n") << Sprintf("%#v", c.value);
    auto [back, err] = ParseYaml(text);
    ASSERT_FALSE(err) << err.String();
    const Value got = (*back.AsTextMap())["k"];
    // A `back` that is a text marks the NaN row, the one row where it is used. Giving another row
    // a text as `back` would send it into this branch and fail it.
    if (c.back && c.back->AsString()) {  // NaN equals nothing; compare its kind
      ASSERT_TRUE(got.Get<F64>()) << text;
      EXPECT_TRUE(std::isnan(got.Get<F64>()->v)) << text;
    } else {
      // Rows without `back` must return the very value written. The U64 row expects a double,
      // because 18446744073709551615 does not fit the reader's native integer.
      EXPECT_TRUE(got == c.back.value_or(c.value)) << text << " read back as " << Sprintf("%#v", got);
    }
  }
}

// Other programs' YAML readers (YAML 1.1 and 1.2) get every scalar form as written, in a file
// holding them all, keys among them.
TEST(WriteYamlTest, OtherReadersReadWhatWasWritten) {
  // The skip returns from the test at once, with the helper's message as the reason, so nothing is
  // written when a reader is absent.
  if (const std::string missing = test_support::MissingYamlReaders(); !missing.empty()) GTEST_SKIP() << missing;
  // `written` is what goes into the file and `want` is what the other readers should find there.
  // They differ in the F32 row alone: 0.1f is written as 0.1 and comes back as the double 0.1.
  TextMap written, want;
  int n = 0;
  for (const auto& c : kScalars) {
    // n is raised here, so the first row gets the key k0, and its text "5696" is used below as a
    // key with the value 1.
    const std::string key = "k" + std::to_string(n++);
    written[key] = c.value;
    // A float32 is written in its shortest form; the other readers read integers of any size.
    want[key] = c.value.Get<F32>() ? *c.back : c.value;
    // Text rows also serve as keys, since a key needs the same quoting as a value: an unquoted on
    // or 12:30 would change its type there too. The rows written as !!binary are included.
    if (const std::string* text = c.value.AsString()) {
      written[*text] = n;
      want[*text] = n;
    }
  }
  const test_support::TempDir dir("yaml_test.");
  // The non-ASCII file name makes the readers cope with such a path as well as with the content.
  const std::string path = dir.Path("caf\xC3\xA9.conf");
  ASSERT_FALSE(WriteFile(path, Yaml(Map(written)), FileMode{0644}, nullptr));
  EXPECT_TRUE(test_support::OtherReadersReadYamlAs(path, Map(want)));
}

// Texts with characters that break lines, or that readers treat apart, mean the same to
// every reader: YAML 1.1 readers take U+0085, U+2028 and U+2029 for line breaks where 1.2
// readers take them for text, so none of them may stand raw in a written file. Each text is
// written as a value, as a key and in a list, in one file that our reader, a YAML 1.1 and a
// YAML 1.2 reader read back.
TEST(WriteYamlTest, SpecialCharactersReadBackAlikeInEveryReader) {
  // Literals are split after a hex escape where the next letter is a hex digit: in "\xA8b" the b
  // would be taken into the escape, giving a value too large for a char.
  const std::string texts[] = {
      "a\xE2\x80\xA8"
      "b: c",  // U+2028 LINE SEPARATOR
      "a\xE2\x80\xA9"
      "b",                            // U+2029 PARAGRAPH SEPARATOR
      "\xE2\x80\xA8",                 // alone
      "x\xE2\x80\xA8",                // last
      "\xE2\x80\xA9 lead",            // first
      "one\ntwo\xE2\x80\xA8three\n",  // among line feeds
      "a\xC2\x85"
      "b",                 // U+0085 NEXT LINE
      "one\ntwo\xC2\x85",  // among line feeds
      "\xEF\xBB\xBF"
      "bom",                   // U+FEFF byte-order mark
      "a\xEF\xBB\xBF",         // last
      "a\r\nb",                // CR LF
      "a\rb",                  // CR alone
      "a\tb\t",                // tabs
      "\xC2\xA0nbsp\xC2\xA0",  // U+00A0 NO-BREAK SPACE
      "\xE2\x80\x8B"
      "zero width",  // U+200B
      "rtl \xE2\x80\xAE"
      "override",                                 // U+202E
      "caf\xC3\xA9\n\xE6\x97\xA5\xE6\x9C\xAC\n",  // non-ASCII in a literal block
      "a\n\nb\n\n",                               // line feeds that chomping keeps
  };
  TextMap written;
  List list;
  int n = 0;
  for (const std::string& text : texts) {
    // Each text goes in three times. The first is the value of k0, a key whose value is 1 (n has
    // been raised by then), and item 0 of the list, so that all three positions go through the
    // writer's choice of style.
    written["k" + std::to_string(n++)] = text;
    written[text] = n;
    list.push_back(text);
  }
  // The key "list" must differ from the texts and from the k-numbers, or it would replace one of
  // the entries above.
  written["list"] = Value(std::move(list));
  const Value tree = Map(written);
  const std::string yaml = Yaml(tree);
  // Searching for bytes is enough: in UTF-8 a lead byte never occurs inside another character, so
  // a match is the character itself.
  for (std::string_view raw : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    EXPECT_EQ(yaml.find(raw), std::string::npos) << Quote(raw) << " raw in\n" << yaml;
  }
  ExpectReadsBack(yaml, tree);
  // The skip comes after the checks that need our own reader alone, so those still run on a
  // machine without the other readers.
  if (const std::string missing = test_support::MissingYamlReaders(); !missing.empty()) GTEST_SKIP() << missing;
  const test_support::TempDir dir("yaml_test.");
  const std::string path = dir.Path("special.yaml");
  ASSERT_FALSE(WriteFile(path, yaml, FileMode{0644}, nullptr));
  EXPECT_TRUE(test_support::OtherReadersReadYamlAs(path, tree)) << yaml;
}

// Whole files: structure, key order, nesting, lists at their key's indentation.
TEST(WriteYamlTest, WholeFiles) {
  struct Case {
    const char* name;
    Value tree;
    std::string want;
  };
  // Its first fourteen words take 80 columns. After "  note: " (8 columns) the line is 79 wide at
  // "thirteen", which is not past 80, so "fourteen" still goes on it. The line ends 88 wide, and
  // "fifteen" opens the next one.
  const std::string long_text =
      "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
      "sixteen seventeen";
  // Keys sort by the bytes of their own text, not by their written form: C (0x43), P (0x50), _
  // (0x5F), m (0x6D) puts _x between PEMKeyFile and mode. Likewise "on" comes after 'a: b'
  // although its double quote would sort first, and the key \xFF comes last although it is written
  // as !!binary.
  const Case cases[] = {
      {"empty", Map({}), "{}\n"},
      {"fork and port", Map({{"fork", "true"}, {"port", 27017}}), "fork: \"true\"\nport: 27017\n"},
      {"byte order", Map({{"mode", "requireSSL"}, {"PEMKeyFile", "/k.pem"}, {"CAFile", "/ca.pem"}, {"_x", 1}}),
       "CAFile: /ca.pem\nPEMKeyFile: /k.pem\n_x: 1\nmode: requireSSL\n"},
      {"server options",
       Map({{"net", Map({{"bindIp", "0.0.0.0"}, {"port", 27017}, {"ssl", Map({})}})},
            {"processManagement", Map({{"fork", "true"}, {"pidFilePath", "/var/run/orvodb/orvod-a.pid"}})},
            {"replication", Map({{"oplogSizeMB", 1024}, {"replSetName", "rs0"}})},
            {"setParameter", Map({{"enableLocalhostAuthBypass", "false"}})},
            {"storage", Map({{"dbPath", "/data/a"},
                             {"engine", "wiredTiger"},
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
      {"folded text with a non-ASCII character", Map({{"k", "caf\xC3\xA9 " + long_text}}),
       "k: caf\xC3\xA9 one two three four five six seven eight nine ten eleven twelve thirteen fourteen\n"
       "  fifteen sixteen seventeen\n"},
      {"list in a list", Value(List{List{1, 2}, List{}}), "- - 1\n  - 2\n- []\n"},
      {"quoted keys", Map({{"", 1}, {"on", 2}, {"a b", 3}, {"a: b", 4}}), "\"\": 1\na b: 3\n'a: b': 4\n\"on\": 2\n"},
      {"keys as raw bytes and merge keys", Map({{"\xFF", "v"}, {"<<", 1}, {"k\x01", Map({{"=", 2}})}}),
       "\"<<\": 1\n!!binary \"awE=\":\n  \"=\": 2\n!!binary \"/w==\": v\n"},
  };
  for (const auto& c : cases) {
    const std::string text = Yaml(c.tree);
    // Not fatal, so a layout mismatch still lets the read-back run and shows whether the meaning
    // changed too.
    EXPECT_EQ(text, c.want) << c.name;
    ExpectReadsBack(text, c.tree);
  }
}

// Covers the edges between types for unquoted text. The result is what our reader makes of the
// scalar, which is not the whole quoting rule: 12:30 resolves to text here, yet the writer quotes
// it for the sake of other readers.
TEST(ResolveYamlPlainTest, Types) {
  using T = YamlScalar::Type;
  struct Case {
    const char* text;
    T type;
  };
  // A leading 0 means octal, but 0789 has digits that octal lacks and becomes a float. A decimal
  // one past the int64 maximum also falls back to a float, while the hex form 0x8000000000000000
  // has no such fallback and stays text. Letter case is free for yEs but not for nUll, and
  // infinity needs a sign to count as a number.
  const Case cases[] = {
      {"", T::kNull},
      {"~", T::kNull},
      {"NULL", T::kNull},
      {"Null", T::kNull},
      {"nUll", T::kText},
      {"yEs", T::kBool},
      {"OFF", T::kBool},
      {"0", T::kInt},
      {"-0x_1f", T::kInt},
      {"0o777", T::kInt},
      {"0777", T::kInt},
      {"0789", T::kFloat},
      {"9223372036854775807", T::kInt},
      {"-9223372036854775808", T::kInt},
      {"9223372036854775808", T::kFloat},
      {"0x8000000000000000", T::kText},
      {"1.", T::kFloat},
      {".5", T::kFloat},
      {"1e5", T::kFloat},
      {"1e", T::kText},
      {"+.Inf", T::kFloat},
      {"-infinity", T::kFloat},
      {"infinity", T::kText},
      {".NaN", T::kFloat},
      {"+nan", T::kFloat},
      {".", T::kText},
      {"+", T::kText},
      {"1.2.3", T::kText},
      {"2017-01-02", T::kTimestamp},
      {"2017-1-2", T::kTimestamp},
      {"2017-01-02T10:20:30Z", T::kTimestamp},
      {"2017-01-02 10:20:30.5 +05:30", T::kTimestamp},
      {"2017-01-02x", T::kText},
      {"17-01-02", T::kText},
      {"12:30", T::kText},
      {"abc", T::kText},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveYamlPlain(c.text).type, c.type) << c.text;
  }
  // The underscore is dropped and the sign applies to the hex value: 0x1f is 31, so the result is
  // -31. In the next check, octal 0777 is 7*64 + 7*8 + 7 = 511.
  EXPECT_EQ(ResolveYamlPlain("-0x_1f").i, -31);
  EXPECT_EQ(ResolveYamlPlain("0777").i, 511);
  // The digits without their sign exceed the int64 maximum by one, so parsing them as a positive
  // int64 and negating afterwards would not work.
  EXPECT_EQ(ResolveYamlPlain("-9223372036854775808").i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ResolveYamlPlain("1_000.5").f, 1000.5);
}

TEST(ParseYamlTest, TypesAScalarByItsStyle) {
  // Quotes, block styles and tags override what the characters look like: '5696' and !!str 12 stay
  // texts, and "aGk=" decodes to "hi". The key yes stays a text while its plain value on becomes
  // true. The style >- joins the two lines with a space and drops the last line feed, giving "a
  // b".
  auto [tree, err] = ParseYaml(
      "plain: 5696\n"
      "quoted: '5696'\n"
      "dquoted: \"true\"\n"
      "yes: on\n"
      "f: 1e+06\n"
      "g: 0.25\n"
      "date: 2017-01-02\n"
      "nothing:\n"
      "str: !!str 12\n"
      "bin: !!binary \"aGk=\"\n"
      "block: |\n  a\n  b\n"
      "folded: >-\n  a\n  b\n"
      "seq: [1, x]\n");
  ASSERT_FALSE(err) << err.String();
  const Value want(TextMap{{"plain", Int{5696}},
                           {"quoted", "5696"},
                           {"dquoted", "true"},
                           {"yes", true},
                           {"f", 1e6},
                           {"g", 0.25},
                           {"date", "2017-01-02"},
                           {"nothing", Value()},
                           {"str", "12"},
                           {"bin", "hi"},
                           {"block", "a\nb\n"},
                           {"folded", "a b"},
                           {"seq", List{Int{1}, "x"}}});
  EXPECT_TRUE(tree == want) << Sprintf("%#v", tree);
}

TEST(ParseYamlTest, EmptyAndNullDocumentsGiveNull) {
  // The cases range from no bytes at all, through comments and a bare document marker, to an
  // explicit null, with and without a final line feed.
  for (const char* text : {"", "\n", "# only a comment\n", "---\n", "null\n", "~"}) {
    auto [tree, err] = ParseYaml(text);
    EXPECT_FALSE(err) << text;
    EXPECT_TRUE(tree.IsNull()) << text;
  }
}

TEST(ParseYamlTest, AliasesCopyAndAreBounded) {
  auto [tree, err] = ParseYaml("a: &x {k: [1, 2]}\nb: *x\n");
  ASSERT_FALSE(err) << err.String();
  const TextMap& m = *tree.AsTextMap();
  EXPECT_TRUE(m.at("a") == m.at("b"));
  // AsTextMap gives a pointer to the stored map, so different addresses for equal maps show that
  // the alias was expanded into its own copy and that changing one leaves the other alone.
  EXPECT_NE(m.at("a").AsTextMap(), m.at("b").AsTextMap());  // not shared

  // Builds nine short lines that would expand enormously: a0 holds 10 items, a1 holds ten copies
  // of a0 and so 100, and a8 would reach 10^9. The parser has to stop on the amount of expansion,
  // because the text itself is small.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    // The first alias goes in without a comma; the other nine bring their own separator.
    for (int j = 0; j < 10; ++j) bomb += (j ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  auto [big, big_err] = ParseYaml(bomb);
  ASSERT_TRUE(big_err);
  EXPECT_EQ(big_err.Text(), "yaml: document expands aliases too much");
}

TEST(ParseYamlTest, Failures) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Messages are compared whole, including whether a line number appears: the syntax error and the
  // non-scalar key name their line, while the unknown anchor and the bad base64 do not.
  const Case cases[] = {
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"a: *nope\n", "yaml: unknown anchor 'nope' referenced"},
      {"? [1]\n: x\n", "yaml: line 1: a mapping key must be a scalar"},
      {"b: !!binary \"@@@\"\n", "yaml: invalid base64 data in a !!binary scalar"},
  };
  for (const auto& c : cases) {
    auto [tree, err] = ParseYaml(c.text);
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err.Text(), c.want) << c.text;
  }
}

// Decoding target for one section of a configuration file. The quoted names in the DVT_RECORD
// below are the YAML keys, so they must match the file's spelling.
struct Net {
  std::int64_t port = 0;
  std::string bindIp;
  std::vector<std::string> tags;
};
// clang-format off
DVT_RECORD(Net, "util.Net",
           DVT_FIELD(port, "port", 0),
           DVT_FIELD(bindIp, "bindIp", 0),
           DVT_FIELD(tags, "tags", 0))
// clang-format on

class ReadYamlFromFileTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_: members are initialized in declaration order, and dir_ reads
  // tmp_.path().
  test_support::TempDir tmp_{"yaml_test."};
  const std::string dir_ = tmp_.path();
};

TEST_F(ReadYamlFromFileTest, IntoRecordsAndTrees) {
  const std::string path = dir_ + "/orvod.conf";
  const Value tree(TextMap{{"net", TextMap{{"bindIp", "0.0.0.0"}, {"port", 27017}, {"tags", List{"a", "b"}}}}});
  {
    auto [text, err] = YamlText(tree);
    ASSERT_FALSE(err);
    ASSERT_FALSE(WriteFile(path, text, FileMode{0644}, nullptr));
  }
  Value got;
  ASSERT_FALSE(ReadYamlFromFile(path, &got, nullptr));
  EXPECT_TRUE(got == tree);

  // The top-level keys become the map's keys and each section is decoded as a Net, so "net" is
  // data here and not a field name.
  std::map<std::string, Net> sections;
  ASSERT_FALSE(ReadYamlFromFile(path, &sections, nullptr));
  // If the section were absent, operator[] would insert a default Net, and the check would fail
  // with port 0 instead of crashing.
  EXPECT_EQ(sections["net"].port, 27017);
  EXPECT_EQ(sections["net"].bindIp, "0.0.0.0");
  EXPECT_EQ(sections["net"].tags, (std::vector<std::string>{"a", "b"}));

  ASSERT_FALSE(WriteFile(path, "", FileMode{0644}, nullptr));
  // Starts out null and must still be null afterwards, which shows that an empty file does not
  // cause a Net to be created.
  std::shared_ptr<Net> absent;
  ASSERT_FALSE(ReadYamlFromFile(path, &absent, nullptr));
  EXPECT_EQ(absent, nullptr);

  // The "not found" cause must still be recognizable after passing through the reading layers, so
  // that callers can tell a missing file from a broken one.
  Error missing = ReadYamlFromFile(dir_ + "/none.conf", &got, nullptr);
  EXPECT_TRUE(IsNotExist(missing)) << missing.String();
}

TEST(WriteYamlTest, WritesOnceToTheWriter) {
  // Counts calls as well as collecting text, because the text alone would look the same after many
  // small writes. Returning nullptr from Write reports success.
  class CountingWriter final : public Writer {
   public:
    Error Write(std::string_view data) override {
      ++writes;
      text.append(data);
      return nullptr;
    }
    std::string Describe() const override { return "counting writer"; }
    int writes = 0;
    std::string text;
  } w;
  ASSERT_FALSE(WriteYaml(w, Value(TextMap{{"a", TextMap{{"b", 1}}}, {"c", List{1, 2}}}), nullptr));
  EXPECT_EQ(w.writes, 1);
  EXPECT_EQ(w.text, "a:\n  b: 1\nc:\n- 1\n- 2\n");

  // An object that is not a named text and so has no YAML form. Its TypeName is what the error
  // message quotes.
  class Unwritable final : public Object {
   public:
    Kind kind() const override { return Kind::kStruct; }
    std::string TypeName() const override { return "x.Thing"; }
    std::string String() const override { return "thing"; }
    bool Equals(const Object&) const override { return false; }
  };
  CountingWriter none;
  Error err = WriteYaml(none, Value(TextMap{{"a", Value::Of<Unwritable>()}}), nullptr);
  EXPECT_EQ(err.Text(), "yaml: cannot write a value of type x.Thing");
  // Zero writes shows that the layout is finished before the writer is touched, so a tree that
  // fails halfway leaves no partial text behind.
  EXPECT_EQ(none.writes, 0);
}

// The rule for text in a comment line agrees with the reader: what it accepts reads back as
// a comment, and what it refuses either breaks the line or the whole file.
TEST(YamlCommentTextFaultTest, AgreesWithTheReader) {
  // The cases sit on the borders between answers. U+0085 is a line break while its neighbours
  // U+0080 and U+009F are control characters, and U+FFFD passes while U+FFFE does not. The invalid
  // UTF-8 rows are a stray byte, a cut-off sequence, an overlong form and a surrogate. The text
  // with a NUL needs its explicit length, or it would end at "a".
  const std::pair<std::string, std::string_view> cases[] = {
      {"https://ui.example.com/a?b=c#d", ""},
      {"tab\tinside", ""},
      {"ä € \xEF\xBB\xBF \xEF\xBF\xBD 😀", ""},
      {"", ""},
      {"a\nsecurity: {}", "holds a line break"},
      {"a\rb: c", "holds a line break"},
      {"a\xC2\x85"
       "b: c",
       "holds a line break"},
      {"a\xE2\x80\xA8"
       "b: c",
       "holds a line break"},
      {"a\xE2\x80\xA9"
       "b: c",
       "holds a line break"},
      {std::string("a\0b", 3), "holds a control character"},
      {"a\vb", "holds a control character"},
      {"a\x1B[31mb", "holds a control character"},
      {"a\x7F", "holds a control character"},
      {"a\xC2\x80", "holds a control character"},
      {"a\xC2\x9F", "holds a control character"},
      {"a\xEF\xBF\xBE", "holds a character that YAML does not allow"},
      {"a\xEF\xBF\xBF", "holds a character that YAML does not allow"},
      {"a\xFF", "is not valid UTF-8"},
      {"a\xC3", "is not valid UTF-8"},
      {"a\xC0\x80", "is not valid UTF-8"},
      {"a\xED\xA0\x80", "is not valid UTF-8"},
  };
  for (const auto& [text, fault] : cases) {
    SCOPED_TRACE(Quote(text));
    EXPECT_EQ(YamlCommentTextFault(text), fault);
    // The text stands in the middle of a comment line, followed by one real entry. If it breaks
    // the line, its remainder becomes content: "a\rb: c" leaves "b: c ." as an entry of its own.
    auto [tree, err] = ParseYaml("# " + text + " .\na: 1\n");
    // Both ways of going wrong count as refusal: a parse error, or a tree with more in it than the
    // single entry a: 1.
    const bool reads_as_comment = !err && tree == Value(TextMap{{"a", 1}});
    EXPECT_EQ(reads_as_comment, fault.empty()) << err.String();
  }
}

}  // namespace yaml_test
}  // namespace orvo::util
