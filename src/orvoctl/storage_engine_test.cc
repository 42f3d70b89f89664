/*
 * Runs OnDiskStorageEngine on real files in a temporary directory and checks the returned name
 * together with the error. The tests keep two outcomes apart: a missing file or a record without
 * an engine gives an empty name and no error, while a damaged record, a value of the wrong type, a
 * planted file or a relative path gives an empty name with an error. Most records come from the
 * kesh encoder; one is spelled out in bytes, so that the reader is also checked against the format
 * itself.
 */
#include "orvoctl/storage_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kesh/codec.h"
#include "util/files.h"
#include "util/testing/log_capture.h"
#include "util/testing/temp_dir.h"

namespace orvo::orvoctl {
namespace storage_engine_test {

using ::testing::StartsWith;

// The test framework builds a new fixture for each test, so no record is left over from another
// one. The order of the members matters: dir_ is taken from tmp_ and path_ from dir_, and members
// are initialised in the order they are declared.
class OnDiskStorageEngineTest : public ::testing::Test {
 protected:
  util::test_support::TempDir tmp_{"storage_engine_test."};
  const std::string dir_ = tmp_.path();
  const std::string path_ = dir_ + "/storage.bson";
  util::test_support::LogCapture logs_;
};

// The lengths add up from the inside: 4 + 1 + 7 + 4 + 11 + 1 = 28 for "storage", then 4 + 1 + 8 +
// 28 + 1 = 42 for the record. The count 42 must be passed to the string, which would otherwise end
// at the first zero byte. "\x02" stands apart from "engine" because e is a hex digit and would be
// read as part of the escape.
TEST_F(OnDiskStorageEngineTest, ReadsTheRecordedEngine) {
  // {"storage": {"engine": "wiredTiger"}} byte by byte, as the server writes it.
  const std::string record(
      "\x2a\x00\x00\x00"  // document length 42
      "\x03storage\x00"   // embedded document "storage"
      "\x1c\x00\x00\x00"  // its length 28
      "\x02"
      "engine\x00"
      "\x0b\x00\x00\x00"
      "wiredTiger\x00"  // text element
      "\x00"            // end of "storage"
      "\x00",           // end of the record
      42);
  ASSERT_FALSE(util::WriteFile(path_, record, util::FileMode{0600}, nullptr));
  auto [engine, err] = OnDiskStorageEngine(dir_, nullptr);
  EXPECT_FALSE(err) << err.String();
  EXPECT_EQ(engine, "wiredTiger");

  // The path is joined and cleaned.
  auto [again, again_err] = OnDiskStorageEngine(dir_ + "//./", nullptr);
  EXPECT_FALSE(again_err);
  EXPECT_EQ(again, "wiredTiger");
}

TEST_F(OnDiskStorageEngineTest, NoRecordOrNoEngineIsEmpty) {
  auto [none, err] = OnDiskStorageEngine(dir_, nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(none, "");
  auto [missing_dir, dir_err] = OnDiskStorageEngine(dir_ + "/absent", nullptr);
  EXPECT_FALSE(dir_err);
  EXPECT_EQ(missing_dir, "");

  // Four records that name no engine: an empty one, a "storage" without the key, an engine that is
  // null, and a "storage" that is a text and so has nothing below it.
  for (const util::TextMap& doc :
       {util::TextMap{}, util::TextMap{{"storage", util::TextMap{}}},
        util::TextMap{{"storage", util::TextMap{{"engine", nullptr}}}}, util::TextMap{{"storage", "wiredTiger"}}}) {
    auto [bytes, enc_err] = kesh::EncodeMap(doc);
    ASSERT_FALSE(enc_err);
    ASSERT_FALSE(util::WriteFile(path_, bytes, util::FileMode{0600}, nullptr));
    auto [engine, read_err] = OnDiskStorageEngine(dir_, nullptr);
    EXPECT_FALSE(read_err) << read_err.String();
    EXPECT_EQ(engine, "");
  }
}

TEST_F(OnDiskStorageEngineTest, Failures) {
  // EXPECT is used because ASSERT returns without a value, which a lambda that returns bytes does
  // not allow.
  auto encoded = [](const util::TextMap& doc) {
    auto [bytes, err] = kesh::EncodeMap(doc);
    EXPECT_FALSE(err);
    return bytes;
  };
  const std::string whole = encoded({{"storage", util::TextMap{{"engine", "wiredTiger"}}}});
  struct Case {
    const char* name;
    std::string bytes;
    std::string want_prefix;
  };
  // Cutting three bytes off leaves a record whose length field promises more than the file holds.
  // Only the start of each message is compared, up to where the wrapped cause begins.
  const Case cases[] = {
      {"truncated", whole.substr(0, whole.size() - 3), "Error unmarshalling " + path_ + " into bson : "},
      {"empty", "", "Error unmarshalling " + path_ + " into bson : "},
      {"engine not a text", encoded({{"storage", util::TextMap{{"engine", 5}}}}),
       "Error reading storage.engine from " + path_ + " : "},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(util::WriteFile(path_, c.bytes, util::FileMode{0600}, nullptr));
    auto [engine, err] = OnDiskStorageEngine(dir_, nullptr);
    ASSERT_TRUE(err) << c.name;
    EXPECT_THAT(err.Text(), StartsWith(c.want_prefix)) << c.name;
    EXPECT_EQ(engine, "") << c.name;
  }

  // A directory in place of the record passes the check for existence and fails at the read, hence
  // "Error reading". The file of the last case must go first, or the directory could not be
  // created.
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  auto [engine, err] = OnDiskStorageEngine(dir_, nullptr);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), StartsWith("Error reading " + path_ + " : ")) << err.Text();
}

// The server's account can plant any of these; each ends at once without reading it.
TEST_F(OnDiskStorageEngineTest, PlantedFilesAreRefused) {
  const std::string limit = std::to_string(kesh::kMaxDocumentSize);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  };
  // Opening a fifo for reading normally waits for a writer, and /dev/zero has no end, so a reader
  // without these refusals could hang or read on without limit. The oversized file is one byte
  // above the limit, the smallest size that must be refused.
  const Case cases[] = {
      {"fifo", [this] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, "it is not a regular file"},
      {"link to /dev/zero", [this] { ASSERT_EQ(::symlink("/dev/zero", path_.c_str()), 0); },
       "it is a symbolic link, which is not followed here"},
      {"oversized",
       [this] {
         std::ofstream(path_).close();
         std::filesystem::resize_file(path_, kesh::kMaxDocumentSize + 1);
       },
       "it is larger than the limit of " + limit + " bytes"},
  };
  for (const Case& c : cases) {
    // Removes the link itself and not its target; on the first pass there is nothing to remove,
    // which is no error.
    std::filesystem::remove(path_);
    c.plant();
    auto [engine, err] = OnDiskStorageEngine(dir_, nullptr);
    EXPECT_EQ(err.Text(), "Error reading " + path_ + " : Refusing to read " + path_ + ": " + c.reason) << c.name;
    EXPECT_EQ(engine, "") << c.name;
  }
}

