// FlagSet: a set of named command-line options (boolean, text, integer), each with a
// default and a usage text, written into variables that the defining package owns; the
// process-wide set CommandLine() that every package defines its options on at start-up;
// and ParseFlags, which reads a command line into a set.
// Threads: options are defined and parsed by one thread during start-up; afterwards the
// set and its variables are only read, from any thread, without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/base/error.h"

namespace orvo::util {

enum class FlagKind { kBool, kString, kInt };

/// One defined option. `variable` points at the owner's variable, which several options
/// may share (two names for one value).
struct Flag {
  std::string name;
  std::string usage;
  FlagKind kind = FlagKind::kBool;
  /// The default as text: "true"/"false", the text itself, the decimal integer.
  std::string default_text;
  void* variable = nullptr;

  /// The current value as text, in the form of default_text.
  std::string ValueText() const;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  /// Defines an option and sets *variable to the default. The variable must outlive the
  /// set's use. A name already defined, an empty name or one that begins with "-" or holds
  /// "=" is refused with "option -<name> defined twice" or "bad option name: <name>".
  [[nodiscard]] Error BoolVar(bool* variable, const std::string& name, bool value, const std::string& usage);
  [[nodiscard]] Error StringVar(std::string* variable, const std::string& name, const std::string& value,
                                const std::string& usage);
  [[nodiscard]] Error IntVar(std::int64_t* variable, const std::string& name, std::int64_t value,
                             const std::string& usage);

  /// The option of that name, or null.
  const Flag* Lookup(const std::string& name) const;
  /// Every option, sorted by name.
  std::vector<const Flag*> All() const;

  /// Writes a value given as text into the named option's variable. Errors: "no such
  /// option -<name>"; for a malformed value `invalid value "<value>" for option -<name>:
  /// <reason>` (the reason is "parse error" or "value out of range").
  [[nodiscard]] Error Set(const std::string& name, const std::string& value);

 private:
  Error Define(Flag flag);
  std::map<std::string, Flag> flags_;
};

/// The process-wide option set; immortal.
FlagSet& CommandLine();

/// What ParseFlags leaves: the arguments after the options, and the failure.
struct ParsedFlags {
  std::vector<std::string> rest;
  Error err;
};

/// Reads `arguments` (without the program name) into the set. An option is "-name" or
/// "--name" (exact names, no abbreviations); a value follows as "-name=value", or for text and
/// integer options also as the next argument; a boolean option alone means true and takes a
/// value only with "=" (1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False); integers
/// are decimal with an optional sign; the last of repeated options wins; "--" ends the options
/// and is consumed; parsing stops at the first argument that is not an option ("-" alone is
/// none). The first failure stops parsing; options read before it keep their values. Errors:
/// "bad option syntax: <arg>", "option provided but not defined: -<name>", "option needs an
/// argument: -<name>", and Set's malformed-value error.
[[nodiscard]] ParsedFlags ParseFlags(FlagSet& set, const std::vector<std::string>& arguments);

/// The option list for an error message: for each option by name, "  -<name>" (and " string"
/// or " int" when it takes a value), a line feed, four blanks and a tab, the usage text, and
/// " (default <d>)" unless the default is false, 0 or empty (texts quoted), a line feed.
std::string OptionList(const FlagSet& set);

}  // namespace orvo::util
