/*
 * Tests a JSON Schema validator from outside: schema text is compiled, documents are validated,
 * and the resulting failures are compared by exact wording and order. Most table tests pass
 * through a few helpers that turn text into a schema and a document into a list of lines, checking
 * each document in two tree forms on the way. Further tests call validation directly to probe
 * limits on nesting and on schemas that apply one another, and to run one schema from several
 * threads. The rest cover the parts that feed the compiler: the file loader, URI resolution and
 * the JSON parser. Each test builds its own schemas and documents, so their order does not matter.
 */
#include "validator/schema.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/base/json.h"
#include "util/testing/temp_dir.h"
#include "validator/json_parse.h"
#include "validator/uri.h"

namespace orvo::validator {
namespace schema_test {

using json = nlohmann::json;

// Parses into the nlohmann tree. EXPECT is used because gtest's ASSERT macros only work in
// functions returning void, so after a parse error the test is marked failed but carries on with
// whatever value came back.
json Parse(const std::string& text) {
  auto [value, err] = ParseJson(text);
  EXPECT_FALSE(err) << err.Text() << " in " << text;
  return value;
}

// Compiles a schema the test expects to be valid. With the default null loader, a schema may refer
// only to its own parts, since a reference to another document needs a loader.
Schema MustCompile(const std::string& text, const Loader* loader = nullptr) {
  auto [schema, err] = Schema::Compile(Parse(text), loader);
  EXPECT_FALSE(err) << err.Text();
  return schema;
}

// Flattens failures to "path : description" strings, keeping the validator's order. A validation
// that ended in an error fails the test here, so an empty list cannot be mistaken for an accepted
// document.
std::vector<std::string> LinesOf(const util::Result<std::vector<Failure>>& checked) {
  EXPECT_FALSE(checked.err) << checked.err.Text();
  std::vector<std::string> lines;
  for (const Failure& f : checked.value) lines.push_back(f.path + " : " + f.description);
  return lines;
}

// The failures of the document's nlohmann tree; its generic tree must get the same.
std::vector<std::string> Lines(const Schema& schema, const std::string& doc) {
  std::vector<std::string> lines = LinesOf(schema.Validate(Parse(doc)));
  auto [tree, err] = util::ParseJson(doc);
  EXPECT_FALSE(err) << err.Text() << " in " << doc;
  // Compares whole vectors, so both trees must agree on the wording, the number and the order of
  // the failures. The tables therefore need only one expected list per document.
  EXPECT_EQ(LinesOf(schema.Validate(tree)), lines) << "the generic tree of " << doc;
  return lines;
}

// Pins the full text of the failures for the keywords, one small schema at a time. Vectors compare
// element by element, so where a document fails twice, as with the two missing properties, the
// order is fixed too.
TEST(Schema, ReportsPathAndDescriptionOfEveryFailure) {
  struct Case {
    const char* schema;
    const char* doc;
    std::vector<std::string> want;
  };
  // Some rows fix less obvious rules. A type list is reported sorted, so ["string", "null"] reads
  // "null, string". A key with a dot joins the path as it is, giving (root).k.x. Length counts
  // characters and not bytes: "é" takes two bytes in UTF-8 yet fails minLength 2. A dot in a
  // pattern does not match a newline. A maxLength of 1e30, larger than a 64-bit integer can hold,
  // is still accepted as a limit. allOf passes on the failures of its branches, while anyOf gives
  // a single line.
  const Case kCases[] = {
      {R"({"type": "integer"})", "3", {}},
      {R"({"type": "integer"})", "3.0", {}},  // an integral number is an integer
      {R"({"type": "integer"})", "3.5", {"(root) : invalid type: expected integer, found number"}},
      {R"({"type": ["string", "null"]})",
       "true",
       {"(root) : invalid type: expected one of null, string, found boolean"}},
      {R"({"properties": {"a": {"properties": {"b": {"items": {"type": "string"}}}}}})",
       R"({"a": {"b": ["x", 7, "y", false]}})",
       {"(root).a.b.1 : invalid type: expected string, found integer",
        "(root).a.b.3 : invalid type: expected string, found boolean"}},
      {R"({"required": ["x", "y"]})",
       "{}",
       {R"((root) : property "x" is required)", R"((root) : property "y" is required)"}},
      {R"({"required": ["x"]})", "[]", {}},  // required binds objects only
      {R"({"properties": {"a": {}}, "additionalProperties": false})",
       R"({"a": 1, "b": 2})",
       {R"((root) : property "b" is not allowed)"}},
      {R"({"additionalProperties": {"type": "string"}})",
       R"({"k.x": 1})",
       {"(root).k.x : invalid type: expected string, found integer"}},
      {R"({"patternProperties": {"^.*$": {"required": ["default"]}}})",
       R"({"linux": {}})",
       {R"((root).linux : property "default" is required)"}},
      {R"({"pattern": ".+"})", R"("")", {R"((root) : string does not match the pattern ".+")"}},
      {R"({"pattern": ".+"})", R"("\n")", {R"((root) : string does not match the pattern ".+")"}},
      {R"({"pattern": "^orvo[ds]$"})", R"("orvod ")", {R"((root) : string does not match the pattern "^orvo[ds]$")"}},
      {R"({"enum": [1, 3, 5]})", "2", {"(root) : value must be one of: 1, 3, 5"}},
      {R"({"enum": ["a"]})", R"("a")", {}},
      {R"({"minItems": 1})", "[]", {"(root) : array must have at least 1 items"}},
      {R"({"maxItems": 1})", "[1, 2]", {"(root) : array must have at most 1 items"}},
      {R"({"items": [{}, {}], "additionalItems": false})",
       "[1, 2, 3]",
       {"(root) : array must have at most 2 items (no additional items are allowed)"}},
      {R"({"uniqueItems": true})",
       "[1, {\"a\": 2}, 1.0]",
       {"(root) : array items must be unique: items 0 and 2 are equal"}},
      {R"({"minLength": 2, "maxLength": 3})", R"("é")", {"(root) : string must be at least 2 characters long"}},
      {R"({"minimum": 1, "maximum": 5, "exclusiveMaximum": true})", "5", {"(root) : number must be less than 5"}},
      {R"({"multipleOf": 0.5})", "1.25", {"(root) : number must be a multiple of 0.5"}},
      {R"({"minProperties": 1})", "{}", {"(root) : object must have at least 1 properties"}},
      {R"({"maxLength": 1e30})", R"("long enough")", {}},
      {R"({"dependencies": {"a": ["b"]}})", R"({"a": 1})", {R"((root) : property "a" requires property "b")"}},
      {R"({"anyOf": [{"type": "string"}, {"type": "integer"}]})",
       "1.5",
       {"(root) : value does not satisfy any of the schemas in anyOf"}},
      {R"({"oneOf": [{"type": "number"}, {"type": "integer"}]})",
       "1",
       {"(root) : value satisfies more than one of the schemas in oneOf"}},
      {R"({"not": {"type": "null"}})", "null", {"(root) : value must not satisfy the schema in not"}},
      {R"({"allOf": [{"type": "string"}, {"minimum": 3}]})",
       "1",
       {"(root) : invalid type: expected string, found integer", "(root) : number must be at least 3"}},
      {R"({"definitions": {"p": {"type": "integer"}}, "properties": {"n": {"$ref": "#/definitions/p"}}})",
       R"({"n": "x"})",
       {"(root).n : invalid type: expected integer, found string"}},
  };
  for (const Case& c : kCases) {
    // The schema and document are printed on a mismatch because the rows share this one line,
    // which alone would not tell which row failed.
    EXPECT_EQ(Lines(MustCompile(c.schema), c.doc), c.want) << c.schema << " / " << c.doc;
  }
}

// Numbers count by value, however written and stored: the generic tree, which holds every
// number as a float64, and the nlohmann tree, which keeps integers, get the same answers.
TEST(Schema, NumbersCountByValueOnBothTrees) {
  struct Case {
    const char* schema;
    const char* doc;
    std::vector<std::string> want;
  };
  // 9007199254740992 is 2^53, the point up to which a float64 holds every integer exactly, so 2^53
  // - 1 must still count as smaller. It leaves remainder 1 when divided by 3. Neither 0.07 nor
  // 0.01 has an exact binary form, so multipleOf must not insist on an exact remainder of zero. In
  // [2, "b", 1, "b", 2] the reported pair is 0 and 4, although a scan from the left meets the
  // second "b" at index 3 first. With a repeated key, the last value counts.
  const Case kCases[] = {
      {R"({"type": "integer"})", "1.0", {}},
      {R"({"type": "integer"})", "-0", {}},
      {R"({"type": "integer"})", "-0.0", {}},
      {R"({"type": "integer"})", "1e2", {}},
      {R"({"type": "integer"})", "1.5", {"(root) : invalid type: expected integer, found number"}},
      {R"({"type": "string"})", "2.0", {"(root) : invalid type: expected string, found integer"}},
      {R"({"enum": [1]})", "1.0", {}},
      {R"({"enum": [0]})", "-0.0", {}},
      {R"({"enum": [{"a": [1]}]})", R"({"a": [1.0]})", {}},
      {R"({"enum": [1, "1"]})", "true", {R"((root) : value must be one of: 1, "1")"}},
      {R"({"minimum": 9007199254740992})", "9007199254740991", {"(root) : number must be at least 9007199254740992"}},
      {R"({"maximum": 1, "exclusiveMaximum": true})", "1.0", {"(root) : number must be less than 1"}},
      {R"({"multipleOf": 2})", "10000000001.0", {"(root) : number must be a multiple of 2"}},
      {R"({"multipleOf": 2})", "10000000000.0", {}},
      {R"({"multipleOf": 3})", "9007199254740991", {"(root) : number must be a multiple of 3"}},
      {R"({"multipleOf": 0.01})", "0.07", {}},
      {R"({"uniqueItems": true})", "[1.0, 2, 1]", {"(root) : array items must be unique: items 0 and 2 are equal"}},
      {R"({"uniqueItems": true})",
       R"([{"a": 1, "b": [2]}, {"b": [2.0], "a": 1}])",
       {"(root) : array items must be unique: items 0 and 1 are equal"}},
      {R"({"uniqueItems": true})",
       R"([2, "b", 1, "b", 2])",
       {"(root) : array items must be unique: items 0 and 4 are equal"}},
      {R"({"uniqueItems": true})", R"([0, false, null, "", [], {}])", {}},
      {R"({"maxLength": 2})", R"("a\u0000b")", {"(root) : string must be at most 2 characters long"}},
      {R"({"pattern": "^a.b$"})", R"("a\u0000b")", {}},
      {R"({"pattern": "^\\.$"})", R"("\u002e")", {}},
      {R"({"properties": {"a": {"type": "string"}}})", R"({"a": 1, "a": "x"})", {}},
      {R"({"additionalProperties": false})", R"({"b\u0000": 1})", {R"((root) : property "b\u0000" is not allowed)"}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Lines(MustCompile(c.schema), c.doc), c.want) << c.schema << " / " << c.doc;
  }
}

// A generic tree built in code may hold what no JSON text makes.
TEST(Schema, GenericTreeBuiltInCode) {
  // The integer kinds I64 and U8 satisfy "integer", while the F32 5.5 breaks both keywords. Both
  // failures are expected, type first, so a wrong type does not stop the numeric check.
  const Schema integer = MustCompile(R"({"type": "integer", "maximum": 5})");
  EXPECT_TRUE(integer.Validate(util::Value(util::I64{5})).value.empty());
  EXPECT_TRUE(integer.Validate(util::Value(util::U8{5})).value.empty());
  EXPECT_EQ(LinesOf(integer.Validate(util::Value(util::F32{5.5F}))),
            (std::vector<std::string>{"(root) : invalid type: expected integer, found number",
                                      "(root) : number must be at most 5"}));
  // An AnyMap is not taken for a JSON object: its type is reported as "unknown", which satisfies
  // no "object" schema.
  EXPECT_EQ(LinesOf(MustCompile(R"({"type": "object"})").Validate(util::Value(util::AnyMap{}))),
            std::vector<std::string>{"(root) : invalid type: expected object, found unknown"});

  util::Value deep = util::List{};
  // Starts with one list and wraps it kMaxJsonDepth times, so the lists alone are one level over
  // the limit before the map around them adds another.
  for (std::size_t i = 0; i < util::kMaxJsonDepth; ++i) deep = util::List{deep};
  // A default-constructed schema has no keywords, yet the depth error must still come, so the
  // limit does not depend on a keyword visiting the deep part.
  auto [failures, err] = Schema().Validate(util::Value(util::TextMap{{"x", deep}}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "JSON nesting exceeds 1000 levels");
}

// Compilation must return an error for each row, and its text must contain the given part. Only a
// part is compared, which leaves the rest of the wording free to change.
TEST(Schema, RefusesMalformedSchemas) {
  struct Case {
    const char* schema;
    const char* want;  // a part of the error text
  };
  // The first pattern uses a lookbehind, which the validator's pattern engine does not accept. The
  // two references fail for different reasons: one points at a definition that does not exist, the
  // other at another document while no loader is given. In the last row a and b refer only to each
  // other, so following them reaches no actual schema.
  const Case kCases[] = {
      {R"({"pattern": "(?<=a)b"})", "does not compile"},
      {R"({"type": "integr"})", "unknown type"},
      {R"({"minLength": -1})", "non-negative integer"},
      {R"({"properties": {"a": 3}})", "must be an object"},
      {R"({"$ref": "#/definitions/missing"})", "names nothing"},
      {R"({"$ref": "other.json"})", "no loader"},
      {R"({"definitions": {"a": {"$ref": "#/definitions/b"}, "b": {"$ref": "#/definitions/a"}},
           "$ref": "#/definitions/a"})",
       "circular"},
  };
  for (const Case& c : kCases) {
    auto [schema, err] = Schema::Compile(Parse(c.schema));
    ASSERT_TRUE(err) << c.schema;
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << err.Text();
  }
}

// Wraps the shared temporary directory with a fixed name prefix and a way to create files in it.
// The directory belongs to this object, so it has to stay in scope while a test uses the paths.
class TempDir {
 public:
  std::string Write(const std::string& name, const std::string& text) const {
    // The stream is a temporary that closes at the end of this statement, so the text has been
    // flushed to the file before the path is returned to a caller that will read it.
    std::ofstream(dir_.Path(name)) << text;
    return dir_.Path(name);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  util::test_support::TempDir dir_{"validator_test_"};
};

// The reference in main.json is relative, so it has to be resolved against the URI main.json was
// loaded from in order to find defs.json beside it. Port 0 then breaks the minimum of 1 that only
// defs.json states, which proves the second file was used.
TEST(Schema, LoadsByFileUriAndFollowsRefsToOtherFiles) {
  TempDir dir;
  dir.Write("main.json", R"({"properties": {"port": {"$ref": "defs.json#/definitions/port"}}})");
  dir.Write("defs.json", R"({"definitions": {"port": {"type": "integer", "minimum": 1}}})");
  FileLoader loader;
  // The directory path begins with a slash, so the URI gets three slashes: an empty host followed
  // by an absolute path.
  auto [schema, err] = Schema::Load("file://" + dir.path() + "/main.json", loader);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Lines(schema, R"({"port": 0})"), std::vector<std::string>{"(root).port : number must be at least 1"});
  EXPECT_TRUE(Lines(schema, R"({"port": 27017})").empty());
}

TEST(FileLoader, ReadsOnlyLocalFiles) {
  FileLoader loader;
  EXPECT_TRUE(loader.Load("http://localhost:1234/x.json").err);
  // In a file URI, what follows the two slashes is the host, so "relative" is not the first part
  // of a path and the URI is refused.
  EXPECT_TRUE(loader.Load("file://relative/x.json").err);
  auto [bytes, err] = loader.Load("file:///nonexistent/orvo/x.json");
  ASSERT_TRUE(err);
  // The error names the plain path without the file scheme.
  EXPECT_EQ(err.Text(), "open /nonexistent/orvo/x.json: no such file or directory");
}

TEST(FileLoader, ReadsOnlyRegularFilesWithinTheLimit) {
  TempDir dir;
  const std::string big = dir.Write("big.json", "");
  // Truncating an empty file to a larger size extends it with zero bytes. This file ends up one
  // byte over the limit, the next one exactly on it, so the pair pins the limit as inclusive.
  ASSERT_EQ(::truncate(big.c_str(), kMaxSchemaFileBytes + 1), 0);  // sparse: no bytes written
  const std::string exact = dir.Write("exact.json", "");
  ASSERT_EQ(::truncate(exact.c_str(), kMaxSchemaFileBytes), 0);
  struct Case {
    std::string path, want;  // want: the error's text, "" for success
  };
  const Case cases[] = {
      {big, "Refusing to read " + big + ": it is larger than the limit of 4194304 bytes"},
      {exact, ""},
      {"/dev/null", "Refusing to read /dev/null: it is not a regular file"},
  };
  FileLoader loader;
  for (const Case& c : cases) {
    auto [bytes, err] = loader.Load("file://" + c.path);
    EXPECT_EQ(err.Text(), c.want) << c.path;
    // A refused read must hand back no bytes at all, not a partial buffer. The file at the limit
    // must come back whole, 4194304 bytes; its zero bytes are no JSON, but the loader does not
    // parse.
    EXPECT_EQ(bytes.size(), c.want.empty() ? kMaxSchemaFileBytes : 0u) << c.path;
  }
}

// A relative reference replaces the last segment of the base path, so b.json gives way to c.json,
// and "../" from /a/ climbs to the root. A bare fragment keeps the whole base. A reference with a
// scheme of its own, such as urn:other, ignores the base, and an empty base leaves the reference
// unchanged.
TEST(ResolveUri, FollowsTheUsualRules) {
  struct Case {
    const char *base, *ref, *want;
  };
  const Case kCases[] = {
      {"http://h:1/a/b.json", "c.json", "http://h:1/a/c.json"},
      {"http://h:1/a/b.json", "#/x", "http://h:1/a/b.json#/x"},
      {"http://h:1/a/", "../c.json#y", "http://h:1/c.json#y"},
      {"http://h:1/a/b", "/root.json", "http://h:1/root.json"},
      {"file:///tmp/d/clusterconfig.json", "other.json", "file:///tmp/d/other.json"},
      {"", "#/definitions/a", "#/definitions/a"},
      {"http://h/x", "urn:other", "urn:other"},
  };
  for (const Case& c : kCases) EXPECT_EQ(ResolveUri(c.base, c.ref), c.want) << c.base << " + " << c.ref;
}

TEST(ParseJson, RefusesDeepNestingAndMalformedText) {
  // Far deeper than the limit, so the parser has to stop with an error at the limit and not
  // recurse through all 100000 brackets.
  auto deep = std::string(100000, '[') + std::string(100000, ']');
  auto [value, err] = ParseJson(deep);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "JSON nesting exceeds 1000 levels");

