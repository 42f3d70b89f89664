#include "util/base/short_text.h"

#include "util/base/format.h"

namespace orvo::util {

namespace {

// Where a text longer than max_bytes is cut: backed up over continuation bytes so that no
// character is split.
std::size_t CutPoint(std::string_view text, std::size_t max_bytes) {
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
  return Sprintf("%v... (%v more bytes)", Quote(text.substr(0, cut)), text.size() - cut);
}

std::string ShortList(const std::vector<std::string>& items, std::size_t max_bytes) {
  std::string out = "[";
  std::size_t shown = 0, used = 0;
  for (const std::string& item : items) {
    if (shown > 0 && used + 1 + item.size() > max_bytes) break;
    const std::string text = shown == 0 ? ShortText(item, max_bytes) : item;
    if (shown > 0) out += ' ';
    out += text;
    used += (shown > 0 ? 1 : 0) + text.size();
    ++shown;
  }
  if (shown < items.size()) out += Sprintf("%v... and %v more", shown > 0 ? " " : "", items.size() - shown);
  return out + "]";
}

}  // namespace orvo::util
