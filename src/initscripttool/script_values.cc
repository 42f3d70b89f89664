/*
 * Decides which strings may enter a generated script and wraps text in shell quotes. The name and
 * path checks compare bytes with fixed ASCII sets and return null on success, or an error that
 * repeats the refused value in escaped form. ProcessFileName joins type and name only after both
 * checks pass. ShellQuote refuses nothing, so a caller that needs a restricted value must run a
 * check as well.
 */
#include "initscripttool/script_values.h"

#include <cstdio>

namespace orvo::initscripttool {
namespace {

// Besides letters and digits. No ":": the Debian script finds its server by the program
// path cut at the first ":".
constexpr char kScriptPathPunctuation[] = "/._+,@%=-";

// Spelled-out ASCII ranges do not depend on the locale, and they turn down bytes above 0x7f
// whether char is signed or not.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The value as it may be shown in a one-line error: double quotes, control characters,
// quotes and backslashes escaped.
std::string Shown(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      // Only codes below 0x20 and 0x7f get here, so the result is four characters plus NUL: a tab
      // gives \x09.
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

util::Error CheckProcessType(std::string_view type) {
  if (type == "orvod" || type == "orvos") return nullptr;
  return util::NewError("Unrecognized process type: " + std::string(type));
}

util::Error CheckProcessName(std::string_view name) {
  // The empty test must come first, since front() on an empty view is undefined.
  bool ok = !name.empty() && IsAlnum(name.front());
  for (char c : name) ok = ok && (IsAlnum(c) || c == '.' || c == '_' || c == '-');
  if (ok) return nullptr;
  return util::NewError("Invalid process name " + Shown(name) +
                        ": a name must start with a letter or digit and hold only letters, "
                        "digits, \".\", \"_\" and \"-\"");
}

util::Error CheckScriptPath(std::string_view what, std::string_view path) {
  bool ok = !path.empty() && path.front() == '/';
  for (char c : path) {
    // A view built from the array stops before its final NUL, so a NUL byte inside a path is
    // refused too.
    ok = ok && (IsAlnum(c) || std::string_view(kScriptPathPunctuation).find(c) != std::string_view::npos);
  }
  if (ok) return nullptr;
  return util::NewError("Invalid " + std::string(what) + " " + Shown(path) +
                        ": it must be absolute and hold only letters, digits and \"" + kScriptPathPunctuation + "\"");
}

util::Result<std::string> ProcessFileName(std::string_view type, std::string_view name) {
  if (util::Error err = CheckProcessType(type)) return {"", err};
  if (util::Error err = CheckProcessName(name)) return {"", err};
  return {std::string(type) + "-" + std::string(name), nullptr};
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted run, adds an escaped quote, then opens a new run.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace orvo::initscripttool
