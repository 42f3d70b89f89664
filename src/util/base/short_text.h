// Short forms for messages: a long text or list quoted in a message (a reply's body, a whole
// document, a catalogue) is cut to a readable length and says how much was left out, so a
// message stays one readable line. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::util {

/// How much of one text a message quotes.
inline constexpr std::size_t kShortTextBytes = 200;
/// How much of a list a message quotes: items are shown while their texts fit in this many
/// bytes together (the first always, itself cut to the same size).
inline constexpr std::size_t kShortListBytes = 300;

/// The text when it has at most max_bytes bytes; otherwise its first max_bytes bytes (fewer
/// where that would split a UTF-8 sequence), then "... (N more bytes)".
std::string ShortText(std::string_view text, std::size_t max_bytes = kShortTextBytes);

/// The text quoted as Quote quotes it, cut as ShortText cuts it: the note on what was left
/// out follows the closing quote ("\"abcd\"... (2 more bytes)"), so the quote holds only
/// bytes of the text.
std::string ShortQuote(std::string_view text, std::size_t max_bytes = kShortTextBytes);

/// The items as a list, "[a b c]" (blank-separated, as %v shows a list), holding the items
/// that fit in max_bytes together and, when some were left out, "... and N more" before
/// the "]". The first item is always shown, cut by ShortText to max_bytes.
std::string ShortList(const std::vector<std::string>& items, std::size_t max_bytes = kShortListBytes);

/// The items joined by `separator` and cut as ShortList cuts them: "a, b, ... and N more"
/// (with ", "); nothing around them.
std::string ShortJoin(const std::vector<std::string>& items, std::string_view separator,
                      std::size_t max_bytes = kShortListBytes);

/// How many items ShortJoin shows with a separator of separator_bytes: the first always, then
/// each while the items shown and the separators between them fit in max_bytes. For lists
/// whose items may not be cut (commands to paste), which show that many and say the rest.
std::size_t ShortListCount(const std::vector<std::string>& items, std::size_t separator_bytes,
                           std::size_t max_bytes = kShortListBytes);

}  // namespace orvo::util