  // Exactly kMaxJsonDepth brackets must still parse, so the limit is the deepest nesting allowed,
  // not the first one refused.
  auto at_limit = std::string(util::kMaxJsonDepth, '[') + std::string(util::kMaxJsonDepth, ']');
  EXPECT_FALSE(ParseJson(at_limit).err);

  EXPECT_TRUE(ParseJson("{\"a\": }").err);
  EXPECT_TRUE(ParseJson("{} x").err);
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of each literal, including the bytes from the zero
  // onwards. As plain C strings they would end at the zero, leaving valid JSON and testing
  // nothing.
  for (std::string_view nul : {"{\"a\":1}\0garbage"sv, "{}\0"sv, "1\0"sv}) {  // trailing bytes
    EXPECT_TRUE(ParseJson(nul).err) << nul;
  }
  EXPECT_TRUE(ParseJson("\"\xff\"").err);  // invalid UTF-8 is refused
  auto dup = ParseJson(R"({"a": 1, "a": 2})");
  ASSERT_FALSE(dup.err);
  // A repeated key is no error, and the later value wins.
  EXPECT_EQ(dup.value["a"], 2);
}

TEST(Schema, HostileDocumentsNeitherCrashNorHang) {
  // A long value against ".+": std::regex would overflow the stack here.
  Schema dotplus = MustCompile(R"({"properties": {"s": {"pattern": ".+"}}, "patternProperties": {"^.*$": {}}})");
  // Both the value of "s" and the second key are 200000 characters long, so the pattern engine is
  // tested on long values and on long member names alike.
  json long_text = {{"s", std::string(200000, 'x')}, {std::string(200000, 'k'), 1}};
  auto [f1, e1] = dotplus.Validate(long_text);
  EXPECT_FALSE(e1);
  EXPECT_TRUE(f1.empty());

  // A tree built in code, deeper than any parse would allow.
  json deep = json::array();
  // Each step moves the tree into a new array around it. Copying it instead would duplicate all
  // the levels built so far on each of the 100000 steps.
  for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
  // Items refer back to the root schema, so it follows the document all the way down, and
  // uniqueItems adds the comparing of items. Neither may run into the tree's depth before the
  // limit is reported.
  Schema recursive = MustCompile(R"({"items": {"$ref": "#"}, "uniqueItems": true})");
  auto [f2, e2] = recursive.Validate(deep);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2.Text(), "JSON nesting exceeds 1000 levels");

  // At the limit the recursive schema still runs to the bottom.
  auto [at_limit,
        perr] = ParseJson(std::string(util::kMaxJsonDepth, '[') + "1" + std::string(util::kMaxJsonDepth, ']'));
  ASSERT_FALSE(perr);
  // The arrays satisfy the type list and only the innermost 1 does not, so exactly one failure is
  // expected, at the very bottom.
  Schema strings_only = MustCompile(R"({"items": {"$ref": "#"}, "type": ["array", "string"]})");
  auto [f3, e3] = strings_only.Validate(at_limit);
  EXPECT_FALSE(e3);
  ASSERT_EQ(f3.size(), 1u);
  // Each array adds ".0" to the path, two characters per level. For 1000 levels that is 6 + 2 *
  // 999 + 2 = 2006 characters.
  EXPECT_EQ(f3[0].path.size(), std::string("(root)").size() + 2 * (util::kMaxJsonDepth - 1) + 2);

  // A schema that applies itself without consuming the document ends with an error.
  Schema endless = MustCompile(R"({"allOf": [{"$ref": "#"}]})");
  // The document is a plain number with no levels to run out of, so only a check on the schemas
  // themselves can end this.
  auto [f4, e4] = endless.Validate(json(1));
  ASSERT_TRUE(e4);
  EXPECT_NE(e4.Text().find("without end"), std::string::npos);
  // The same through a dependency: the object is still one level deep, not deeper each time.
  Schema endless_dependency = MustCompile(R"({"dependencies": {"a": {"$ref": "#"}}})");
  auto [f5, e5] = endless_dependency.Validate(json::parse(R"({"a": 1})"));
  ASSERT_TRUE(e5);
  EXPECT_NE(e5.Text().find("without end"), std::string::npos) << e5.Text();
}

// Chains of distinct schemas applied to one value end at the check-depth limit with an
// error, on the stack of every build; below the limit they run to the end.
TEST(Schema, CheckDepthLimitEndsLongChainsOfSchemas) {
  // The schemas in a chain are all distinct, so no schema comes round again. The expected error is
  // therefore the one about depth, not the "without end" error of a schema that applies itself.
  struct Case {
    const char* name;
    const char* link;  // schema i, applying schema i + 1 (written NEXT)
    const char* document;
  };
  const Case cases[] = {
      {"allOf", R"({"allOf": [{"$ref": "NEXT"}]})", "1"},
      {"anyOf", R"({"anyOf": [{"$ref": "NEXT"}]})", "1"},
      {"not", R"({"not": {"not": {"$ref": "NEXT"}}})", "1"},
      {"dependency", R"({"dependencies": {"a": {"$ref": "NEXT"}}})", R"({"a": 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The root applies d0; d<i> applies d<i+1>; the last one is empty.
    auto chain = [&](std::size_t schemas) {
      json definitions = json::object();
      const std::string link = c.link;
      // Stops one short so that the last definition can be the empty one. For three schemas, d0
      // refers to d1, d1 to d2, and d2 accepts everything.
      for (std::size_t i = 0; i + 1 < schemas; ++i) {
        std::string text = link;
        text.replace(text.find("NEXT"), 4, "#/definitions/d" + std::to_string(i + 1));
        definitions["d" + std::to_string(i)] = json::parse(text);
      }
      definitions["d" + std::to_string(schemas - 1)] = json::object();
      auto [schema, err] = Schema::Compile(json{{"definitions", definitions}, {"$ref", "#/definitions/d0"}});
      EXPECT_FALSE(err) << err.Text();
      return schema;
    };
    // The "not" link is two applications deep.
    const std::size_t per_link = std::string_view(c.name) == "not" ? 2 : 1;
    // One schema fewer than the limit allows must finish without an error and one more must fail.
    // The exact count in between is left untested. For "not" the limit is halved first, because
    // each link uses up two levels.
    auto [f1, e1] = chain(kMaxCheckDepth / per_link - 1).Validate(json::parse(c.document));
    EXPECT_FALSE(e1) << e1.Text();
    auto [f2, e2] = chain(kMaxCheckDepth / per_link + 1).Validate(json::parse(c.document));
    ASSERT_TRUE(e2);
    EXPECT_EQ(e2.Text(), "schemas apply to one another more than " + std::to_string(kMaxCheckDepth) + " levels deep");
  }
}

// The nesting limit holds wherever the tree is too deep, also where no schema looks.
TEST(Schema, NestingLimitAlsoWhereNoSchemaApplies) {
  // Wraps the number 1 in the given number of arrays. The number itself does not count as a level.
  auto nested = [](std::size_t levels) {
    json v = 1;
    for (std::size_t i = 0; i < levels; ++i) v = json::array({std::move(v)});
    return v;
  };
  struct Case {
    const char* name;
    const char* schema;
    bool as_item;  // the deep tree is the second item of the root, else its member "x"
  };
  // Each row leaves the deep tree, or most of it, unvisited by the keywords. In the tuple row the
  // schema covers item 0 only, which is why the deep tree is placed at item 1.
  const Case cases[] = {
      {"member named by no keyword", R"({"properties": {"y": {}}})", false},
      {"member refused by additionalProperties", R"({"additionalProperties": false})", false},
      {"member under a checked parent", R"({"properties": {"x": {"type": "array"}}})", false},
      {"item past a tuple", R"({"items": [{}], "additionalItems": true})", true},
      {"only combinators look", R"({"anyOf": [{"type": "object"}], "not": {"type": "string"}})", false},
      {"a schema that never ends", R"({"allOf": [{"$ref": "#"}]})", false},
      {"member of an object a dependency's schema checks again", R"({"dependencies": {"x": {}}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Schema schema = MustCompile(c.schema);
    // The root is one level, so the deep tree below it may have one level less.
    for (const std::size_t levels : {util::kMaxJsonDepth - 1, util::kMaxJsonDepth}) {
      // The root adds one level: with a limit of 1000, 999 nested arrays make 1000 levels and
      // pass, while 1000 make 1001 and must be refused.
      const json doc = c.as_item ? json::array({1, nested(levels)}) : json{{"x", nested(levels)}};
      auto [failures, err] = schema.Validate(doc);
      if (levels < util::kMaxJsonDepth) {
        // Only the nesting error is ruled out here, because the schema that never ends rightly
        // gives another error at this depth.
        EXPECT_TRUE(!err || err.Text() != "JSON nesting exceeds 1000 levels");
      } else {
        ASSERT_TRUE(err);
        // The nesting error is required even for the schema that never ends, so it takes
        // precedence over the error about endless application.
        EXPECT_EQ(err.Text(), "JSON nesting exceeds 1000 levels");
      }
    }
  }
}

TEST(Schema, TenMegabyteDocument) {
  Schema schema = MustCompile(R"({"type": "array", "items": {"type": "object", "required": ["name"],
      "properties": {"name": {"type": "string", "pattern": ".+"}, "n": {"type": "integer"}}}})");
  std::string text = "[";
  // Each object takes about 125 bytes, so passing ten million bytes needs roughly 80000 of them,
  // all valid.
  for (int i = 0; text.size() < 10'000'000; ++i) {
    if (i > 0) text += ',';
    text += R"({"name": ")" + std::string(100, 'a' + i % 26) + R"(", "n": )" + std::to_string(i) + "}";
  }
  // The last object breaks two rules at once: it has no name and its "n" is a string. These are
  // the only two failures expected, with the missing property first.
  text += ",{\"n\": \"x\"}]";
  auto [doc, perr] = ParseJson(text);
  ASSERT_FALSE(perr);
  auto [failures, err] = schema.Validate(doc);
  ASSERT_FALSE(err);
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].description, R"(property "name" is required)");
}

TEST(Schema, OneCompiledSchemaServesManyThreads) {
  Schema schema = MustCompile(R"({"items": {"type": "string", "pattern": "^[a-z]+$"}})");
  json doc = json::array();
  // Items 0, 100, 200 and so on up to 900 are "BAD", whose capitals do not match the pattern. That
  // makes 10 failures per run.
  for (int i = 0; i < 1000; ++i) doc.push_back(i % 100 == 0 ? "BAD" : "good");
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not reallocate under them, and each thread
  // writes only its own element.
  std::vector<std::size_t> counts(4);
  for (std::size_t t = 0; t < counts.size(); ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    // The schema and document are shared by reference, so this relies on Validate changing
    // neither.
    threads.emplace_back([&, t] { counts[t] = schema.Validate(doc).value.size(); });
  }
  // All threads must be joined before the counts are read, since joining is what makes their
  // writes visible here.
  for (auto& th : threads) th.join();
  for (std::size_t c : counts) EXPECT_EQ(c, 10u);
}

TEST(Schema, EmptySchemaAcceptsEverything) {
  // Built without Compile: a default schema is a usable one that sets no conditions.
  Schema schema;
  auto [failures, err] = schema.Validate(Parse(R"({"a": [1, "b", null]})"));
  EXPECT_FALSE(err);
  EXPECT_TRUE(failures.empty());
}

}  // namespace schema_test
}  // namespace orvo::validator
