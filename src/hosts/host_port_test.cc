/*
 * Checks how an address splits at its first colon, how it is built and ordered, and how it behaves
 * inside a util::Value. The split and the build take the text as it stands, so odd input gives odd
 * parts instead of an error, and only Port can fail.
 */
#include "hosts/host_port.h"

#include <gtest/gtest.h>

#include "util/base/format.h"

namespace orvo::hosts {
namespace host_port_test {

// The first colon decides: "::1:27017" starts with one, so its host is empty and its port text is
// ":1:27017". "alpha:5:6" keeps "5:6" as port text, which is no number. Signs are accepted, so
// "+7" reads as 7.
TEST(HostPortTest, PartsOfTheText) {
  struct Case {
    const char* text;
    const char* host;
    const char* port_str;
    std::int64_t port;
    bool port_fails;
  };
  // clang-format off
  const Case kCases[] = {
      {"alpha:5",                    "alpha", "5",                    5,  false},
      {"alpha:",                     "alpha", "",                     0,  true},
      {"alpha",                      "alpha", "alpha",                0,  true},
      {"alpha:5:6",                  "alpha", "5:6",                  0,  true},
      {"::1:27017",                  "",      ":1:27017",             0,  true},
      {"alpha:+7",                   "alpha", "+7",                   7,  false},
      {"alpha:-1",                   "alpha", "-1",                   -1, false},
      {"alpha:99999999999999999999", "alpha", "99999999999999999999", 0,  true},
  };
  // clang-format on
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const HostPort hp(c.text);
    EXPECT_EQ(hp.Host(), c.host);
    EXPECT_EQ(hp.PortStr(), c.port_str);
    auto [port, err] = hp.Port();
    EXPECT_EQ(static_cast<bool>(err), c.port_fails) << err.String();
    // The port column of rows that fail is not compared.
    if (!c.port_fails) {
      EXPECT_EQ(port, c.port);
    }
  }
  EXPECT_EQ(HostPort("alpha:x").Port().err.Text(), "ParseInt: parsing \"x\": invalid syntax");
  EXPECT_EQ(HostPort("alpha:99999999999999999999").Port().err.Text(),
            "ParseInt: parsing \"99999999999999999999\": value out of range");
}

TEST(HostPortTest, BuildKeepsBothPartsAsGiven) {
  EXPECT_EQ(BuildHostPort("alpha", 5).text(), "alpha:5");
  EXPECT_EQ(BuildHostPort("alpha", -1).text(), "alpha:-1");
  // Capitals and the trailing space survive, as the host is not normalised.
  EXPECT_EQ(BuildHostPort("Db1.Example ", 27017).text(), "Db1.Example :27017");
}

TEST(HostPortTest, OrderIsByteWise) {
  // "a:10" and "a:2" first differ at their third byte, where '1' is below '2', so 10 sorts ahead
  // of 2.
  const HostPort a10("a:10"), a2("a:2"), a("a"), a10b("a:10");
  EXPECT_TRUE(a10.LessThan(a2));
  EXPECT_FALSE(a2.LessThan(a10));
  EXPECT_TRUE(a.LessThan(a10));  // a proper prefix sorts first
  EXPECT_TRUE(a10.Equal(a10b));
  EXPECT_FALSE(a10.LessThan(a10b));
  EXPECT_TRUE(a10.LessThanOrEqualTo(a10b));
  EXPECT_FALSE(a2.LessThanOrEqualTo(a10));
  EXPECT_TRUE(HostPort("a:\x7f").LessThan(HostPort("a:\xc3\xa9")));  // bytes compare unsigned
}

TEST(HostPortTest, InAValueItIsANamedKindNotText) {
  const util::Value v = BuildHostPort("alpha", 5).ToValue();
  EXPECT_EQ(v.AsString(), nullptr);
  ASSERT_NE(v.As<HostPort>(), nullptr);
  EXPECT_EQ(v.As<HostPort>()->Port().value, 5);
  EXPECT_EQ(v.kind(), util::Kind::kString);
  // Same kind and same characters, yet unequal, because one side is an object and the other plain
  // text. Two separate HostPort objects with one text are equal.
  EXPECT_NE(v, util::Value("alpha:5"));
  EXPECT_EQ(v, HostPort("alpha:5").ToValue());
  EXPECT_EQ(util::Sprintf("%v %T", v, v), "alpha:5 hosts.HostPort");
  EXPECT_EQ(util::Sprintf("%v", BuildHostPort("b", 1)), "b:1");
}

}  // namespace host_port_test
}  // namespace orvo::hosts