// Run from a directory whose data/storage.bson names an engine, a relative dbPath would
// take the engine from there: it is refused, naming the value, and nothing is read.
TEST_F(OnDiskStorageEngineTest, ARelativeDbpathIsRefused) {
  // The record is written both to data/ and to the directory itself, so that each of the four
  // relative forms would find one if it were resolved from the working directory.
  auto [bytes, enc_err] = kesh::EncodeMap({{"storage", util::TextMap{{"engine", "planted"}}}});
  ASSERT_FALSE(enc_err);
  std::filesystem::create_directory(dir_ + "/data");
  ASSERT_FALSE(util::WriteFile(dir_ + "/data/storage.bson", bytes, util::FileMode{0600}, nullptr));
  ASSERT_FALSE(util::WriteFile(path_, bytes, util::FileMode{0600}, nullptr));
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  std::vector<std::pair<std::string, util::Result<std::string>>> results;
  for (const char* dbpath : {"data", ".", "", "./data"})
    results.emplace_back(dbpath, OnDiskStorageEngine(dbpath, nullptr));
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked.
  std::filesystem::current_path(cwd);
  for (const auto& [dbpath, result] : results) {
    EXPECT_EQ(result.value, "") << dbpath;
    EXPECT_EQ(result.err.Text(),
              "Refusing to read storage.bson under the dbPath \"" + dbpath + "\": it is not an absolute path");
  }
}

// The record is the server's account's: only the engine's name is taken from it, and a
// failure shows nothing else it holds.
TEST_F(OnDiskStorageEngineTest, AFailureShowsNothingTheRecordHolds) {
  // The wrong type of engine forces an error after the whole record has been decoded, when the
  // marker in "other" is already in memory. Both the returned error and the captured log lines are
  // searched for it.
  auto [bytes, enc_err] = kesh::EncodeMap(
      {{"storage", util::TextMap{{"engine", 5}}}, {"other", util::TextMap{{"note", "SENTINEL"}}}});
  ASSERT_FALSE(enc_err);
  ASSERT_FALSE(util::WriteFile(path_, bytes, util::FileMode{0600}, nullptr));
  auto [engine, err] = OnDiskStorageEngine(dir_, nullptr);
  EXPECT_EQ(engine, "");
  EXPECT_THAT(err.Text(), StartsWith("Error reading storage.engine from " + path_ + " : "));
  EXPECT_THAT(err.Text(), ::testing::Not(::testing::HasSubstr("SENTINEL")));
  for (const std::string& line : logs_.Lines()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("SENTINEL")));
}

}  // namespace storage_engine_test
}  // namespace orvo::orvoctl
