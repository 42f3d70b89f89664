/*
 * Checks the values of a cluster document that end up in files written on one host, and returns at
 * the first fault. The UI base URL is tested once; a single pass over the processes then tests
 * type, name, file name length and uniqueness, and reads no file or other state.
 */
#include "config/validation_this_host.h"

#include <climits>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "state/process_config.h"
#include "util/yaml.h"

namespace orvo::config {

util::Error CheckSafeForThisHost(const ClusterConfig& doc, const hosts::Host& local_host, const util::DvtContext* ctx) {
  if (const std::string_view fault = util::YamlCommentTextFault(doc.UiBaseUrl); !fault.empty()) {
    return util::Errorf(ctx, nullptr, "uiBaseUrl %#v %v; it cannot go into the header of a configuration file",
                        doc.UiBaseUrl, fault);
  }
  std::set<std::pair<std::string, std::string>> seen;  // (type, name)
  for (const auto& p : doc.Processes) {
    // Processes of other hosts are passed over, so a bad name there does not block this host.
    if (!p || p->Hostname != local_host) continue;
    if (!p->IsOrvod() && !p->IsOrvos()) {
      return util::Errorf(ctx, nullptr, "Process %#v has the type %#v; only \"orvod\" and \"orvos\" are known", p->Name,
                          p->ProcessType);
    }
    if (!state::IsSafeProcessName(p->Name)) {
      return util::Errorf(
          ctx, nullptr, "Process name %#v cannot form a file name: it must match [A-Za-z0-9][A-Za-z0-9._-]*", p->Name);
    }
    // The longest file name formed from a process is its configuration file's.
    const std::size_t longest = p->ProcessType.size() + 1 + p->Name.size() + std::string_view(".conf").size();
    // With NAME_MAX at 255, as on Linux, type "orvod" takes 5 + 1 + 5 = 11 bytes, so a 244-byte
    // name passes and 245 is refused.
    if (longest > NAME_MAX) {
      return util::Errorf(ctx, nullptr,
                          "Process name %#v is too long: the name of its configuration file (%v-<name>.conf) would "
                          "have %v bytes, more than the %v a file name may have",
                          p->Name, p->ProcessType, longest, NAME_MAX);
    }
    // The type is part of the key, so an orvod and an orvos may share a name.
    if (!seen.emplace(p->ProcessType, p->Name).second) {
      return util::Errorf(ctx, nullptr,
                          "Two processes of this host have the type %v and the name %#v; their files would overwrite "
                          "each other",
                          p->ProcessType, p->Name);
    }
  }
  return nullptr;
}

}  // namespace orvo::config
