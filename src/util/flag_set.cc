/*
 * Binds named options to caller-owned variables, fills them from argument strings and renders a
 * help listing. Definitions go through one check that rejects unusable or repeated names, and each
 * stored entry keeps an untyped pointer to its variable plus a kind that says how to cast it.
 * Parsing looks up each name and hands the text to the setter, which converts it and writes
 * through that pointer. Options must therefore be defined before parsing, and their variables must
 * outlive the set's use of them.
 */
#include "util/flag_set.h"

#include <array>
#include <string_view>

#include "util/base/format.h"
#include "util/convert.h"

namespace orvo::util {
namespace {

struct BoolText {
  std::string_view text;
  bool value;
};
constexpr std::array<BoolText, 12> kBoolTexts{{{"1", true},
                                               {"t", true},
                                               {"T", true},
                                               {"true", true},
                                               {"TRUE", true},
                                               {"True", true},
                                               {"0", false},
                                               {"f", false},
                                               {"F", false},
                                               {"false", false},
                                               {"FALSE", false},
                                               {"False", false}}};

// Matches the listed spellings exactly, so "tRUE" or "yes" fails; on failure *value is left
// untouched.
bool ParseBool(std::string_view text, bool* value) {
  for (const BoolText& b : kBoolTexts) {
    if (b.text == text) {
      *value = b.value;
      return true;
    }
  }
  return false;
}

std::string BoolString(bool b) { return b ? "true" : "false"; }

}  // namespace

// Reads the bound variable at call time, so the result follows later changes, unlike default_text.
// The casts are valid only while kind matches the variable's real type.
std::string Flag::ValueText() const {
  switch (kind) {
    case FlagKind::kBool: return BoolString(*static_cast<const bool*>(variable));
    case FlagKind::kString: return *static_cast<const std::string*>(variable);
    case FlagKind::kInt: return std::to_string(*static_cast<const std::int64_t*>(variable));
  }
  return "";
}

Error FlagSet::Define(Flag flag) {
  // ParseFlags could never reach such names: it strips up to two leading dashes and splits at the
  // first '='.
  if (flag.name.empty() || flag.name[0] == '-' || flag.name.find('=') != std::string::npos) {
    return NewError(Sprintf("bad option name: %v", flag.name));
  }
  if (flags_.contains(flag.name)) return NewError(Sprintf("option -%v defined twice", flag.name));
  // The key gets its own copy, so it does not depend on the flag being moved from.
  const std::string name = flag.name;
  flags_.emplace(name, std::move(flag));
  return nullptr;
}

Error FlagSet::BoolVar(bool* variable, const std::string& name, bool value, const std::string& usage) {
  Error err = Define(Flag{name, usage, FlagKind::kBool, BoolString(value), variable});
  // The default is written only once the definition is accepted, so a rejected duplicate cannot
  // overwrite a variable already in use.
  if (!err) *variable = value;
  return err;
}

Error FlagSet::StringVar(std::string* variable, const std::string& name, const std::string& value,
                         const std::string& usage) {
  Error err = Define(Flag{name, usage, FlagKind::kString, value, variable});
  if (!err) *variable = value;
  return err;
}

Error FlagSet::IntVar(std::int64_t* variable, const std::string& name, std::int64_t value, const std::string& usage) {
  Error err = Define(Flag{name, usage, FlagKind::kInt, std::to_string(value), variable});
  if (!err) *variable = value;
  return err;
}

const Flag* FlagSet::Lookup(const std::string& name) const {
  auto it = flags_.find(name);
  return it == flags_.end() ? nullptr : &it->second;
}

// The pointers refer to entries held in flags_, so the set keeps ownership and must outlive them.
std::vector<const Flag*> FlagSet::All() const {
  std::vector<const Flag*> all;
  all.reserve(flags_.size());
  for (const auto& [name, flag] : flags_) all.push_back(&flag);
  return all;
}

Error FlagSet::Set(const std::string& name, const std::string& value) {
  const Flag* flag = Lookup(name);
  if (flag == nullptr) return NewError(Sprintf("no such option -%v", name));
  switch (flag->kind) {
    case FlagKind::kBool: {
      // Parsing into a local keeps the bound variable unchanged when the text is invalid.
      bool b = false;
      if (!ParseBool(value, &b)) {
        return NewError(Sprintf("invalid value %v for option -%v: parse error", Quote(value), name));
      }
      *static_cast<bool*>(flag->variable) = b;
      return nullptr;
    }
    case FlagKind::kString: *static_cast<std::string*>(flag->variable) = value; return nullptr;
    case FlagKind::kInt: {
      auto [i, err] = ParseInt10(value);
      if (err) {
        // Depends on the ending of ParseInt10's error text; if that wording changes, range errors
        // are reported as "parse error".
        const bool range = err.Text().ends_with("value out of range");
        return NewError(Sprintf("invalid value %v for option -%v: %v", Quote(value), name,
                                range ? "value out of range" : "parse error"));
      }
      *static_cast<std::int64_t*>(flag->variable) = i;
      return nullptr;
    }
  }
  return nullptr;
}

FlagSet& CommandLine() {
  // The set is created on first call and never deleted, so it stays usable while other static
  // objects are destroyed at exit.
  static FlagSet& set = *new FlagSet;
  return set;
}

ParsedFlags ParseFlags(FlagSet& set, const std::vector<std::string>& arguments) {
  std::size_t i = 0;
  auto rest = [&](std::size_t from) {
    return std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(from), arguments.end());
  };
  while (i < arguments.size()) {
    const std::string& arg = arguments[i];
    // An empty string, a lone "-" or a word without a dash ends option parsing and stays in the
    // remaining arguments.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t minuses = 1;
    if (arg[1] == '-') {
      // A bare "--" also ends parsing, but is itself dropped from the remainder.
      if (arg.size() == 2) return {rest(i + 1), nullptr};
      minuses = 2;
    }
    std::string name = arg.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {rest(i), NewError(Sprintf("bad option syntax: %v", arg))};
    }
    // From here on, errors return a remainder without the current option; the syntax error above
    // still includes it.
    ++i;
    bool has_value = false;
    std::string value;
    // Only the first '=' splits: "--out=a=b" gives name "out" and value "a=b". An empty value, as
    // in "-out=", still counts as given.
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const Flag* flag = set.Lookup(name);
    if (flag == nullptr) return {rest(i), NewError(Sprintf("option provided but not defined: -%v", name))};
    if (flag->kind == FlagKind::kBool) {
      // A boolean never takes the next argument: "-v false" sets v to true, and "false" then stops
      // the loop.
      if (!has_value) value = "true";
    } else if (!has_value) {
      if (i == arguments.size()) return {rest(i), NewError(Sprintf("option needs an argument: -%v", name))};
      // The next argument is taken even if it starts with a dash, so "-n -5" passes "-5" to an
      // integer option n.
      value = arguments[i++];
    }
    if (Error err = set.Set(name, value)) return {rest(i), err};
  }
  return {rest(i), nullptr};
}

std::string OptionList(const FlagSet& set) {
  std::string out;
  for (const Flag* flag : set.All()) {
    out += "  -" + flag->name;
    if (flag->kind == FlagKind::kString) out += " string";
    if (flag->kind == FlagKind::kInt) out += " int";
    out += "\n    \t" + flag->usage;
    const bool zero = flag->default_text.empty() || flag->default_text == "false" ||
                      (flag->kind == FlagKind::kInt && flag->default_text == "0");
    if (!zero) {
      // Shows the default recorded at definition, so values set later do not alter the listing;
      // strings are quoted to set them apart.
      out += " (default " + (flag->kind == FlagKind::kString ? Quote(flag->default_text) : flag->default_text) + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace orvo::util
