/*
 * Decodes pairs of roles from JSON and checks EquivalentRole on them, then the text forms of a
 * role and of the reference to it. Going through JSON also exercises the record's field names,
 * such as "role" for Name, and lets a case leave out keys.
 */
#include "config/authconfig/role.h"

#include <gtest/gtest.h>

namespace orvo::config::authconfig {
namespace role_test {

// A decoding error marks the test as failed but does not stop it, so later checks run on whatever
// was decoded.
Role Decode(const std::string& json) {
  auto [role, err] = util::DecodeJson<Role>(json);
  EXPECT_FALSE(err) << err.Text();
  return role;
}

TEST(RoleTest, Equivalence) {
  struct Case {
    const char *a, *b;
    bool equivalent;
  };
  // The resource rows pin how loosely resources are read: a cluster entry of false, a cluster
  // entry of "true" as text and an absent resource all equal the empty resource, and an empty
  // collection equals an absent one.
  const Case kCases[] = {
      {R"({"role":"r","db":"d","privileges":[{"resource":{"db":"x"},"actions":["find","insert"]},{"resource":{"cluster":true},"actions":["a"]}],"roles":[{"role":"i","db":"d"},{"role":"j","db":"d"}]})",
       R"({"role":"r","db":"d","privileges":[{"resource":{"cluster":true},"actions":["a"]},{"resource":{"db":"x"},"actions":["insert","find"]}],"roles":[{"role":"j","db":"d"},{"role":"i","db":"d"}]})",
       true},
      {R"({"role":"r","db":"d","privileges":[{"resource":{"db":"x"},"actions":["a"]},{"resource":{"db":"x"},"actions":["a"]}]})",
       R"({"role":"r","db":"d","privileges":[{"resource":{"db":"x"},"actions":["a"]}]})", true},
      {R"({"role":"r","db":"d","privileges":[{"resource":{"db":"x"},"actions":["a","a"]}]})",
       R"({"role":"r","db":"d","privileges":[{"resource":{"db":"x"},"actions":["a"]}]})", false},
      {R"({"role":"r","db":"d"})", R"({"role":"R","db":"d"})", false},
      {R"({"role":"r","db":"d"})", R"({"role":"r","db":"D"})", false},
      {R"({"role":"r","db":"d"})", R"({"role":"r","db":"d"})", true},
      {R"({"role":"r","db":"d","privileges":[{"resource":{"cluster":true},"actions":[]}]})",
       R"({"role":"r","db":"d","privileges":[{"resource":{},"actions":[]}]})", false},
      {R"({"role":"r","db":"d","privileges":[{"resource":{"cluster":false},"actions":[]}]})",
       R"({"role":"r","db":"d","privileges":[{"resource":{},"actions":[]}]})", true},
      {R"({"role":"r","db":"d","privileges":[{"resource":{"cluster":"true"},"actions":[]}]})",
       R"({"role":"r","db":"d","privileges":[{"resource":{},"actions":[]}]})", true},
      {R"({"role":"r","db":"d","privileges":[{"resource":{"db":1},"actions":[]}]})",
       R"({"role":"r","db":"d","privileges":[{"resource":{"db":"1","collection":""},"actions":[]}]})", true},
      {R"({"role":"r","db":"d","privileges":[{"actions":["a"]}]})",
       R"({"role":"r","db":"d","privileges":[{"resource":{},"actions":["a"]}]})", true},
      {R"({"role":"r","db":"d","roles":[{"role":"i","db":"d"}]})", R"({"role":"r","db":"d"})", false},
  };
  for (const Case& c : kCases) {
    const Role a = Decode(c.a), b = Decode(c.b);
    // Both orders are tried because the inclusions can fail separately. In the last row the empty
    // role list is included in the other, but not the reverse.
    EXPECT_EQ(a.EquivalentRole(b), c.equivalent) << c.a << "\n" << c.b;
    EXPECT_EQ(b.EquivalentRole(a), c.equivalent) << c.b << "\n" << c.a;
  }
}

TEST(RoleTest, Texts) {
  const Role r = Decode(R"({"role":"reader","db":"sales"})");
  EXPECT_EQ(r.String(), "reader@sales");
  // The reference carries the role's own name and database, so both print alike.
  EXPECT_EQ(r.IndirectRole().String(), "reader@sales");
}

}  // namespace role_test
}  // namespace orvo::config::authconfig
