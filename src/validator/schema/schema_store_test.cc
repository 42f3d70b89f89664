/*
 * Follows the schema from its stored gzip bytes to the installed pointer: expansion, writing to
 * disk, preparation with its failure texts, and installation. Tests that write files work under a
 * TempRoot, whose entry count shows whether the preparation cleaned up. Installation changes
 * process-wide state, so the last test allows for a schema already being there.
 */
#include "validator/schema/schema_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/testing/temp_dir.h"
#include "validator/json_parse.h"
#include "validator/schema/embedded_schema.h"
#include "validator/schema/validate_syntax.h"

namespace orvo::validator::schema {

// The stored bytes, to test expansion of damaged copies of them.
extern const unsigned char kClusterconfigSchemaGz[];
extern const std::size_t kClusterconfigSchemaGzSize;

namespace schema_store_test {

namespace fs = std::filesystem;

// A scratch directory for one test. Entries counts direct children only, which is enough to notice
// a leftover schema directory.
class TempRoot {
 public:
  const std::string& path() const { return dir_.path(); }
  std::size_t Entries() const { return std::distance(fs::directory_iterator(path()), fs::directory_iterator()); }

 private:
  util::test_support::TempDir dir_{"schema_store_test_"};
};

TEST(EmbeddedSchema, ExpandsToTheRepositoryFile) {
  auto [text, err] = clusterconfigSchemaStr();
  ASSERT_FALSE(err) << err.Text();
  std::ifstream in(ORVO_CLUSTERCONFIG_SCHEMA, std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(text, file.str());
  auto [parsed, perr] = ParseJson(text);
  ASSERT_FALSE(perr);
  EXPECT_EQ(parsed["title"], "VKQ Drovant Cluster Configuration");
  EXPECT_EQ(parsed["$schema"], "http://json-schema.org/draft-04/schema#");
}

TEST(ExpandGzip, ReportsOnlyABadStart) {
  auto [none, bad] = ExpandGzip("this is not gzip");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Text().rfind("Decompression failed: ", 0), 0u) << bad.Text();
  EXPECT_TRUE(ExpandGzip("\x1f\x8b").err);  // a header cut short

  // A stream cut after its header yields what could be expanded, without an error.
  auto [whole, werr] = clusterconfigSchemaStr();
  ASSERT_FALSE(werr);
  std::string_view gz(reinterpret_cast<const char*>(kClusterconfigSchemaGz), kClusterconfigSchemaGzSize);
  // Half the bytes still hold the whole header, so no error is expected. The result must be a
  // proper prefix of the full text, which the length and the compare check together.
  auto [part, perr] = ExpandGzip(gz.substr(0, gz.size() / 2));
  EXPECT_FALSE(perr);
  EXPECT_LT(part.size(), whole.size());
  EXPECT_EQ(whole.compare(0, part.size(), part), 0);
  std::string corrupt(gz);
  // Flips four bits of one byte in the middle, past the header: the damage may stop the inflation
  // early but is not reported.
  corrupt[gz.size() / 2] ^= 0x55;
  EXPECT_FALSE(ExpandGzip(corrupt).err);
}

TEST(WriteSchemaAssets, WritesReadOnlyFilesWithTheDirectoryFilledIn) {
  TempRoot root;
  SchemaAssets assets;
  // The asset names its directory only by the placeholder; the file read back must hold root's
  // path there, giving a reference such as /tmp/x/b.json.
  assets["/a.json"] = [] { return util::Result<std::string>{R"({"$ref": "$SCHEMA_TMP_DIR/b.json"})", nullptr}; };
  ASSERT_FALSE(WriteSchemaAssets(assets, root.path()));
  struct stat st {};
  ASSERT_EQ(::stat((root.path() + "/a.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);
  std::ifstream in(root.path() + "/a.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"$ref": ")" + root.path() + R"(/b.json"})");
}

TEST(PrepareClusterConfigSchema, LoadsTheEmbeddedSchemaAndLeavesNothingBehind) {
  TempRoot root;
  auto [schema, err] = PrepareClusterConfigSchema(NewSchemaAssets(), root.path());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(root.Entries(), 0u);
  auto [doc, perr] = ParseJson(R"({"version": 1, "processes": [], "options": {"downloadBase": "/opt"},
                                   "orvoDbVersions": []})");
  ASSERT_FALSE(perr);
  EXPECT_FALSE(ValidateSyntax(schema, doc));
}

TEST(PrepareClusterConfigSchema, StartUpFailureTexts) {
  TempRoot root;
  // Builds a table of one asset whose operation returns the given result, so a block can fail one
  // chosen stage: making the bytes, writing or loading.
  auto assets_with = [](std::string name, util::Result<std::string> content) {
    SchemaAssets assets;
    assets[std::move(name)] = [content] { return content; };
    return assets;
  };
  {
    // temp_root itself does not exist, so mkdtemp fails. The message shows the pattern with its
    // six X's unfilled.
    const std::string missing = root.path() + "/missing";
    auto [s, err] = PrepareClusterConfigSchema(NewSchemaAssets(), missing);
    EXPECT_EQ(err.Text(), "Failed to create a temporary directory for config schemas: mkdtemp " + missing + "/" +
                              kSchemaTmpDirPrefix + "XXXXXX: no such file or directory\n");
  }
  {
    // dir/sub is never created, so opening dir/sub/x.json fails. The directory's random ending is
    // unknown here, so the text is matched by its start, middle and end.
    auto [s, err] = PrepareClusterConfigSchema(assets_with("/sub/x.json", {"{}", nullptr}), root.path());
    ASSERT_TRUE(err);
    const std::string text = err.Text();
    EXPECT_EQ(text.rfind("Error while writing out schema " + root.path() + "/" + kSchemaTmpDirPrefix, 0), 0u) << text;
    EXPECT_NE(text.find("/sub/x.json : open "), std::string::npos) << text;
    // The expected tail is 28 characters long: 2 for the colon and blank, 25 for the words, 1 for
    // the newline.
    EXPECT_EQ(text.substr(text.size() - 28), ": no such file or directory\n");
  }
  {
    auto [s, err] = PrepareClusterConfigSchema(
        assets_with("/clusterconfig.json", {"", util::NewError("Decompression failed: bad")}), root.path());
    EXPECT_EQ(err.Text(), "Decompression failed: bad");
  }
  {
    // Valid JSON but not a valid schema, since type must be a string or an array: the failure
    // comes from compiling, after the file was read.
    auto [s, err] = PrepareClusterConfigSchema(assets_with("/clusterconfig.json", {"{\"type\": 5}", nullptr}),
                                               root.path());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().rfind("Error while reading schema file://" + root.path() + "/" + kSchemaTmpDirPrefix, 0), 0u)
        << err.Text();
    EXPECT_NE(err.Text().find("/clusterconfig.json : invalid schema"), std::string::npos) << err.Text();
  }
  {
    // Writing succeeds here, but the table has no clusterconfig.json, so it is the load that
    // fails.
    auto [s, err] = PrepareClusterConfigSchema(assets_with("/other.json", {"{}", nullptr}), root.path());
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("no such file or directory"), std::string::npos) << err.Text();
  }
  EXPECT_EQ(root.Entries(), 0u);  // every failure removed its directory
}

TEST(ClusterConfigSchema, IsInstalledOnceAndUsedByValidateSyntax) {
  auto [doc, perr] = ParseJson(R"({"version": 1})");
  ASSERT_FALSE(perr);
  // Another test in the same process may have installed the schema already, and nothing uninstalls
  // it.
  if (ClusterConfigSchema() == nullptr) {
    EXPECT_EQ(ValidateSyntax(doc).Text(),
              "clusterConfig failed to validate:\nthe cluster configuration schema is not loaded");
  }
  TempRoot root;
  auto [schema, err] = PrepareClusterConfigSchema(NewSchemaAssets(), root.path());
  ASSERT_FALSE(err);
  InstallClusterConfigSchema(schema);
  ASSERT_NE(ClusterConfigSchema(), nullptr);
  EXPECT_EQ(ValidateSyntax(doc).Text(),
            "clusterConfig failed to validate:\n"
            "(root) : property \"processes\" is required\n"
            "(root) : property \"options\" is required\n"
            "(root) : property \"orvoDbVersions\" is required");
}

}  // namespace schema_store_test
}  // namespace orvo::validator::schema
