// Security modes: three ordered scales (AuthMode, ClusterAuthMode, SslMode) of small
// integers with names and one-step movement, and the mode categories that derive a process's
// mode on each scale from its option tree. Modes are immutable values and the categories
// hold no state; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "orvoversion/orvo_version.h"
#include "state/processargs/proc_args.h"
#include "util/base/error.h"
#include "util/dvt_context.h"

namespace orvo::state::processargs {

enum class ModeScale : std::uint8_t { kAuth, kClusterAuth, kSsl };

/// A mode on one scale; 0 is the unset mode of every scale. Two modes are == when they are
/// on the same scale with the same integer; Gt and Lt compare the integers only.
class Mode {
 public:
  /// The unset auth mode.
  constexpr Mode() = default;
  constexpr Mode(ModeScale scale, std::int64_t value) : scale_(scale), value_(value) {}

  bool Gt(const Mode& other) const { return value_ > other.Int(); }
  std::int64_t Int() const { return value_; }
  bool Lt(const Mode& other) const { return value_ < other.Int(); }
  /// The next stronger mode; the strongest gives itself, the unset mode gives mode 1.
  Mode Next() const;
  /// The next weaker mode; mode 1 and the unset mode give themselves.
  Mode Prev() const;
  /// The mode's name ("" for the unset mode); an integer outside the scale panics with
  /// "Invalid Auth mode", "Invalid cluster auth mode" or "Invalid SSL mode".
  std::string String() const;
  ModeScale Scale() const { return scale_; }

  friend constexpr bool operator==(const Mode&, const Mode&) = default;

 private:
  ModeScale scale_ = ModeScale::kAuth;
  std::int64_t value_ = 0;
};

// The named modes of the three scales.
constexpr Mode AuthMode(std::int64_t v) { return Mode(ModeScale::kAuth, v); }
constexpr Mode ClusterAuthMode(std::int64_t v) { return Mode(ModeScale::kClusterAuth, v); }
constexpr Mode SslMode(std::int64_t v) { return Mode(ModeScale::kSsl, v); }
inline constexpr Mode kAuthOff = AuthMode(1);
inline constexpr Mode kTransitionToAuth = AuthMode(2);
inline constexpr Mode kAuthOn = AuthMode(3);
inline constexpr Mode kKeyFile = ClusterAuthMode(1);
inline constexpr Mode kSendKeyFile = ClusterAuthMode(2);
inline constexpr Mode kSendX509 = ClusterAuthMode(3);
inline constexpr Mode kX509 = ClusterAuthMode(4);
inline constexpr Mode kSslDisabled = SslMode(1);
inline constexpr Mode kAllowSsl = SslMode(2);
inline constexpr Mode kPreferSsl = SslMode(3);
inline constexpr Mode kRequireSsl = SslMode(4);

/// One scale's derivation from an option tree. GetMode's mode means nothing when its error
/// is set; errors are logged and their messages show the tree masked.
class ModeCategory {
 public:
  virtual ~ModeCategory() = default;
  virtual std::string Name() const = 0;
  virtual Mode ZeroValue() const = 0;
  virtual Mode DefaultValue() const = 0;
  /// `is_orvos`: the process is a router (only the auth scale looks at it).
  virtual util::Result<Mode> GetMode(bool is_orvos, const ProcArgs& args, const orvoversion::OrvoVersion& version,
                                     const util::DvtContext* ctx) const = 0;
};

/// transitionToAuth wins; a router is authOn with a key file or cluster auth mode; a
/// server's "security.authorization" (or "auth") decides.
class AuthModeCategory final : public ModeCategory {
 public:
  std::string Name() const override { return "Auth"; }
  Mode ZeroValue() const override { return AuthMode(0); }
  Mode DefaultValue() const override { return kAuthOff; }
  util::Result<Mode> GetMode(bool is_orvos, const ProcArgs& args, const orvoversion::OrvoVersion& version,
                             const util::DvtContext* ctx) const override;
};

class ClusterAuthModeCategory final : public ModeCategory {
 public:
  std::string Name() const override { return "ClusterAuth"; }
  Mode ZeroValue() const override { return ClusterAuthMode(0); }
  Mode DefaultValue() const override { return kKeyFile; }
  util::Result<Mode> GetMode(bool is_orvos, const ProcArgs& args, const orvoversion::OrvoVersion& version,
                             const util::DvtContext* ctx) const override;
};

class SslModeCategory final : public ModeCategory {
 public:
  std::string Name() const override { return "SSL"; }
  Mode ZeroValue() const override { return SslMode(0); }
  Mode DefaultValue() const override { return kSslDisabled; }
  util::Result<Mode> GetMode(bool is_orvos, const ProcArgs& args, const orvoversion::OrvoVersion& version,
                             const util::DvtContext* ctx) const override;
};

}  // namespace orvo::state::processargs
