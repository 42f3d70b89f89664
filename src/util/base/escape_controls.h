// Text on its way to a terminal or a log file (log lines, echoed lines, the command's
// messages on standard error), with its control characters escaped: text from a document, a
// file or a child program can then neither drive the terminal (an ESC sequence, a CR that
// writes over the line) nor forge a line of its own (a line feed inside a message).
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace orvo::util {

/// The text with every control character written as \u and its four lower-case hexadecimal
/// digits: U+0000 to U+001F except tab, DEL, the C1 controls U+0080 to U+009F, and the line
/// and paragraph separators U+2028 and U+2029 (readers of Unicode text break lines there); a
/// byte that is not part of valid UTF-8 as \x and its two digits. Everything else is kept as
/// it is, backslashes and tabs included: a tab stays on its line and hides nothing, and
/// program output quoted in messages aligns with it.
std::string EscapeControls(std::string_view text);

/// The text as one line, its own line end not included: line feeds that end it are dropped
/// (they only end the text), the rest as EscapeControls gives it.
std::string OneLine(std::string_view text);

}  // namespace orvo::util
