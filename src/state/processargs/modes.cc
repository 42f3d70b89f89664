/*
 * Names the security modes, moves them along their scales and derives a process's mode from its
 * options. The three name tables drive all of it: a mode's integer is an index into its scale's
 * table, which gives parsing, printing and the upper limit of Next. The GetMode methods read
 * options through ProcArgs and pass on read errors with the masked tree in the message. The
 * cluster auth and SSL scales share ParseMode, while the auth scale combines several options by
 * its own rules.
 */
#include "state/processargs/modes.h"

#include <array>
#include <span>
#include <string_view>

namespace orvo::state::processargs {
namespace {

using orvoversion::OrvoVersion;
using util::DvtContext;
using util::Errorf;

// Each table starts with the unset mode's empty name and then goes from weakest to strongest. The
// positions must match the integers of the named modes, such as kAuthOn = 3, and the last entry
// counts as the strongest.
constexpr std::array<std::string_view, 4> kAuthNames = {"", "authOff", "transitionToAuth", "authOn"};
constexpr std::array<std::string_view, 5> kClusterAuthNames = {"", "keyFile", "sendKeyFile", "sendX509", "x509"};
constexpr std::array<std::string_view, 5> kSslNames = {"", "disabled", "allowSSL", "preferSSL", "requireSSL"};

std::span<const std::string_view> NamesOf(ModeScale scale) {
  switch (scale) {
    case ModeScale::kAuth: return kAuthNames;
    case ModeScale::kClusterAuth: return kClusterAuthNames;
    case ModeScale::kSsl: return kSslNames;
  }
  return kAuthNames;
}

// The four auth names give 3, which is kAuthOn; the five SSL names give 4, which is kRequireSsl.
std::int64_t Strongest(ModeScale scale) { return static_cast<std::int64_t>(NamesOf(scale).size()) - 1; }

// The mode named by a text on a scale: missing gives the default, "" the unset mode, an
// exact name its mode; anything else the conversion error.
util::Result<Mode> ParseMode(const ModeCategory& category, ModeScale scale, std::string_view invalid,
                             const util::Optional<std::string>& read, const DvtContext* ctx) {
  // GetMode has already returned on a read error, so only missing and value matter here.
  if (read.missing) return {category.DefaultValue(), nullptr};
  const std::span<const std::string_view> names = NamesOf(scale);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == read.value) return {Mode(scale, static_cast<std::int64_t>(i)), nullptr};
  }
  return {category.ZeroValue(), Errorf(ctx, util::NewError(std::string(invalid)), "Error converting %v Mode from %v",
                                       category.Name(), read.value)};
}

}  // namespace

Mode Mode::Next() const { return value_ >= Strongest(scale_) ? *this : Mode(scale_, value_ + 1); }

// Stopping at 1 keeps a step down from turning the weakest real mode into the unset one.
Mode Mode::Prev() const { return value_ <= 1 ? *this : Mode(scale_, value_ - 1); }

std::string Mode::String() const {
  const std::span<const std::string_view> names = NamesOf(scale_);
  if (value_ < 0 || value_ >= static_cast<std::int64_t>(names.size())) {
    switch (scale_) {
      // The cases have no break because Panicf throws.
      case ModeScale::kAuth: util::Panicf(nullptr, nullptr, "Invalid Auth mode");
      case ModeScale::kClusterAuth: util::Panicf(nullptr, nullptr, "Invalid cluster auth mode");
      case ModeScale::kSsl: util::Panicf(nullptr, nullptr, "Invalid SSL mode");
    }
  }
  return std::string(names[static_cast<std::size_t>(value_)]);
}

util::Result<Mode> AuthModeCategory::GetMode(bool is_orvos, const ProcArgs& args, const OrvoVersion& version,
                                             const DvtContext* ctx) const {
  auto transition = args.BoolArg(TRANSITON_TO_AUTH, version, ctx);
  if (transition.err)
    return {ZeroValue(), Errorf(ctx, transition.err, "Error getting transitionToAuth from args=%v", args)};
  // A transition option that is present but false decides nothing, and the options below are read.
  if (!transition.missing && transition.value) return {kTransitionToAuth, nullptr};

  if (is_orvos) {
    auto keyfile = args.StringArg(KEY_FILE, version, ctx);
    if (keyfile.err) return {ZeroValue(), Errorf(ctx, keyfile.err, "Error getting keyfile from args=%v", args)};
    auto cluster = args.StringArg(CLUSTER_AUTH_MODE, version, ctx);
    if (cluster.err) {
      return {ZeroValue(), Errorf(ctx, cluster.err, "Error getting cluster auth mode from args=%v", args)};
    }
    const bool has_keyfile = !keyfile.missing && !keyfile.value.empty();
    const bool has_cluster = !cluster.missing && !cluster.value.empty();
    // A router's authorization option is not read; either of these two, when not empty, means
    // authOn.
    return {has_keyfile || has_cluster ? kAuthOn : kAuthOff, nullptr};
  }

  auto auth = args.StringArg(AUTH, version, ctx);
  if (auth.err) return {ZeroValue(), Errorf(ctx, auth.err, "Error getting auth from args=%v", args)};
  // A key file alone does not count for a server: with only security.keyFile set the result is
  // authOff.
  if (auth.missing) return {kAuthOff, nullptr};
  if (auth.value == "true" || auth.value == "enabled") return {kAuthOn, nullptr};
  if (auth.value == "false" || auth.value == "disabled") return {kAuthOff, nullptr};
  // The match is exact, so "Enabled" ends here, and so does "", which the other two scales accept
  // as the unset mode.
  return {ZeroValue(), Errorf(ctx, nullptr, "Unrecognized value for auth: %v", auth.value)};
}

util::Result<Mode> ClusterAuthModeCategory::GetMode(bool, const ProcArgs& args, const OrvoVersion& version,
                                                    const DvtContext* ctx) const {
  auto read = args.StringArg(CLUSTER_AUTH_MODE, version, ctx);
  if (read.err) return {ZeroValue(), Errorf(ctx, read.err, "Error getting clusterAuthMode from args=%v", args)};
  return ParseMode(*this, ModeScale::kClusterAuth, "Invalid cluster auth mode", read, ctx);
}

util::Result<Mode> SslModeCategory::GetMode(bool, const ProcArgs& args, const OrvoVersion& version,
                                            const DvtContext* ctx) const {
  auto read = args.StringArg(SSL_MODE, version, ctx);
  if (read.err) return {ZeroValue(), Errorf(ctx, read.err, "Error getting sslMode from args=%v", args)};
  return ParseMode(*this, ModeScale::kSsl, "Invalid SSL mode", read, ctx);
}

}  // namespace orvo::state::processargs
