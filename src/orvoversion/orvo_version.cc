/*
 * Parses server version names, orders versions and sorts them into five families. A name is
 * scanned into three numbers, which choose the family; the family then decides where the
 * enterprise mark is looked for, the git version or the module list. Ordering and family tests
 * lean on each other: families are found by comparing with requirement versions whose patch is -1,
 * and that comparison returns before it would ask about enterprise, which is what keeps the two
 * from recursing endlessly. The compiled pattern is shared state, set once at start-up and only
 * read later.
 */
#include "orvoversion/orvo_version.h"

#include <re2/re2.h>

#include <limits>
#include <mutex>
#include <string_view>

#include "util/base/format.h"
#include "util/list_helpers.h"

namespace orvo::orvoversion {
namespace {

// RE2's "." does not match a newline by default, so the word has to be on the same line as
// "modules:".
constexpr char kEnterprisePattern[] = R"(modules:.*\benterprise\b)";

// Written once by InitOrvoVersion before any task starts; immortal.
const re2::RE2* enterprise_pattern = nullptr;

// A newline is not a blank here, so a name that starts with one is rejected.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One "%d" of a scanf-style scan: blanks, an optional sign, decimal digits within 64 bits.
util::Error ScanInt(std::string_view text, std::size_t* pos, std::int64_t* out) {
  // Works on a copy of the position, so a failed scan leaves both *pos and *out untouched.
  std::size_t i = *pos;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i == text.size()) return util::NewError("unexpected EOF");
  const bool negative = text[i] == '-';
  if (text[i] == '+' || text[i] == '-') ++i;
  const std::size_t digits_start = i;
  // The negative range reaches one further: 2^63 is allowed after '-', but only 2^63 - 1
  // otherwise.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so the magnitude cannot wrap. At 922337203685477580 a next digit
    // 7 still fits a positive number, while 8 lowers the quotient to ...579 and is refused.
    if (magnitude > (limit - digit) / 10) {
      return util::NewError(util::Sprintf("integer overflow on token %v", text.substr(*pos, i + 1 - *pos)));
    }
    magnitude = magnitude * 10 + digit;
  }
  // Catches a lone sign as well as a non-digit, as in "-.2.8" or "3.2.x".
  if (i == digits_start) return util::NewError("expected integer");
  *out = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
  *pos = i;
  return nullptr;
}

// Skips no blanks, unlike the number scan, so "3. 2.8" parses but "3 .2.8" fails.
util::Error ScanDot(std::string_view text, std::size_t* pos) {
  if (*pos == text.size()) return util::NewError("unexpected EOF");
  if (text[*pos] != '.') return util::NewError("input does not match format");
  ++*pos;
  return nullptr;
}

bool IsReleaseCandidate(const std::string& name) { return name.find("-rc") != std::string::npos; }

// The patch of -1 makes a comparison stop after major and minor, so release candidates of the
// first patch meet the requirement too.
OrvoVersion Requirement(std::int64_t major, std::int64_t minor) {
  OrvoVersion v;
  v.Major = major;
  v.Minor = minor;
  v.Patch = -1;
  return v;
}

}  // namespace

std::string OrvoVersionKey::String() const {
  return util::Sprintf("ovk(%v,%v,%v)", TrueName, GitVersion, util::PrintableSlice(Modules));
}

util::Result<std::shared_ptr<OrvoVersion>> NewOrvoVersion(const std::string& name, const std::string& git_version,
                                                          const std::vector<std::string>& modules) {
  std::int64_t numbers[3];
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    util::Error err = i == 0 ? nullptr : ScanDot(name, &pos);
    if (!err) err = ScanInt(name, &pos, &numbers[i]);
    if (err) return {nullptr, err};
  }
  auto v = std::make_shared<OrvoVersion>();
  v->TrueName = name;
  v->GitVersion = git_version;
  v->Modules = modules;
  v->Major = numbers[0];
  v->Minor = numbers[1];
  v->Patch = numbers[2];
  // On a broken invariant the caller gets both the version and the error, unlike a scan failure,
  // which gives null.
  util::Error err = v->CheckInvariant();
  return {std::move(v), err};
}

