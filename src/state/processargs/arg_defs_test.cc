/*
 * Pins the contents of the option table and the lookups built on it. The tests go from an index to
 * its row, from a row to its name in a given server version, and from a dotted key back to a row
 * and its change mechanism. Five fixed versions, from 2.4 to 3.4, show where names and mechanisms
 * differ. The totals are exact, so adding or dropping a row makes TableInvariants fail until its
 * numbers are adjusted.
 */
#include "state/processargs/arg_defs.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "util/base/panic.h"

namespace orvo::state::processargs {
namespace arg_defs_test {

using orvoversion::OrvoVersion;

// A name that does not parse marks the running test as failed without stopping it, so a default
// version is returned in place of the missing one.
OrvoVersion V(const std::string& name) {
  auto [v, err] = orvoversion::NewOrvoVersion(name, "", {});
  EXPECT_FALSE(err) << name;
  return v ? *v : OrvoVersion{};
}

// Parsed once, on the first call, and kept until the program ends, so the tests can store its
// address in their tables. 2.4 lies before the versions that a ChangeSpectrum covers.
const OrvoVersion& V24v() {
  static const OrvoVersion v = V("2.4.14");
  return v;
}
const OrvoVersion& V26v() {
  static const OrvoVersion v = V("2.6.12");
  return v;
}
const OrvoVersion& V30v() {
  static const OrvoVersion v = V("3.0.7");
  return v;
}
const OrvoVersion& V32v() {
  static const OrvoVersion v = V("3.2.8");
  return v;
}
const OrvoVersion& V34v() {
  static const OrvoVersion v = V("3.4.2");
  return v;
}

TEST(ArgDefsTest, TableInvariants) {
  // The 97 index constants less the three without a row, 26, 46 and 80, leave 94.
  ASSERT_EQ(ArgDefs().size(), 94u);
  std::set<std::int64_t> with_rows;
  for (const ArgDef& def : ArgDefs()) {
    with_rows.insert(def.index.v);
    // The addresses must match: the lookup hands out the row's own Arg, and a second row with the
    // same index would fail here.
    EXPECT_EQ(FindArg(def.index), &def.arg);
    EXPECT_NE(def.arg.ChangeSpectrum, nullptr);
    EXPECT_FALSE(def.index.String().empty() && def.index != ARCHIVE_MOVED_CHUNKS && def.index != AUTO_SPLIT);
    // An empty DottedName is passed over because an option may get its dotted name only in 3.0, as
    // DIRECTORY_FOR_INDEXES does.
    if (!def.arg.DottedName.empty()) {
      EXPECT_EQ(def.arg.DottedName, def.arg.DottedName30) << def.index.String();
    }
    for (const OrvoVersion* v : {&V26v(), &V30v(), &V32v(), &V34v()}) {
      EXPECT_FALSE(def.arg.IsSetParametersArg(*v)) << def.index.String();
    }
  }
  for (std::int64_t i = 0; i < kArgIndexCount; ++i) {
    // These are JOURNAL_COMMIT_INTERVAL, LOGAPPEND and TRACE_EXCEPTIONS, which have a constant and
    // a display name but no row. Together with the size check above, the loop also proves that no
    // index occurs twice.
    const bool no_row = i == 26 || i == 46 || i == 80;
    EXPECT_EQ(with_rows.count(i) == 0, no_row) << i;
    EXPECT_EQ(FindArg(ArgIndex{i}) == nullptr, no_row) << i;
  }
  // Names are unique within a version, except the shared role key and "" (no name).
  for (const OrvoVersion* v : {&V24v(), &V26v(), &V30v(), &V32v(), &V34v()}) {
    std::map<std::string, int> seen;
    for (const ArgDef& def : ArgDefs()) ++seen[def.arg.VersionSpecificName(*v)];
    for (const auto& [name, count] : seen) {
      // CONFIGSVR and SHARDSVR both answer to the role key from 2.6 on, and options without a name
      // in a version, such as NOJOURNAL in 3.0, all fall under the empty one.
      if (name == "sharding.clusterRole" || name.empty()) continue;
      EXPECT_EQ(count, 1) << name << " in " << v->String();
    }
  }
  // Counts that catch a mistyped default or spectrum.
  int ints = 0, floats = 0, paths = 0, params = 0, rolling = 0;
  for (const ArgDef& def : ArgDefs()) {
    ints += def.arg.Default.kind == ArgDefault::Kind::kInt;
    floats += def.arg.Default.kind == ArgDefault::Kind::kFloat;
    paths += def.arg.NeedExpand;
    params += !def.arg.Parameter.empty();
    // Compares addresses, so a row using another spectrum with equal contents would not be
    // counted.
    rolling += def.arg.ChangeSpectrum == &r26r34;
  }
  EXPECT_EQ(ints, 6);
  EXPECT_EQ(floats, 1);
  EXPECT_EQ(paths, 6);
  EXPECT_EQ(params, 6);
  EXPECT_EQ(rolling, 84);
}

TEST(ArgDefsTest, DisplayNames) {
  EXPECT_EQ(ARCHIVE_MOVED_CHUNKS.String(), "");
  EXPECT_EQ(AUTO_SPLIT.String(), "");
  EXPECT_EQ(JOURNAL_COMMIT_INTERVAL.String(), "JOURNAL_COMMIT_INTERVAL");
  EXPECT_EQ(TRANSITON_TO_AUTH.String(), "TRANSITON_TO_AUTH");
  EXPECT_EQ(TTL_MONITOR_ENABLED.String(), "TTL_MONITOR_ENABLED");
  // One past the last index, then a negative one: both must give an empty string instead of
  // reading outside the name table.
  EXPECT_EQ(ArgIndex{97}.String(), "");
  EXPECT_EQ(ArgIndex{-1}.String(), "");
  int named = 0;
  for (std::int64_t i = 0; i < kArgIndexCount; ++i) named += !ArgIndex{i}.String().empty();
  EXPECT_EQ(named, 95);
  EXPECT_EQ(ChangeMechanism{7}.String(), "");
  EXPECT_EQ(IGNORE_RESTART.String(), "IGNORE_RESTART");
  EXPECT_EQ(b26mode34.String(), "(V26:BOUNCE_RESTART,V34:MODE_RESTART)");
  EXPECT_EQ(s26s34.String(), "(V26:ROLLING_RESTART,V34:ROLLING_RESTART)");
  // s26s34 has to stay an object of its own, because the rolling count in TableInvariants tells
  // spectra apart by address.
  EXPECT_NE(&s26s34, &r26r34);
}

TEST(ArgDefsTest, NamesByVersion) {
  // One option with the name expected in each of the five versions; an empty string means it has
  // none there.
  struct Case {
    ArgIndex index;
    std::string v24, v26, v30, v32, v34;
  };
  // The last three options have no row, and the lookup must then give an empty name instead of
  // failing.
  const Case kCases[] = {
      {PORT, "port", "net.port", "net.port", "net.port", "net.port"},
      {NOJOURNAL, "nojournal", "", "", "", ""},
      {SYSLOG, "syslog", "", "", "", ""},
      {DIRECTORY_FOR_INDEXES, "", "", "storage.tinderVole.engineConfig.directoryForIndexes",
       "storage.tinderVole.engineConfig.directoryForIndexes", "storage.tinderVole.engineConfig.directoryForIndexes"},
      {REPL_SET, "replSet", "replication.replSetName", "replication.replSetName", "replication.replSetName",
       "replication.replSetName"},
      {CONFIGSVR, "configsvr", "sharding.clusterRole", "sharding.clusterRole", "sharding.clusterRole",
       "sharding.clusterRole"},
      {SHARDSVR, "shardsvr", "sharding.clusterRole", "sharding.clusterRole", "sharding.clusterRole",
       "sharding.clusterRole"},
      {AUTO_SPLIT, "noAutoSplit", "sharding.autoSplit", "sharding.autoSplit", "sharding.autoSplit",
       "sharding.autoSplit"},
      {LOG_VERBOSITY, "", "systemLog.verbosity", "systemLog.verbosity", "systemLog.verbosity", "systemLog.verbosity"},
      {TRANSITON_TO_AUTH, "", "", "security.transitionToAuth", "security.transitionToAuth",
       "security.transitionToAuth"},
      {SSL_PEM_KEY_PASSWORD, "sslPEMKeyPassword", "net.ssl.PEMKeyPassword", "net.ssl.PEMKeyPassword",
       "net.ssl.PEMKeyPassword", "net.ssl.PEMKeyPassword"},
      {LOCAL_PING_THRESHOLD_MS, "localThreshold", "replication.localPingThresholdMs",
       "replication.localPingThresholdMs", "replication.localPingThresholdMs", "replication.localPingThresholdMs"},
      {JOURNAL_COMMIT_INTERVAL, "", "", "", "", ""},
      {LOGAPPEND, "", "", "", "", ""},
      {TRACE_EXCEPTIONS, "", "", "", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(VersionSpecificName(c.index, V24v()), c.v24) << c.index.String();
    EXPECT_EQ(VersionSpecificName(c.index, V26v()), c.v26) << c.index.String();
    EXPECT_EQ(VersionSpecificName(c.index, V30v()), c.v30) << c.index.String();
    EXPECT_EQ(VersionSpecificName(c.index, V32v()), c.v32) << c.index.String();
    EXPECT_EQ(VersionSpecificName(c.index, V34v()), c.v34) << c.index.String();
  }
  EXPECT_EQ(FindArg(PORT)->LastPartOfKey(V24v()), "port");
  EXPECT_EQ(FindArg(PORT)->LastPartOfKey(V30v()), "port");
  EXPECT_EQ(FindArg(SET_PARAMETER)->LastPartOfKey(V30v()), "setParameter");
  EXPECT_EQ(FindArg(NOJOURNAL)->LastPartOfKey(V30v()), "");
}

TEST(ArgDefsTest, KeyLookupAndMechanisms) {
  auto [repl30, found30] = ArgFromKeyString("replication.replSetName", V30v());
  EXPECT_TRUE(found30);
  EXPECT_EQ(repl30.SingleName, "replSet");
  // A key must be spelled as in the version asked about: 2.4 does not know the dotted form, and
  // 3.0 does not know the short one.
  EXPECT_FALSE(ArgFromKeyString("replication.replSetName", V24v()).second);
  EXPECT_TRUE(ArgFromKeyString("replSet", V24v()).second);
  EXPECT_FALSE(ArgFromKeyString("replSet", V30v()).second);
  // Two rows share this key, and the lookup settles on CONFIGSVR.
  EXPECT_EQ(ArgFromKeyString("sharding.clusterRole", V30v()).first.SingleName, "configsvr");
  // An empty key counts as found, since it equals the name of options that have none in 2.6. The
  // flag alone therefore does not prove a real option.
  EXPECT_TRUE(ArgFromKeyString("", V26v()).second);
  auto [none, found_none] = ArgFromKeyString("no.such.key", V30v());
  EXPECT_FALSE(found_none);
  // A miss returns an Arg with a null spectrum, so a caller has to look at the flag before using
  // it.
  EXPECT_EQ(none.ChangeSpectrum, nullptr);
  EXPECT_FALSE(none.Default.ToValue().has_value());

  struct Case {
    std::string key;
    const OrvoVersion* version;
    ChangeMechanism want;
  };
  // clang-format off
  const Case kCases[] = {
      {"security.authorization",    &V32v(), BOUNCE_RESTART},
      {"security.authorization",    &V34v(), MODE_RESTART},
      {"security.authorization",    &V26v(), BOUNCE_RESTART},
      {"security.transitionToAuth", &V32v(), IGNORE_RESTART},
      {"security.transitionToAuth", &V34v(), MODE_RESTART},
      {"storage.engine",            &V30v(), IGNORE_RESTART},
      {"storage.engine",            &V34v(), IGNORE_RESTART},
      {"security.keyFile",          &V32v(), BOUNCE_RESTART},
      {"sharding.clusterRole",      &V30v(), ROLLING_RESTART},
      {"net.port",                  &V34v(), ROLLING_RESTART},
      {"not.in.table",              &V24v(), ROLLING_RESTART},
      {"not.in.table",              &V34v(), ROLLING_RESTART},
  };
  // clang-format on
  for (const Case& c : kCases) {
    // One key can change by different means: security.authorization needs BOUNCE_RESTART at 3.2
    // but MODE_RESTART at 3.4. A key outside the table counts as ROLLING_RESTART even at 2.4,
    // where the known key auth panics.
    EXPECT_EQ(ChangeMechanismFor(c.key, *c.version), c.want) << c.key << " " << c.version->String();
  }
  EXPECT_TRUE(IsModeRestartArg("net.ssl.mode", V30v()));
  EXPECT_TRUE(IsBounceRestartArg("security.keyFile", V34v()));
  EXPECT_TRUE(IsRollingRestartArg("net.port", V34v()));
  EXPECT_TRUE(FindArg(AUTH)->IsModeRestartArg(V34v()));
}

TEST(ArgDefsTest, AncientVersionPanics) {
  EXPECT_THROW(ChangeMechanismFor("auth", V24v()), util::Panic);
  // Caught by hand rather than with EXPECT_THROW because the message is checked too.
  try {
    (void)r26r34.For(V24v());
    FAIL() << "no panic";
  } catch (const util::Panic& p) {
    EXPECT_EQ(p.message(), "ChangeSpectrum given an ancient version: version=2.4.14-()");
  }
  // A null spectrum is refused as soon as the Arg is built.
  EXPECT_THROW(NewArg("a", "b", "b", "", false, defaults::None(), nullptr), util::Panic);
  EXPECT_EQ(NewChangeSpectrum(MODE_RESTART, SETTABLE)->For(V34v()), SETTABLE);
}

TEST(ArgDefsTest, DefaultsKeepTheirKinds) {
  EXPECT_EQ(*FindArg(CHUNK_SIZE)->Default.ToValue(), util::Value(64));
  EXPECT_EQ(FindArg(CHUNK_SIZE)->Default.ToValue()->kind(), util::Kind::kInt);
  EXPECT_EQ(*FindArg(SYNC_DELAY)->Default.ToValue(), util::Value(60.0));
  EXPECT_EQ(*FindArg(KMIP_PORT)->Default.ToValue(), util::Value("5696"));
  // An empty string is a default in its own right, unlike the case of PORT, which has none.
  EXPECT_EQ(*FindArg(BIND_IP)->Default.ToValue(), util::Value(""));
  EXPECT_FALSE(FindArg(PORT)->Default.ToValue().has_value());
}

}  // namespace arg_defs_test
}  // namespace orvo::state::processargs
