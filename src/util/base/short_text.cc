/*
 * Cuts long texts and lists for messages and counts what was dropped. ShortText and ShortQuote
 * share CutPoint, while ShortList wraps ShortJoin, which asks ShortListCount how many items to
 * show. The limit covers the kept content only, so the note on the rest comes on top of it.
 */
#include "util/base/short_text.h"

#include <algorithm>

#include "util/base/format.h"

namespace orvo::util {

namespace {

// Where a text longer than max_bytes is cut: backed up over continuation bytes so that no
// character is split.
std::size_t CutPoint(std::string_view text, std::size_t max_bytes) {
  // Callers pass only texts longer than max_bytes, so text[cut] is in range.
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::string ShortText(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::size_t cut = CutPoint(text, max_bytes);
  return Sprintf("%v... (%v more bytes)", text.substr(0, cut), text.size() - cut);
}

std::string ShortQuote(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return Quote(text);
  const std::size_t cut = CutPoint(text, max_bytes);
  // Cutting before quoting keeps escapes whole, and the count is of raw bytes.
  return Sprintf("%v... (%v more bytes)", Quote(text.substr(0, cut)), text.size() - cut);
}

std::size_t ShortListCount(const std::vector<std::string>& items, std::size_t separator_bytes, std::size_t max_bytes) {
  if (items.empty()) return 0;
  // With items a, bb, c, d, a one-byte separator and a limit of 6, used goes 1, 4, 6; d would need
  // 8, so three are shown.
  std::size_t shown = 1, used = std::min(items.front().size(), max_bytes);
  while (shown < items.size() && used + separator_bytes + items[shown].size() <= max_bytes) {
    used += separator_bytes + items[shown].size();
    ++shown;
  }
  return shown;
}

std::string ShortJoin(const std::vector<std::string>& items, std::string_view separator, std::size_t max_bytes) {
  const std::size_t shown = ShortListCount(items, separator.size(), max_bytes);
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += separator;
    out += i == 0 ? ShortText(items[i], max_bytes) : items[i];
  }
  if (shown < items.size()) out += Sprintf("%v... and %v more", shown > 0 ? separator : "", items.size() - shown);
  return out;
}

std::string ShortList(const std::vector<std::string>& items, std::size_t max_bytes) {
  return "[" + ShortJoin(items, " ", max_bytes) + "]";
}

}  // namespace orvo::util