// As names are left out, 3.2.0 and 3.2.0-rc1 with the same git version and modules are equal here,
// although MeetsRequirements ranks them.
bool EqualVersions(const OrvoVersion& a, const OrvoVersion& b, const util::DvtContext* ctx) {
  return a.GitVersion == b.GitVersion && util::SliceUnorderedEqual(a.Modules, b.Modules, ctx) && a.Major == b.Major &&
         a.Minor == b.Minor && a.Patch == b.Patch;
}

const OrvoVersion& V24() {
  static const OrvoVersion& v = *new OrvoVersion(Requirement(2, 4));
  return v;
}
const OrvoVersion& V26() {
  static const OrvoVersion& v = *new OrvoVersion(Requirement(2, 6));
  return v;
}
const OrvoVersion& V27() {
  static const OrvoVersion& v = *new OrvoVersion(Requirement(2, 7));
  return v;
}
const OrvoVersion& V30() {
  static const OrvoVersion& v = *new OrvoVersion(Requirement(3, 0));
  return v;
}
const OrvoVersion& V31() {
  static const OrvoVersion& v = *new OrvoVersion(Requirement(3, 1));
  return v;
}
const OrvoVersion& V33() {
  static const OrvoVersion& v = *new OrvoVersion(Requirement(3, 3));
  return v;
}

util::Error InitOrvoVersion() {
  static std::once_flag once;
  // Keeps the first outcome for later calls, which skip the once-block and return this value.
  static util::Error& outcome = *new util::Error;
  std::call_once(once, [] {
    re2::RE2::Options options;
    // RE2 would otherwise log a bad pattern itself; the failure is reported through the returned
    // error instead.
    options.set_log_errors(false);
    auto* pattern = new re2::RE2(kEnterprisePattern, options);
    if (!pattern->ok()) {
      outcome = util::NewError(util::Sprintf("Failed to compile pattern %v: %v", kEnterprisePattern, pattern->error()));
      delete pattern;
      return;
    }
    enterprise_pattern = pattern;
    // Build the statics now, before any task can race on their first use.
    for (const OrvoVersion* v : {&V24(), &V26(), &V27(), &V30(), &V31(), &V33()}) (void)v;
  });
  return outcome;
}

// The first difference decides, so later criteria matter only on a tie: 3.2.9 meets 3.2.8-rc0 on
// the patch alone.
bool OrvoVersion::MeetsRequirements(const OrvoVersion& required) const {
  if (required.Major != Major) return required.Major < Major;
  if (required.Minor != Minor) return required.Minor < Minor;
  // Must stay ahead of the enterprise check below: IsEnterprise works out the family through this
  // method with patch -1 requirements, and would otherwise call itself without end.
  if (required.Patch == -1) return true;
  if (required.Patch != Patch) return required.Patch < Patch;
  const bool required_rc = IsReleaseCandidate(required.TrueName);
  const bool this_rc = IsReleaseCandidate(TrueName);
  // With equal numbers a final release outranks its candidates: 3.2.0 meets 3.2.0-rc2, but not the
  // reverse.
  if (required_rc != this_rc) return required_rc;
  // Plain byte order, on purpose: rc10 sorts before rc9.
  if (const int c = required.TrueName.compare(TrueName); c != 0) return c < 0;
  // Reached only with identical numbers and names; the one failing case is a community build
  // measured against an enterprise one.
  return !(required.IsEnterprise() && !IsEnterprise());
}

Spectrum OrvoVersion::VersionSpectrum() const {
  return Spectrum{!MeetsRequirements(V26()), IsTwoSix(), IsThreeZero(), IsThreeTwo(), IsThreeFour()};
}

