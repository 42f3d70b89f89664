/*
 * Checks Time through its text forms: the zero time, round trips through Parse and Rfc3339, texts
 * that Parse must refuse, and a Time as a field of a JSON record. The expected values are
 * literals, so a mistake shared by parsing and printing still shows up in the seconds.
 */
#include "state/rfc3339_time.h"

#include <gtest/gtest.h>

#include <string>

#include "util/base/format.h"
#include "util/base/record.h"

namespace orvo::state {
namespace rfc3339_time_test {

TEST(TimeTest, ZeroTimeIsYearOne) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Rfc3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(util::Sprintf("%v", zero), "0001-01-01 00:00:00 +0000 UTC");
  auto [parsed, err] = Time::Parse("0001-01-01T00:00:00Z");
  ASSERT_FALSE(err);
  EXPECT_TRUE(parsed.IsZero());
}

// The expected seconds are UTC: a +02:00 text lies 7200 seconds before the same clock time in UTC,
// and -01:30 lies 5400 after it. The nanoseconds count forward even before the epoch.
TEST(TimeTest, RoundTripsKeepTheZoneAndOnlyNeededDigits) {
  struct Case {
    std::string in, out;
    std::int64_t unix_seconds;
    std::int32_t nanos;
  };
  const Case kCases[] = {
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0, 0},
      {"2017-03-04T05:06:07.250000000Z", "2017-03-04T05:06:07.25Z", 1488603967, 250000000},
      {"2017-03-04T05:06:07.000000001+02:00", "2017-03-04T05:06:07.000000001+02:00", 1488603967 - 7200, 1},
      {"1969-12-31T23:59:59.5-01:30", "1969-12-31T23:59:59.5-01:30", -1 + 5400, 500000000},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z", 951825600, 0},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", 253402300799, 999999999},
  };
  for (const Case& c : kCases) {
    auto [t, err] = Time::Parse(c.in);
    ASSERT_FALSE(err) << c.in;
    EXPECT_EQ(t.Rfc3339(), c.out);
    EXPECT_EQ(t.UnixSeconds(), c.unix_seconds) << c.in;
    EXPECT_EQ(t.Nanos(), c.nanos) << c.in;
  }
}

// Apart from the empty and cut-off texts, each entry breaks one rule, such as February 29 in a
// common year, ten fractional digits or an offset without its colon.
TEST(TimeTest, MalformedTextIsRefused) {
  for (const char* text :
       {"", "2017-03-04", "2017-03-04T05:06:07", "2017-03-04 05:06:07Z", "2017-13-01T00:00:00Z", "2017-02-29T00:00:00Z",
        "2017-03-04T24:00:00Z", "2017-03-04T05:06:60Z", "2017-03-04T05:06:07.Z", "2017-03-04T05:06:07.1234567891Z",
        "2017-03-04T05:06:07+0200", "2017-03-04T05:06:07Zjunk", "2017-03-04T05:06:07z"}) {
    EXPECT_TRUE(Time::Parse(text).err) << text;
  }
}

// A minimal record that takes the field through DvtFromValue and DvtAppendJson.
struct Stamped {
  Time At;
};
DVT_RECORD(Stamped, "state.Stamped", DVT_FIELD(At, "at", 0))

TEST(TimeTest, RecordFieldsDecodeAndEncode) {
  auto [missing, missing_err] = util::DecodeJson<Stamped>("{}");
  ASSERT_FALSE(missing_err);
  EXPECT_TRUE(missing.At.IsZero());
  auto [s, err] = util::DecodeJson<Stamped>(R"({"at": "2016-01-02T03:04:05.1Z"})");
  ASSERT_FALSE(err);
  EXPECT_EQ(util::EncodeJson(s).value, R"({"at":"2016-01-02T03:04:05.1Z"})");
  EXPECT_TRUE(util::DecodeJson<Stamped>(R"({"at": 12})").err);
}

}  // namespace rfc3339_time_test
}  // namespace orvo::state
