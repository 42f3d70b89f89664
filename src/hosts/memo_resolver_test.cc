/*
 * Puts a counting resolver behind MemoResolver and asks for one known and one unknown name in
 * three rounds; the answers must stay the same while the counter stays at one per name.
 */
#include "hosts/memo_resolver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orvo::hosts {
namespace memo_resolver_test {

// Knows one name; counts the questions per name.
class CountingResolver : public Resolver {
 public:
  util::Result<std::vector<std::string>> LookupHost(const std::string& host) override {
    ++asked[host];
    if (host == "db1.example.com") return {{"10.0.0.1", "10.0.0.2"}, nullptr};
    return {{}, util::NewError("lookup " + host + ": no such host")};
  }
  std::map<std::string, int> asked;
};

TEST(MemoResolver, EachNameAskedOnceAndEveryAnswerRepeated) {
  CountingResolver system;
  MemoResolver memo(system);
  for (int round = 0; round < 3; ++round) {
    auto [known, known_err] = memo.LookupHost("db1.example.com");
    EXPECT_FALSE(known_err);
    EXPECT_EQ(known, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    auto [unknown, unknown_err] = memo.LookupHost("nowhere.example.com");
    ASSERT_TRUE(unknown_err);
    EXPECT_EQ(unknown_err.Text(), "lookup nowhere.example.com: no such host");
    EXPECT_TRUE(unknown.empty());
  }
  // Six questions reached the memo and two went through; a 3 for nowhere.example.com would mean
  // that failures are not remembered.
  EXPECT_EQ(system.asked, (std::map<std::string, int>{{"db1.example.com", 1}, {"nowhere.example.com", 1}}));
}

}  // namespace memo_resolver_test
}  // namespace orvo::hosts