// Each family runs from its own start up to the next family's start, so the bounds must be changed
// in pairs to keep the families free of gaps and overlaps.
bool OrvoVersion::IsTwoSix() const { return MeetsRequirements(V26()) && !MeetsRequirements(V27()); }
bool OrvoVersion::IsThreeZero() const { return MeetsRequirements(V27()) && !MeetsRequirements(V31()); }
bool OrvoVersion::IsThreeTwo() const { return MeetsRequirements(V31()) && !MeetsRequirements(V33()); }
bool OrvoVersion::IsThreeFour() const { return MeetsRequirements(V33()); }

util::Error OrvoVersion::CheckInvariant() const {
  const auto [isAncient, isV26, isV30, isV32, isV34] = VersionSpectrum();
  const int count = isAncient + isV26 + isV30 + isV32 + isV34;
  if (count == 1) return nullptr;
  return util::NewError(
      util::Sprintf("For version %v, %v of the VersionSpectrum() results are true, when precisely one should be: "
                    "isAncient=%v, isV26=%v, isV30=%v, isV32=%v, isV34=%v",
                    *this, count, isAncient, isV26, isV30, isV32, isV34));
}

bool OrvoVersion::IsEnterprise() const {
  const Spectrum s = VersionSpectrum();
  if (s.isV26 || s.isV30) {
    // Start-up has compiled the pattern; a test that skipped start-up gets it compiled here.
    if (util::Error err = InitOrvoVersion()) util::Panicf(nullptr, err, "orvoversion start-up failed");
    // A partial match, since the "modules:" text follows the commit hash rather than starting the
    // string.
    return re2::RE2::PartialMatch(GitVersion, *enterprise_pattern);
  }
  if (s.isV32 || s.isV34) return util::SliceContains(Modules, std::string("enterprise"));
  util::Debugf(nullptr, "%v", UnsupportedVersionErr());
  return false;
}

bool OrvoVersion::DoesOrvosUpgradeExit() const {
  if (Major == 2 && Minor == 6 && Patch == 0) {
    // Exact names are needed because the three numbers are the same for 2.6.0 and all its
    // candidates; rc2 and later count as exiting.
    return TrueName != "2.6.0-rc0" && TrueName != "2.6.0-rc1";
  }
  // Patch stays 0 here, unlike V26(). Versions numbered 2.6.0 were answered above, so numbers
  // settle the rest: 2.6.1 passes on patch, 2.4.9 fails on minor.
  OrvoVersion v260;
  v260.Major = 2;
  v260.Minor = 6;
  return MeetsRequirements(v260);
}

bool OrvoVersion::MinorVersionEqual(const OrvoVersion& other) const {
  return Major == other.Major && Minor == other.Minor;
}

bool OrvoVersion::IsEmptyVersion(const util::DvtContext* ctx) const { return EqualVersions(*this, OrvoVersion{}, ctx); }

std::shared_ptr<OrvoVersion> OrvoVersion::DeepCopy() const { return std::make_shared<OrvoVersion>(*this); }

OrvoVersionKey OrvoVersion::Key() const { return OrvoVersionKey{TrueName, GitVersion, Modules}; }

std::string OrvoVersion::String() const {
  return util::Sprintf("%v-%v(%v)", TrueName, GitVersion, util::PrintableSlice(Modules));
}

std::string OrvoVersion::CanonicalString() const {
  // Built from the numbers, so a suffix such as -rc1 is lost; sorting makes the text independent
  // of module order.
  return util::Sprintf("%v.%v.%v-%v(%v)", Major, Minor, Patch, GitVersion, util::SortedJoinSlice(Modules, ","));
}

util::TextMap OrvoVersion::ToMap() const {
  util::List modules(Modules.begin(), Modules.end());
  return util::TextMap{{"name", TrueName}, {"gitVersion", GitVersion}, {"modules", std::move(modules)}};
}

std::string OrvoVersion::UnsupportedVersionErr() const {
  return util::Sprintf("Drovant does not support orvodb version %v", *this);
}

std::string OrvoVersion::TestingKey() const { return IsEnterprise() ? TrueName + "-ent" : TrueName; }

}  // namespace orvo::orvoversion
