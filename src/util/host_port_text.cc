/*
 * Finds the single delimiter that ends the host and returns slices around it, copying and
 * validating nothing.
 */
#include "util/host_port_text.h"

namespace orvo::util {

HostPortParts SplitHostPort(std::string_view text, HostPortRule rule) {
  if (rule == HostPortRule::kAddress && text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return {text, {}, false, false};
    // In "[::1]" close is 4, so this starts at the text's length, 5, which substr accepts and
    // answers with an empty view.
    const std::string_view rest = text.substr(close + 1);
    const bool has_port = rest.starts_with(':');
    return {text.substr(1, close - 1), has_port ? rest.substr(1) : std::string_view(), has_port, true};
  }
  const std::size_t colon = rule == HostPortRule::kFirstColon ? text.find(':') : text.rfind(':');
  if (colon == std::string_view::npos) return {text, {}, false, false};
  return {text.substr(0, colon), text.substr(colon + 1), true, false};
}

}  // namespace orvo::util
