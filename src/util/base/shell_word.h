// Words of the shell commands a message suggests an administrator paste (a fix such as
// "gpasswd -d NAME GROUP"): a name from outside (an account, a group, a path) must reach the
// shell as that one word and nothing else, so a name such as "x;touch /tmp/p" or "$(...)"
// never runs when the fix is pasted. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvo::util {

/// The text as one word of a POSIX shell command line: as it is when it is made only of
/// letters, digits and "%+,-./:=@_" (no shell reads anything else into those, so plain names
/// read as before), else in single quotes, a quote inside written '\''.
std::string ShellWord(std::string_view text);

/// Whether a pasted command line can carry the text: false for a text with a control
/// character (a tab included: pasted into a terminal it completes), a line or paragraph
/// separator or bytes that are not UTF-8. Messages show those escaped (EscapeControls), so
/// what would be pasted is not the text; a fix must name such a text in words.
bool Pasteable(std::string_view text);

}  // namespace orvo::util
