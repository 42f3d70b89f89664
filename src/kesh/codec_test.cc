/*
 * Checks the binary document codec in both directions: values must encode to exact bytes, those
 * bytes must decode to the expected values, and malformed input must give an error. Goldens() is
 * the shared table; GoldenVectors takes it row by row, and Rich() packs all rows into one document
 * that is then cut and overwritten byte by byte. Decode gives a map looked up by name, while
 * DecodeOrdered gives a Document, so the tests use the second where whole documents are compared.
 */
#include "kesh/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kesh/date_time.h"
#include "kesh/decimal128.h"
#include "kesh/element_kinds.h"
#include "kesh/min_max_key.h"
#include "kesh/object_id.h"
#include "kesh/timestamp.h"
#include "util/base/format.h"

namespace orvo::kesh {
namespace codec_test {

using util::Value;

// Takes ints so that 'k', 7 and 0xFF can share one list. Appending byte by byte keeps embedded
// zeros, at which a string built from a literal would stop.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

ObjectId Oid() {
  ObjectId::Bytes b;
  for (int i = 0; i < 12; ++i) b[static_cast<size_t>(i)] = static_cast<std::uint8_t>(i + 1);
  return ObjectId(b);
}

// Golden vectors: one-element documents {"k": value}, written from the format's rules.
struct Golden {
  const char* what;
  Value encoded;  // the value encoded
  // Differs from encoded where the format does not keep the kind: I32{-2} comes back as the native
  // int, and the native 1 << 40 as I64.
  Value decoded;  // what decoding gives back
  std::string bytes;
};

// Each row reads as length, type, name, value, closing zero, with numbers low byte first. The
// double row is 4 + 1 + 2 + 8 + 1 = 16 bytes, hence 0x10 in front. A string's length counts its
// NUL, so "hi" has 3. Old binary puts a second length before its data, so 2 data bytes give an
// outer 6. Code with scope counts its own length field too: 4 + 4 + 2 + 5 = 15, or 0x0F.
std::vector<Golden> Goldens() {
  const Value oid = Value::Of<ObjectId>(Oid());
  // Coefficient 1 with exponent 0: the bias 6176 shifted left by 49 is 0x3040 in the top 16 bits,
  // which gives the value's last bytes, 0x40 and 0x30.
  const Value dec1 = Value::Of<Decimal128>(Decimal128::Parse("1").value);
  return {
      {"double", 1.5, 1.5, B({0x10, 0, 0, 0, 0x01, 'k', 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0})},
      {"string", "hi", "hi", B({0x0F, 0, 0, 0, 0x02, 'k', 0, 3, 0, 0, 0, 'h', 'i', 0, 0})},
      {"document", util::TextMap{{"x", true}}, util::TextMap{{"x", true}},
       B({0x11, 0, 0, 0, 0x03, 'k', 0, 9, 0, 0, 0, 0x08, 'x', 0, 1, 0, 0})},
      {"array", util::List{util::I32{7}}, util::List{7},
       B({0x14, 0, 0, 0, 0x04, 'k', 0, 0x0C, 0, 0, 0, 0x10, '0', 0, 7, 0, 0, 0, 0, 0})},
      {"binary", Value::Of<Binary>(0, "ab"), Value::Of<Binary>(0, "ab"),
       B({0x0F, 0, 0, 0, 0x05, 'k', 0, 2, 0, 0, 0, 0, 'a', 'b', 0})},
      {"old binary", Value::Of<Binary>(2, "ab"), Value::Of<Binary>(2, "ab"),
       B({0x13, 0, 0, 0, 0x05, 'k', 0, 6, 0, 0, 0, 2, 2, 0, 0, 0, 'a', 'b', 0})},
      {"undefined", Value::Of<Undefined>(), Value::Of<Undefined>(), B({8, 0, 0, 0, 0x06, 'k', 0, 0})},
      {"object id", oid, oid, B({0x14, 0, 0, 0, 0x07, 'k', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0})},
      {"bool", false, false, B({9, 0, 0, 0, 0x08, 'k', 0, 0, 0})},
      {"date", Value::Of<DateTime>(1000), Value::Of<DateTime>(1000),
       B({0x10, 0, 0, 0, 0x09, 'k', 0, 0xE8, 3, 0, 0, 0, 0, 0, 0, 0})},
      {"date before the epoch", Value::Of<DateTime>(-1), Value::Of<DateTime>(-1),
       B({0x10, 0, 0, 0, 0x09, 'k', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})},
      {"null", Value(), Value(), B({8, 0, 0, 0, 0x0A, 'k', 0, 0})},
      {"regex", Value::Of<Regex>("a.b", "i"), Value::Of<Regex>("a.b", "i"),
       B({0x0E, 0, 0, 0, 0x0B, 'k', 0, 'a', '.', 'b', 0, 'i', 0, 0})},
      {"db pointer", Value::Of<DbPointer>("n", Oid()), Value::Of<DbPointer>("n", Oid()),
       B({0x1A, 0, 0, 0, 0x0C, 'k', 0, 2, 0, 0, 0, 'n', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0})},
      {"code", Value::Of<JavaScript>("f"), Value::Of<JavaScript>("f"),
       B({0x0E, 0, 0, 0, 0x0D, 'k', 0, 2, 0, 0, 0, 'f', 0, 0})},
      {"symbol", Value::Of<Symbol>("s"), Value::Of<Symbol>("s"),
       B({0x0E, 0, 0, 0, 0x0E, 'k', 0, 2, 0, 0, 0, 's', 0, 0})},
      {"code with scope", Value::Of<JavaScript>("f", Document{}), Value::Of<JavaScript>("f", Document{}),
       B({0x17, 0, 0, 0, 0x0F, 'k', 0, 0x0F, 0, 0, 0, 2, 0, 0, 0, 'f', 0, 5, 0, 0, 0, 0, 0})},
      {"int32 from I32", util::I32{-2}, -2, B({0x0C, 0, 0, 0, 0x10, 'k', 0, 0xFE, 0xFF, 0xFF, 0xFF, 0})},
      {"int32 from a small native int", 5, 5, B({0x0C, 0, 0, 0, 0x10, 'k', 0, 5, 0, 0, 0, 0})},
      {"timestamp", Value::Of<Timestamp>(Timestamp::FromParts(1, 2)), Value::Of<Timestamp>(Timestamp::FromParts(1, 2)),
       B({0x10, 0, 0, 0, 0x11, 'k', 0, 2, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"int64", util::I64{1LL << 40}, util::I64{1LL << 40},
       B({0x10, 0, 0, 0, 0x12, 'k', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
      {"int64 from a large native int", util::Int{1LL << 40}, util::I64{1LL << 40},
       B({0x10, 0, 0, 0, 0x12, 'k', 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
      {"int64 from a small I64", util::I64{3}, util::I64{3},
       B({0x10, 0, 0, 0, 0x12, 'k', 0, 3, 0, 0, 0, 0, 0, 0, 0, 0})},
      {"decimal128", dec1, dec1,
       B({0x18, 0, 0, 0, 0x13, 'k', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x30, 0})},
      {"min key", Value::Of<MinKey>(), Value::Of<MinKey>(), B({8, 0, 0, 0, 0xFF, 'k', 0, 0})},
      {"max key", Value::Of<MaxKey>(), Value::Of<MaxKey>(), B({8, 0, 0, 0, 0x7F, 'k', 0, 0})},
  };
}

TEST(CodecTest, GoldenVectors) {
  for (const Golden& g : Goldens()) {
    auto [bytes, err] = EncodeMap({{"k", g.encoded}});
    ASSERT_FALSE(err) << g.what << ": " << err.Text();
    EXPECT_EQ(bytes, g.bytes) << g.what;
    // Decodes the written vector and not the encoder's output, so a mistake made alike in both
    // directions cannot cancel out.
    auto [m, derr] = Decode(g.bytes);
    ASSERT_FALSE(derr) << g.what << ": " << derr.Text();
    ASSERT_EQ(m.size(), 1u) << g.what;
    EXPECT_EQ(m["k"], g.decoded) << g.what << ": got " << util::Sprintf("%#v", m["k"]);
    EXPECT_EQ(m["k"].TypeName(), g.decoded.TypeName()) << g.what;
  }
}

TEST(CodecTest, EmptyDocument) {
  // The smallest document is four length bytes and the closing zero; the length counts itself.
  EXPECT_EQ(Encode(Document{}).value, B({5, 0, 0, 0, 0}));
  auto [m, err] = Decode(B({5, 0, 0, 0, 0}));
  EXPECT_FALSE(err);
  EXPECT_TRUE(m.empty());
}

TEST(CodecTest, IntegerKindsOnDecode) {
  // A 32-bit integer becomes the native int, a 64-bit one int64, a double float64.
  Document d{{"i", util::I32{1}}, {"l", util::I64{1}}, {"d", 1.0}};
  auto [m, err] = Decode(Encode(d).value);
  ASSERT_FALSE(err);
  EXPECT_EQ(util::Sprintf("%T %T %T", m["i"], m["l"], m["d"]), "int int64 float64");
}

TEST(CodecTest, OrderedEncodingKeepsElementOrder) {
  // "locks" sorts before "serverStatus", so an encoder that sorted the names would fail here. The
  // length 0x2D is 4 + 18 + 8 + 14 + 1 = 45: the prefix, the three elements and the closing zero.
  Document cmd{{"serverStatus", 1}, {"locks", false}, {"recordStats", false}};
  auto [bytes, err] = Encode(cmd);
  ASSERT_FALSE(err);
  EXPECT_EQ(bytes, B({0x2D, 0,   0,   0,   0x10, 's', 'e', 'r',  'v', 'e', 'r', 'S', 't', 'a', 't',
                      'u',  's', 0,   1,   0,    0,   0,   0x08, 'l', 'o', 'c', 'k', 's', 0,   0,
                      0x08, 'r', 'e', 'c', 'o',  'r', 'd', 'S',  't', 'a', 't', 's', 0,   0,   0}));
  auto [back, derr] = DecodeOrdered(bytes);
  ASSERT_FALSE(derr);
  EXPECT_EQ(back, cmd);
}

TEST(CodecTest, RoundTrips) {
  Document nested{{"z", "last"}, {"a", util::List{Value(), 1, "two"}}};
  // Extremes and odd shapes, each of a kind that decoding gives back; an I32 would return as the
  // native int. Texts with a NUL inside get an explicit length, because a literal alone would end
  // at the NUL.
  const Value cases[] = {
      Value::Of<Document>(nested),
      Value::Of<Document>(Document{}),
      util::List{},
      util::List{util::List{util::List{}}},
      Value::Of<DateTime>(INT64_MAX),
      Value::Of<DateTime>(INT64_MIN),
      Value::Of<DateTime>(253402300799999),  // 9999-12-31T23:59:59.999Z
      Value::Of<Timestamp>(-1),
      Value::Of<Decimal128>(Decimal128::Parse("-1.23E-6000").value),
      Value::Of<Decimal128>(Decimal128::Parse("NaN").value),
      Value::Of<Binary>(0x80, std::string("\0\1\2", 3)),
      Value::Of<JavaScript>("f()", nested),
      util::I64{INT64_MIN},
      Value(INT32_MIN),
      Value(-0.0),
      Value(std::string("nul\0inside", 10)),
      Value(""),
  };
  for (const Value& v : cases) {
    Document d{{"v", v}};
    auto [bytes, err] = Encode(d);
    ASSERT_FALSE(err) << util::Sprintf("%#v", v) << ": " << err.Text();
    auto [back, derr] = DecodeOrdered(bytes);
    ASSERT_FALSE(derr) << util::Sprintf("%#v", v) << ": " << derr.Text();
    EXPECT_EQ(back, d) << util::Sprintf("%#v -> %#v", v, back.elems()[0].value);
  }
}

TEST(CodecTest, GenericDecodeGivesNestedMapsAndLastRepeatWins) {
  // A Document may hold "x" twice, but a map has one slot for each name, so the later 2 replaces
  // the 1.
  auto [bytes, err] = Encode(Document{{"storage", util::TextMap{{"engine", "wiredTiger"}}}, {"x", 1}, {"x", 2}});
  ASSERT_FALSE(err);
  auto [m, derr] = Decode(bytes);
  ASSERT_FALSE(derr);
  ASSERT_NE(m["storage"].AsTextMap(), nullptr);
  EXPECT_EQ((*m["storage"].AsTextMap())["engine"], Value("wiredTiger"));
  EXPECT_EQ(m["x"], Value(2));
}

// Documents nested `depth` levels deep: {"a": {"a": ... {}}}.
std::string Nested(int depth, char type = 0x03) {
  std::string doc = B({5, 0, 0, 0, 0});
  for (int i = 1; i < depth; ++i) {
    // Each wrapper adds 8 bytes: four of length, the type, 'a' with its NUL, and the closing zero.
    // Depth 2 is thus 13 bytes. Only three length bytes are filled in, which is enough below 16
    // MiB; depth 5000 takes 5 + 8 * 4999 = 39997.
    const std::uint32_t n = static_cast<std::uint32_t>(doc.size()) + 8;
    doc = B({static_cast<int>(n & 0xFF), static_cast<int>(n >> 8 & 0xFF), static_cast<int>(n >> 16 & 0xFF), 0, type,
             'a', 0}) +
          doc + B({0});
  }
  return doc;
}

TEST(CodecTest, NestingLimit) {
  // The limit is inclusive: kMaxNesting levels decode and one more fails, for documents (0x03) and
  // arrays (0x04) alike.
  EXPECT_FALSE(Decode(Nested(kMaxNesting)).err);
  EXPECT_TRUE(Decode(Nested(kMaxNesting + 1)).err);
  EXPECT_TRUE(Decode(Nested(kMaxNesting + 1, 0x04)).err);
  EXPECT_TRUE(Decode(Nested(5000)).err);  // refused before any deep recursion
}

TEST(CodecTest, MalformedInputsAreErrors) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // In "string length into terminator" the length 3 covers 'a', its NUL and the document's closing
  // zero, so a check for a final zero alone would let it pass; the length must also leave that
  // last byte to the document. In "code with scope length mismatch" the element claims 16 bytes,
  // while its parts make 4 + 4 + 2 + 5 = 15.
  const Case cases[] = {
      {"empty input", ""},
      {"four bytes", B({5, 0, 0, 0})},
      {"length below 5", B({4, 0, 0, 0, 0})},
      {"negative length", B({0xFF, 0xFF, 0xFF, 0xFF, 0})},
      {"length beyond input", B({6, 0, 0, 0, 0})},
      {"trailing bytes", B({5, 0, 0, 0, 0, 0})},
      {"no terminator", B({5, 0, 0, 0, 1})},
      {"unknown type", B({8, 0, 0, 0, 0x14, 'k', 0, 0})},
      {"unterminated name", B({7, 0, 0, 0, 0x0A, 'k', 0})},
      {"name runs into terminator", B({6, 0, 0, 0, 0x0A, 0})},
      {"truncated double", B({0x0C, 0, 0, 0, 0x01, 'k', 0, 0, 0, 0, 0, 0})},
      {"string length 0", B({0x0C, 0, 0, 0, 0x02, 'k', 0, 0, 0, 0, 0, 0})},
      {"negative string length", B({0x0D, 0, 0, 0, 0x02, 'k', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {"huge string length", B({0x0D, 0, 0, 0, 0x02, 'k', 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0})},
      {"string length into terminator", B({0x0E, 0, 0, 0, 0x02, 'k', 0, 3, 0, 0, 0, 'a', 0, 0})},
      {"string without NUL", B({0x0E, 0, 0, 0, 0x02, 'k', 0, 2, 0, 0, 0, 'a', 'b', 0})},
      {"bool 2", B({9, 0, 0, 0, 0x08, 'k', 0, 2, 0})},
      {"embedded length beyond parent", B({0x0D, 0, 0, 0, 0x03, 'k', 0, 0x20, 0, 0, 0, 0, 0})},
      {"embedded without terminator", B({0x0D, 0, 0, 0, 0x03, 'k', 0, 5, 0, 0, 0, 1, 0})},
      {"negative binary length", B({0x0D, 0, 0, 0, 0x05, 'k', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
      {"binary length beyond", B({0x0D, 0, 0, 0, 0x05, 'k', 0, 9, 0, 0, 0, 0, 0})},
      {"old binary inner mismatch", B({0x13, 0, 0, 0, 0x05, 'k', 0, 6, 0, 0, 0, 2, 9, 0, 0, 0, 'a', 'b', 0})},
      {"old binary too short", B({0x0F, 0, 0, 0, 0x05, 'k', 0, 2, 0, 0, 0, 2, 'a', 'b', 0})},
      {"truncated object id", B({0x0C, 0, 0, 0, 0x07, 'k', 0, 1, 2, 3, 4, 0})},
      {"unterminated regex options", B({0x0B, 0, 0, 0, 0x0B, 'k', 0, 'a', 0, 'i', 0})},
      {"code with scope too small", B({0x0C, 0, 0, 0, 0x0F, 'k', 0, 4, 0, 0, 0, 0})},
      {"code with scope length mismatch",
       B({0x18, 0, 0, 0, 0x0F, 'k', 0, 0x10, 0, 0, 0, 2, 0, 0, 0, 'f', 0, 5, 0, 0, 0, 0, 0, 0})},
      {"code with scope bad string",
       B({0x17, 0, 0, 0, 0x0F, 'k', 0, 0x0F, 0, 0, 0, 9, 0, 0, 0, 'f', 0, 5, 0, 0, 0, 0, 0})},
      {"truncated decimal", B({0x10, 0, 0, 0, 0x13, 'k', 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Decode(c.bytes).err) << c.what;
    EXPECT_TRUE(DecodeOrdered(c.bytes).err) << c.what;
  }
}

TEST(CodecTest, ErrorTextNamesTheFault) {
  auto [m, err] = Decode(B({8, 0, 0, 0, 0x14, 'k', 0, 0}));
  EXPECT_EQ(err.Text(), "invalid binary document: unknown element type 0x14 (element \"k\")");
}

// A document holding every element type; every damaged copy must decode or fail cleanly.
std::string Rich() {
  std::string all = B({0});
  Document d;
  int i = 0;
  // Numbered names keep the elements apart, so that a map decode does not fold them into one.
  for (const Golden& g : Goldens()) d.Append("e" + std::to_string(i++), g.encoded);
  // Repeats the same elements one level down, so damage also lands inside an embedded document and
  // on its length.
  d.Append("nested", Value::Of<Document>(d));
  return Encode(d).value;
}

TEST(CodecTest, TruncatedAndCorruptedCopiesNeverCrash) {
  const std::string rich = Rich();
  ASSERT_FALSE(Decode(rich).err);
  for (size_t n = 0; n < rich.size(); ++n) {
    std::string cut = rich.substr(0, n);
    EXPECT_TRUE(Decode(cut).err) << "prefix " << n;
    // Five bytes are the least a document can have, and they keep cut[n - 1] clear of the length
    // bytes.
    if (n >= 5) {  // re-frame the prefix so the damage is inside
      // Writes n low byte first, for example 300 as 0x2C, 0x01, with the upper two bytes zero;
      // this fits while n stays below 65536. The two decodes below are not asserted, because a
      // re-framed prefix can be valid: n = 5 gives the empty document.
      cut[0] = static_cast<char>(n & 0xFF);
      cut[1] = static_cast<char>(n >> 8 & 0xFF);
      cut[2] = cut[3] = 0;
      cut[n - 1] = 0;
      (void)Decode(cut);
      (void)DecodeOrdered(cut);
    }
  }
  // Each byte in turn takes five values. In the top byte of a length, 0x7F makes it huge and 0x80
  // makes it negative. Some copies stay valid, as when a zero is written over a zero, so here too
  // only a normal return counts.
  for (size_t pos = 0; pos < rich.size(); ++pos) {
    for (int x : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      std::string bad = rich;
      bad[pos] = static_cast<char>(x);
      (void)Decode(bad);
      (void)DecodeOrdered(bad);
    }
  }
}

// Every name and text must be UTF-8 both ways: a stray byte, an encoded surrogate, an
// overlong form or a value beyond U+10FFFF is refused wherever it stands.
TEST(CodecTest, NamesAndTextsMustBeUtf8) {
  // In order: a byte UTF-8 never uses, the surrogate U+D800, '/' in overlong three-byte and
  // four-byte forms, U+110000, '/' in an overlong two-byte form, and a three-byte sequence cut
  // after its second byte.
  const std::string bad[] = {"\xFF",     "\xED\xA0\x80", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "\xF4\x90\x80\x80",
                             "\xC0\xAF", "a\xE2\x82"};
  // Each place a text can stand, holding t.
  const std::vector<std::pair<const char*, Document (*)(const std::string&)>> places = {
      {"name",
       [](const std::string& t) {
         return Document{{t, 1}};
       }},
      {"string",
       [](const std::string& t) {
         return Document{{"k", t}};
       }},
      {"nested string",
       [](const std::string& t) {
         return Document{{"k", Value::Of<Document>(Document{{"s", t}})}};
       }},
      {"symbol",
       [](const std::string& t) {
         return Document{{"k", Value::Of<Symbol>(t)}};
       }},
      {"code",
       [](const std::string& t) {
         return Document{{"k", Value::Of<JavaScript>(t)}};
       }},
      {"scoped code",
       [](const std::string& t) {
         return Document{{"k", Value::Of<JavaScript>(t, Document{})}};
       }},
      {"regex",
       [](const std::string& t) {
         return Document{{"k", Value::Of<Regex>(t, "i")}};
       }},
      {"regex options",
       [](const std::string& t) {
         return Document{{"k", Value::Of<Regex>("a", t)}};
       }},
      {"pointer",
       [](const std::string& t) {
         return Document{{"k", Value::Of<DbPointer>(t, Oid())}};
       }},
  };
  for (const auto& [place, make] : places) {
    for (const std::string& t : bad) {
      const std::string what = std::string(place) + " " + util::Quote(t);
      auto [bytes, enc_err] = Encode(make(t));
      ASSERT_TRUE(enc_err) << what;
      EXPECT_NE(enc_err.Text().find("not valid UTF-8"), std::string::npos) << enc_err.Text();

      // The same document with the bad bytes put in after encoding.
      const std::string stand_in(t.size(), 'Z');
      // The encoder refuses bad text, so the damaged document starts from a run of Z of the same
      // size. Equal size keeps the lengths around the text right, which leaves the text as the
      // only fault.
      auto [good, err] = Encode(make(stand_in));
      ASSERT_FALSE(err) << what << ": " << err.Text();
      // The first match is the text itself, even for a single Z: these documents are far shorter
      // than 90 bytes, and their fixed names and type codes hold no 'Z' (90).
      good.replace(good.find(stand_in), t.size(), t);
      EXPECT_NE(Decode(good).err.Text().find("not valid UTF-8"), std::string::npos) << what;
      EXPECT_TRUE(DecodeOrdered(good).err) << what;
    }
    // Has sequences of two, three and four bytes and ends with U+10FFFF, the last code point
    // before the refused U+110000.
    const std::string fine = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E \xF4\x8F\xBF\xBF";
    auto [bytes, err] = Encode(make(fine));
    ASSERT_FALSE(err) << place << ": " << err.Text();
    auto [back, dec_err] = DecodeOrdered(bytes);
    EXPECT_FALSE(dec_err) << place << ": " << dec_err.Text();
  }
}

// A value the codec has no element type for. Its kind is kStruct, the same as DateTime reports, so
// the encoder cannot decide by kind alone.
class Opaque : public util::Object {
 public:
  util::Kind kind() const override { return util::Kind::kStruct; }
  std::string TypeName() const override { return "test.Opaque"; }
  std::string String() const override { return "opaque"; }
  bool Equals(const util::Object& o) const override { return this == &o; }
};

TEST(CodecTest, EncodeErrors) {
  // A name ends at its first NUL, so "a\0b" would read back as "a" with stray bytes behind it.
  EXPECT_TRUE(Encode(Document{{std::string("a\0b", 3), 1}}).err);
  EXPECT_TRUE(Encode(Document{{"u", util::U64{UINT64_MAX}}}).err);
  EXPECT_TRUE(Encode(Document{{"r", Value::Of<Regex>(std::string("a\0", 2), "")}}).err);
  EXPECT_EQ(Encode(Document{{"o", Value::Of<Opaque>()}}).err.Text(),
            "cannot encode \"o\": unsupported value of type test.Opaque");
  util::AnyMap any;
  any[Value(1)] = 1;
  EXPECT_TRUE(Encode(Document{{"m", any}}).err);

  // A shared list that holds itself stops at the nesting limit.
  auto self = std::make_shared<util::List>();
  // The list now owns itself, so encoding it would never end without the limit.
  self->push_back(Value(self));
  EXPECT_TRUE(Encode(Document{{"l", Value(self)}}).err);
  self->clear();  // break the cycle
}

TEST(CodecTest, EncodesUnsignedAndTextKeyedAnyMap) {
  util::AnyMap any;
  any[Value("b")] = util::U32{7};
  // INT64_MAX is the largest unsigned value an int64 element can hold; EncodeErrors covers one
  // beyond it.
  any[Value("c")] = util::U64{INT64_MAX};
  auto [bytes, err] = Encode(Document{{"m", any}});
  ASSERT_FALSE(err);
  auto [m, derr] = Decode(bytes);
  ASSERT_FALSE(derr);
  EXPECT_EQ((*m["m"].AsTextMap())["b"], Value(util::I64{7}));
  EXPECT_EQ((*m["m"].AsTextMap())["c"], Value(util::I64{INT64_MAX}));
}

}  // namespace codec_test
}  // namespace orvo::kesh
