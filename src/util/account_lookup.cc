#include "util/account_lookup.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <utility>

namespace orvo::util {
namespace {

// Runs a reentrant look-up (getpwuid_r and its kin) with a buffer that doubles while the
// entry does not fit, up to kMaxAccountEntryBytes; the look-up's code (ERANGE beyond).
template <class Lookup>
int WithGrowingBuffer(Lookup lookup) {
  std::vector<char> buf(4096);
  for (;;) {
    const int rc = lookup(buf.data(), buf.size());
    if (rc != ERANGE || buf.size() >= kMaxAccountEntryBytes) return rc;
    buf.resize(buf.size() * 2);
  }
}

AccountRecord RecordOf(const passwd& pw) {
  return {pw.pw_name ? pw.pw_name : "", pw.pw_uid, pw.pw_gid, pw.pw_gecos ? pw.pw_gecos : "",
          pw.pw_dir ? pw.pw_dir : ""};
}

GroupRecord RecordOf(const group& gr) {
  GroupRecord record{gr.gr_name ? gr.gr_name : "", gr.gr_gid, {}};
  for (char** member = gr.gr_mem; member && *member; ++member) record.members.emplace_back(*member);
  return record;
}

// One entry by its key: `call` is the look-up with the key bound, `op` and `key` name it in
// the error. The entry is copied out before its buffer goes.
template <class Entry, class Call>
auto FindEntry(const char* op, const std::string& key, Call call) {
  using Record = decltype(RecordOf(std::declval<const Entry&>()));
  std::optional<Record> record;
  const int rc = WithGrowingBuffer([&](char* buf, std::size_t size) {
    Entry entry{};
    Entry* found = nullptr;
    const int r = call(&entry, buf, size, &found);
    if (r == 0 && found != nullptr) record = RecordOf(*found);
    return r;
  });
  if (rc != 0) return Result<std::optional<Record>>{std::nullopt, OsErr(op, key, rc)};
  return Result<std::optional<Record>>{std::move(record), nullptr};
}

}  // namespace

Result<std::optional<AccountRecord>> AccountById(uid_t uid) {
  return FindEntry<passwd>("getpwuid_r", std::to_string(uid),
                           [uid](passwd* pw, char* buf, std::size_t size, passwd** found) {
                             return ::getpwuid_r(uid, pw, buf, size, found);
                           });
}

Result<std::optional<AccountRecord>> AccountNamed(const std::string& name) {
  return FindEntry<passwd>("getpwnam_r", name, [&name](passwd* pw, char* buf, std::size_t size, passwd** found) {
    return ::getpwnam_r(name.c_str(), pw, buf, size, found);
  });
}

Result<std::optional<GroupRecord>> GroupById(gid_t gid) {
  return FindEntry<group>(
      "getgrgid_r", std::to_string(gid),
      [gid](group* gr, char* buf, std::size_t size, group** found) { return ::getgrgid_r(gid, gr, buf, size, found); });
}

Result<std::optional<GroupRecord>> GroupNamed(const std::string& name) {
  return FindEntry<group>("getgrnam_r", name, [&name](group* gr, char* buf, std::size_t size, group** found) {
    return ::getgrnam_r(name.c_str(), gr, buf, size, found);
  });
}

Result<std::vector<AccountRecord>> AllAccounts() {
  std::vector<AccountRecord> accounts;
  ::setpwent();
  int rc = 0;
  for (;;) {
    bool more = false;
    // getpwent_r keeps its position when the buffer is too small: the retry reads the same entry.
    rc = WithGrowingBuffer([&](char* buf, std::size_t size) {
      passwd pw{};
      passwd* found = nullptr;
      const int r = ::getpwent_r(&pw, buf, size, &found);
      if (r == 0 && found != nullptr) {
        accounts.push_back(RecordOf(*found));
        more = true;
      }
      return r;
    });
    if (rc != 0 || !more) break;
  }
  ::endpwent();
  // ENOENT: the end of the database.
  if (rc != 0 && rc != ENOENT) return {{}, OsErr("getpwent_r", "the accounts", rc)};
  return {std::move(accounts), nullptr};
}

}  // namespace orvo::util
