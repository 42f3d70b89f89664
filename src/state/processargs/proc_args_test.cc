/*
 * Pins the behaviour of ProcArgs by building small option trees, calling getters and setters on
 * them and comparing values, flags, exact error texts and log lines. Trees come from JSON text,
 * from hand-built maps or from SetField, and most calls name a version because the same option
 * sits at a different path in each: PORT is "net.port" at 3.0 and "port" at 2.4. Absent, null,
 * wrong-kind and null-tree inputs are kept apart throughout, since each gives its own answer. The
 * last test gathers the texts of many calls and searches them, and the captured log, for a stored
 * password.
 */
#include "state/processargs/proc_args.h"

#include <gtest/gtest.h>

#include <functional>

#include "state/processargs/test_support_test.h"
#include "util/base/format.h"

namespace orvo::state::processargs {
namespace proc_args_test {

using namespace test_support;  // NOLINT
using util::TextMap;
using util::Value;

// One getter's answer reduced to comparable parts.
struct Answer {
  // Holds text so that getters with different result types fit one table; Reduce decides how each
  // type is written.
  std::string value;
  bool missing;
  bool failed;
  friend bool operator==(const Answer&, const Answer&) = default;
};
// Lets a failed comparison print the three parts by name.
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{" << a.value << ", missing=" << a.missing << ", failed=" << a.failed << "}";
}

// Drops the error text and keeps only whether there was an error, so a row checks the value and
// flags; exact wording is checked in GetterErrorTexts.
template <class T>
Answer Reduce(const util::Optional<T>& r) {
  // A null pointer and an empty map are different answers, for a missing option and for an error,
  // so they become "null" and "map[]".
  if constexpr (std::is_same_v<T, std::shared_ptr<TextMap>>) {
    return {r.value ? util::ToText(Value(r.value)) : "null", r.missing, static_cast<bool>(r.err)};
  } else if constexpr (std::is_same_v<T, Value>) {
    // The kind is written beside the value, which tells a native int 0 ("0:int") from a stored
    // null ("<nil>:<nil>").
    return {util::Sprintf("%v:%T", r.value, r.value), r.missing, static_cast<bool>(r.err)};
  } else {
    return {util::ToText(r.value), r.missing, static_cast<bool>(r.err)};
  }
}

// Gives the tests log_ from the base fixture, which two of them read back.
class ProcArgsTest : public LogCaptureTest {};

// Runs six getters through the same four situations at net.port: key absent, key holding null, key
// holding an unsuitable value, and no tree at all.
TEST_F(ProcArgsTest, GetterMatrix) {
  using Getter = std::function<Answer(const ProcArgs&)>;
  struct Row {
    std::string name;
    // The lambdas hide the differing return types of the getters behind one signature.
    Getter get;
    Value wrong;  // a value of a kind the getter refuses (or, for StringArg and Arg, shows)
    // The order must match the braces in the rows: absent key, stored null, wrong kind, null tree.
    Answer missing, null_value, wrong_kind, null_tree;
  };
  const Row kRows[] = {
      {"StringArg",
       [](const ProcArgs& a) { return Reduce(a.StringArg(PORT, V30(), nullptr)); },
       Value(TextMap{}),
       {"<nil>", true, false},
       {"<nil>", false, false},
       {"map[]", false, false},
       {"", true, true}},
      {"BoolArg",
       [](const ProcArgs& a) { return Reduce(a.BoolArg(PORT, V30(), nullptr)); },
       Value("yes"),
       {"false", true, false},
       {"false", false, true},
       {"false", false, true},
       {"false", true, true}},
      {"IntArg",
       [](const ProcArgs& a) { return Reduce(a.IntArg(PORT, V30(), nullptr)); },
       Value("27017.0"),
       {"0", true, false},
       {"0", false, true},
       {"0", false, true},
       {"0", true, true}},
      {"Uint64Arg",
       [](const ProcArgs& a) { return Reduce(a.Uint64Arg(PORT, V30(), nullptr)); },
       Value("-1"),
       {"0", true, false},
       {"0", false, true},
       {"0", false, true},
       {"0", true, true}},
      {"MapArg",
       [](const ProcArgs& a) { return Reduce(a.MapArg(PORT, V30(), nullptr)); },
       Value("x"),
       {"null", true, false},
       {"map[]", false, true},
       {"map[]", false, true},
       {"map[]", true, true}},
      {"Arg",
       [](const ProcArgs& a) { return Reduce(a.Arg(PORT, V30(), nullptr)); },
       Value(true),
       {"<nil>:<nil>", true, false},
       {"<nil>:<nil>", false, false},
       {"true:bool", false, false},
       {"0:int", true, true}},
  };
  for (const Row& row : kRows) {
    // Adds the getter's name to a failure, as the rows share the same assertions.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.get(ProcArgs::Empty()), row.missing);
    // A key that holds null counts as present, so missing stays false; StringArg and Arg accept
    // the null while the other four report an error.
    EXPECT_EQ(row.get(ProcArgs(std::make_shared<TextMap>(TextMap{{"net", TextMap{{"port", Value()}}}}))),
              row.null_value);
    EXPECT_EQ(row.get(ProcArgs(std::make_shared<TextMap>(TextMap{{"net", TextMap{{"port", row.wrong}}}}))),
              row.wrong_kind);
    // The null tree sets both flags, unlike the empty tree, which reports a missing option without
    // an error.
    EXPECT_EQ(row.get(ProcArgs()), row.null_tree);
  }
}

TEST_F(ProcArgsTest, GetterErrorTexts) {
  auto [v, missing, err] = ProcArgs().IntArg(PORT, V30(), nullptr);
  EXPECT_EQ(err.Text(), "Attempted to get PORT from nil args");
  ProcArgs args = Json(R"({"net": {"port": true}})");
  auto bad = args.IntArg(PORT, V30(), nullptr);
  // The message nests from the outside in: the option and the whole tree, then the key and the
  // wanted kind, then the parse failure. A change to any layer's wording shows up here.
  EXPECT_EQ(bad.err.Text(),
            "Error getting arg=net.port (from key=PORT) from args=map[net:map[port:true]]\n : Expected key net.port "
            "to have int value : could not convert true:bool to an int (in map map[net:map[port:true]]) : "
            "ParseInt: parsing \"true\": invalid syntax");
  auto raw = ProcArgs().ArgFromKeyString("a.b", nullptr);
  // A raw key has no option name, so the message quotes the key as it was given.
  EXPECT_EQ(raw.err.Text(), "Attempted to get a.b from nil args");
  EXPECT_EQ(raw.value, Value(0));
  EXPECT_TRUE(raw.missing);
  auto raw_ok = Json(R"({"a": {"b": "c"}})").ArgFromKeyString("a.b", nullptr);
  EXPECT_EQ(raw_ok.value, Value("c"));
}

// Stores each value as the port and reads it back as an integer. A double is cut, not rounded
// (27017.9 gives 27017), and integer text is parsed, but "27017.0" is refused although it denotes
// a whole number.
TEST_F(ProcArgsTest, IntArgConversions) {
  struct Case {
    Value port;
    std::int64_t want;
    bool failed;
  };
  // clang-format off
  const Case kCases[] = {
      {Value(27017),         27017, false},
      {Value(27017.9),       27017, false},
      {Value("27017"),       27017, false},
      {Value("27017.0"),     0,     true},
      {Value(true),          0,     true},
      {Value(util::I64{-5}), -5,    false},
  };
  // clang-format on
  for (const Case& c : kCases) {
    ProcArgs args = ProcArgs::Empty();
    ASSERT_FALSE(args.SetField(PORT, c.port, V30(), nullptr));
    auto [port, missing, err] = args.Port(V30(), nullptr);
    EXPECT_EQ(port, c.want) << util::ToText(c.port);
    EXPECT_EQ(static_cast<bool>(err), c.failed) << util::ToText(c.port);
    // A value that cannot be converted is still present, so callers must check the error and not
    // rely on missing.
    EXPECT_FALSE(missing);
  }
  auto [text, missing, err] = Json(R"({"net": {"port": 27017}})").StringArg(PORT, V30(), nullptr);
  // The number comes back as plain digits, without a fraction or exponent.
  EXPECT_EQ(text, "27017");
}

// Text is accepted when it spells "true" or "false"; "yes" and a stored null are errors, not
// false.
TEST_F(ProcArgsTest, BoolArgForms) {
  EXPECT_TRUE(Json(R"({"storage": {"journal": {"enabled": "yes"}}})").Journal(V30(), nullptr).err);
  EXPECT_TRUE(Json(R"({"storage": {"journal": {"enabled": null}}})").Journal(V30(), nullptr).err);
  auto [value, missing, err] = Json(R"({"storage": {"journal": {"enabled": "false"}}})").Journal(V30(), nullptr);
  EXPECT_FALSE(value || missing || err);
  EXPECT_TRUE(Json(R"({"storage": {"journal": {"enabled": "true"}}})").Journal(V30(), nullptr).value);
}

// Covers how a setter walks the dotted path: it creates absent parents, replaces a parent holding
// false with a map, and refuses a parent holding other text.
TEST_F(ProcArgsTest, SetFieldWalk) {
  ProcArgs args = ProcArgs::Empty();
  ASSERT_FALSE(args.SetField(PORT, Value(27017), V30(), nullptr));
  EXPECT_EQ(Value(args.ToMap()), Value(TextMap{{"net", TextMap{{"port", 27017}}}}));
  ProcArgs old = ProcArgs::Empty();
  ASSERT_FALSE(old.SetField(PORT, Value(27017), V24(), nullptr));
  EXPECT_EQ(Value(old.ToMap()), Value(TextMap{{"port", 27017}}));

  // With false at "net", the walk puts a new map there, so the old value is lost and no error is
  // given.
  ProcArgs zero = Json(R"({"net": false})");
  ASSERT_FALSE(zero.SetField(PORT, Value(1), V30(), nullptr));
  EXPECT_EQ(Value(zero.ToMap()), Value(TextMap{{"net", TextMap{{"port", 1}}}}));

  // The text "x" is not overwritten; the error names the key where the walk stopped and the value
  // found there.
  ProcArgs leaf = Json(R"({"net": "x"})");
  EXPECT_EQ(leaf.SetField(PORT, Value(1), V30(), nullptr).Text(),
            "Attempted to set value for key net in a non-map[string]interface{} x");
  // The null tree has no map to write into, so a setter fails instead of creating one; callers
  // start from Empty().
  EXPECT_EQ(ProcArgs().SetField(PORT, Value(1), V30(), nullptr).Text(), "Tried to set PORT to 1 in nil args");
  EXPECT_TRUE(ProcArgs().SetFieldFromArg(*FindArg(PORT), Value(1), V30(), nullptr));
  ProcArgs from_row = ProcArgs::Empty();
  ASSERT_FALSE(from_row.SetFieldFromArg(*FindArg(DBPATH), Value("/d"), V30(), nullptr));
  EXPECT_EQ(from_row.Dbpath(V30(), nullptr).value, "/d");
}

TEST_F(ProcArgsTest, OptionWithoutNameGoesUnderEmptyKeyAndIsLogged) {
  ProcArgs args = ProcArgs::Empty();
  ASSERT_FALSE(args.SetField(DIRECTORY_FOR_INDEXES, Value(true), V26(), nullptr));
  EXPECT_EQ(Value(args.ToMap()), Value(TextMap{{"", true}}));
  // Checked before the calls below, so the single line is the one written by SetField.
  ASSERT_EQ(log_.Messages().size(), 1u);
  EXPECT_EQ(log_.Messages()[0],
            "Option DIRECTORY_FOR_INDEXES has no name for version 2.6.12-(); its value is stored under the empty "
            "key");
  // Options without a name at 2.6 all meet at the key "". The true stored for one option is
  // therefore read back through two others, and deleting a fourth removes it.
  EXPECT_TRUE(args.BoolArg(ENABLE_ENCRYPTION, V26(), nullptr).value);
  EXPECT_EQ(args.StringArg(KMIP_PORT, V26(), nullptr).value, "true");
  ASSERT_FALSE(args.DeleteField(TRANSITON_TO_AUTH, V26(), nullptr));
  EXPECT_TRUE(args.ToMap()->empty());
}

// At 3.0 REPL_SET is read from replication.replSetName and, failing that, from
// replication.replSet; the 2.4 lookup does not find the nested key.
TEST_F(ProcArgsTest, ReplSetFallbackAndDeletion) {
  ProcArgs args = Json(R"({"replication": {"replSet": "rs0"}})");
  auto [name, missing, err] = args.StringArg(REPL_SET, V30(), nullptr);
  EXPECT_EQ(name, "rs0");
  EXPECT_FALSE(missing || err);
  EXPECT_TRUE(args.StringArg(REPL_SET, V24(), nullptr).missing);

  ProcArgs both = Json(R"({"replication": {"replSet": "a", "replSetName": "b"}})");
  EXPECT_EQ(both.StringArg(REPL_SET, V30(), nullptr).value, "b");
  // Deletion removes both spellings, since leaving replSet would let the fallback bring the old
  // name back. The emptied parent map stays.
  ASSERT_FALSE(both.DeleteField(REPL_SET, V30(), nullptr));
  EXPECT_EQ(Value(both.ToMap()), Value(TextMap{{"replication", TextMap{}}}));

  EXPECT_FALSE(ProcArgs().DeleteField(REPL_SET, V30(), nullptr));
  // A parent that is not a map is an error for deletion, whereas a null tree is simply nothing to
  // do.
  EXPECT_EQ(Json(R"({"replication": 5})").DeleteField(REPL_SET, V30(), nullptr).Text(),
            "Attempted to delete value for key replication in a non-map 5");
}

TEST_F(ProcArgsTest, NamedAccessors) {
  ProcArgs empty = ProcArgs::Empty();
  // Missing text differs by accessor: Dbpath passes on "<nil>", while Keyfile and StorageEngine
  // turn it into "".
  EXPECT_EQ(empty.Dbpath(V30(), nullptr).value, "<nil>");
  EXPECT_EQ(empty.Keyfile(V30(), nullptr).value, "");
  EXPECT_EQ(empty.StorageEngine(V30(), nullptr).value, "");

  struct Role {
    std::string text;
    bool config, shard;
  };
  // clang-format off
  for (const Role& r : {Role{"configsvr", true,  false},
                        Role{"shardsvr",  false, true},
                        Role{"other",     false, false}}) {
    // clang-format on
    ProcArgs args = Json(R"({"sharding": {"clusterRole": ")" + r.text + R"("}})");
    EXPECT_EQ(args.IsConfigServer(V30(), nullptr).value, r.config) << r.text;
    EXPECT_EQ(args.IsShardServer(V30(), nullptr).value, r.shard) << r.text;
  }
  // At 2.4 the role is a flag of its own at the top level, not a value of sharding.clusterRole.
  EXPECT_TRUE(Json(R"({"configsvr": true})").IsConfigServer(V24(), nullptr).value);

  // The option is true in both trees; only the engine differs, and with "mmapv1" the stored true
  // is ignored.
  ProcArgs mmap = Json(
      R"({"storage": {"engine": "mmapv1", "tinderVole": {"engineConfig": {"directoryForIndexes": true}}}})");
  EXPECT_FALSE(mmap.DirectoryForIndexes(V30(), nullptr).value);
  ProcArgs tv = Json(
      R"({"storage": {"engine": "tinderVole", "tinderVole": {"engineConfig": {"directoryForIndexes": true}}}})");
  EXPECT_TRUE(tv.DirectoryForIndexes(V30(), nullptr).value);
  EXPECT_EQ(ProcArgs().StorageEngine(V30(), nullptr).err.Text(),
            "Error getting ENGINE argument : Attempted to get ENGINE from nil args");
}

TEST_F(ProcArgsTest, RoleDefaults) {
  // The config server role decides the defaults even for "orvos": port 27019 and a data path,
  // where a plain "orvos" gets just port 27017. The flag is text here, and "true" still counts.
  ProcArgs router = Json(R"({"configsvr": "true"})");
  auto [defaults, err] = router.defaultArgs("orvos", V24(), nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(defaults, (std::map<ArgIndex, Value>{{PORT, Value(27019)}, {DBPATH, Value("/data/configdb")}}));
  EXPECT_EQ(Json("{}").defaultArgs("orvos", V30(), nullptr).value, (std::map<ArgIndex, Value>{{PORT, Value(27017)}}));
  EXPECT_TRUE(Json("{}").defaultArgs("other", V30(), nullptr).value.empty());
  EXPECT_EQ(Json(R"({"sharding": {"clusterRole": "shardsvr"}})").defaultArgs("orvod", V30(), nullptr).value.at(PORT),
            Value(27018));

  // A null port is present, so it is not replaced by 27017; only the absent dbPath is filled in.
  ProcArgs with_null_port = Json(R"({"net": {"port": null}})");
  ASSERT_FALSE(with_null_port.SetDefaultArgs("orvod", V30(), nullptr));
  EXPECT_EQ(Value(with_null_port.ToMap()),
            Value(TextMap{{"net", TextMap{{"port", Value()}}}, {"storage", TextMap{{"dbPath", "/data/db"}}}}));
  ProcArgs fresh = ProcArgs::Empty();
  ASSERT_FALSE(fresh.SetDefaultArgs("orvod", V30(), nullptr));
  EXPECT_EQ(fresh.Port(V30(), nullptr).value, 27017);
  // The default is stored as a native int, which matters to code that compares or prints kinds.
  EXPECT_EQ(fresh.Arg(PORT, V30(), nullptr).value.kind(), util::Kind::kInt);
}

TEST_F(ProcArgsTest, SetParameterAndDeepCopy) {
  ProcArgs args = ProcArgs::Empty();
  ASSERT_FALSE(args.AddSetParameter("x.y", Value(1), V30(), nullptr));
  // Holds the stored map across the second call, so the comparison below fails if AddSetParameter
  // replaces the map instead of adding to it. The name "x.y" also stays one key and is not split
  // at the dot.
  auto stored = args.MapArg(SET_PARAMETER, V30(), nullptr).value;
  ASSERT_FALSE(args.AddSetParameter("z", Value(2), V30(), nullptr));
  EXPECT_EQ(Value(stored), Value(TextMap{{"x.y", 1}, {"z", 2}}));  // changed in place
  // Searching backwards from position 0 makes this a prefix test, leaving the rest of the nested
  // message unchecked.
  EXPECT_EQ(Json(R"({"setParameter": "s"})")
                .AddSetParameter("x", Value(1), V30(), nullptr)
                .Text()
                .rfind("Error getting current setParameter : Error getting arg=setParameter", 0),
            0u);

  ProcArgs source = Json(R"({"a": null, "b": 1, "c": {"d": null, "e": [1]}})");
  ProcArgs copy = source.DeepCopy(nullptr);
  EXPECT_EQ(Value(copy.ToMap()), Value(TextMap{{"b", 1.0}, {"c", TextMap{{"e", util::List{1.0}}}}}));
  // Writes into a nested map of the copy, because a shallow copy would pass a check made at the
  // top level only.
  copy.ToMap()->at("c").AsTextMap()->emplace("new", 1);
  EXPECT_EQ(source.ToMap()->at("c").AsTextMap()->count("new"), 0u);
  ProcArgs from_null = ProcArgs().DeepCopy(nullptr);
  ASSERT_FALSE(from_null.IsNull());
  EXPECT_TRUE(from_null.ToMap()->empty());
  EXPECT_EQ(ProcArgs().String(), "map[]");
}

// Stores one marker text as each of the four passwords, provokes messages that could print the
// tree or the value, and searches them all for the marker.
TEST_F(ProcArgsTest, PasswordsNeverShown) {
  const std::string kSentinel = "s3ntinel-Secret";
  ProcArgs args = ProcArgs::Empty();
  ASSERT_FALSE(args.SetField(SSL_PEM_KEY_PASSWORD, Value(kSentinel), V30(), nullptr));
  ASSERT_FALSE(args.SetField(SSL_CLUSTER_PASSWORD, Value(kSentinel), V30(), nullptr));
  ASSERT_FALSE(args.SetField(KMIP_CLIENT_CERTIFICATE_PASSWORD, Value(kSentinel), V30(), nullptr));
  ASSERT_FALSE(args.SetField(LDAP_BIND_QUERY_PASSWORD, Value(kSentinel), V30(), nullptr));
  // A password set for a version that has no name for it is refused, not put under "".
  EXPECT_EQ(args.SetField(KMIP_CLIENT_CERTIFICATE_PASSWORD, Value(kSentinel), V26(), nullptr).Text(),
            "Option KMIP_CLIENT_CERTIFICATE_PASSWORD has no name for version 2.6.12-(); a secret is not stored "
            "under the empty key");
  EXPECT_TRUE(args.SetFieldFromArg(*FindArg(LDAP_BIND_QUERY_PASSWORD), Value(kSentinel), V24(), nullptr));
  EXPECT_EQ(args.ToMap()->count(""), 0u);
  // Values of the wrong kind make the getters below fail, and their errors print the tree that
  // holds the passwords.
  ASSERT_FALSE(args.SetField(PORT, Value("not a port"), V30(), nullptr));
  ASSERT_FALSE(args.SetField(JOURNAL, Value("maybe"), V30(), nullptr));
  ProcArgs old = ProcArgs::Empty();
  ASSERT_FALSE(old.SetField(SSL_PEM_KEY_PASSWORD, Value(kSentinel), V24(), nullptr));
  ASSERT_FALSE(old.SetField(PORT, Value("x"), V24(), nullptr));

  std::vector<std::string> texts;
  texts.push_back(args.String());
  texts.push_back(old.String());
  texts.push_back(args.IntArg(PORT, V30(), nullptr).err.Text());
  texts.push_back(args.Uint64Arg(PORT, V30(), nullptr).err.Text());
  texts.push_back(args.BoolArg(JOURNAL, V30(), nullptr).err.Text());
  texts.push_back(args.MapArg(PORT, V30(), nullptr).err.Text());
  // Here the password itself is what cannot be converted, so the conversion part of the message
  // must be masked as well as the tree.
  texts.push_back(args.IntArg(SSL_PEM_KEY_PASSWORD, V30(), nullptr).err.Text());
  texts.push_back(args.BoolArg(SSL_CLUSTER_PASSWORD, V30(), nullptr).err.Text());
  texts.push_back(old.IntArg(PORT, V24(), nullptr).err.Text());
  texts.push_back(old.IntArg(SSL_PEM_KEY_PASSWORD, V24(), nullptr).err.Text());
  // With no tree to show, the risk is the value that the "Tried to set" message repeats.
  texts.push_back(ProcArgs().SetField(SSL_PEM_KEY_PASSWORD, Value(kSentinel), V30(), nullptr).Text());
  texts.push_back(
      ProcArgs().SetFieldFromArg(*FindArg(LDAP_BIND_QUERY_PASSWORD), Value(kSentinel), V30(), nullptr).Text());
  // Index -1 stands for no option in the table, so the value cannot be recognised as a password by
  // its index.
  texts.push_back(args.SetField(ArgIndex{-1}, Value(kSentinel), V30(), nullptr).Text());
  ProcArgs leaf = Json(R"({"net": {"ssl": {"PEMKeyPassword": {"inner": 1}}}})");
  // The last key of the path takes the new value whatever it held, here a map, so this succeeds
  // where a non-map parent would fail.
  ASSERT_FALSE(leaf.SetField(SSL_PEM_KEY_PASSWORD, Value(kSentinel), V30(), nullptr));
  texts.push_back(leaf.SetField(ArgIndex{-1}, Value(1), V30(), nullptr).Text());
  ProcArgs blocked = Json(R"({"net": {"ssl": {"PEMKeyPassword": "x"}}})");
  ASSERT_FALSE(blocked.SetField(SSL_PEM_KEY_PASSWORD, Value(kSentinel), V30(), nullptr));
  auto blocked_ssl = blocked.MapArg(SSL_PEM_KEY_PASSWORD, V30(), nullptr);
  texts.push_back(blocked_ssl.err.Text());
  texts.push_back(args.SetDefaultArgs("orvod", V30(), nullptr).Text());
  // An empty text would pass the search below without proving anything, so this confirms that the
  // IntArg error exists. The positions 0 and 2 depend on the order of the push_back calls; add new
  // texts at the end.
  EXPECT_FALSE(texts[2].empty());
  EXPECT_NE(texts[0].find("<password>"), std::string::npos);
  for (const std::string& t : texts) EXPECT_EQ(t.find(kSentinel), std::string::npos) << t;
  for (const std::string& line : log_.Messages()) EXPECT_EQ(line.find(kSentinel), std::string::npos) << line;
}

}  // namespace proc_args_test
}  // namespace orvo::state::processargs
