// Credentials: the basic-authentication pair of a URL source, the management group id and
// API key of the global settings, filled in by the caller that builds the source. The API
// key is a secret: nothing here prints it, and no error or log line of this package holds
// it. A plain value: copy it freely; threads share copies, not one changing value.
#pragma once

#include <string>

namespace orvo::retriever {

struct Credentials {
  std::string group_id;
  std::string api_key;

  /// Both empty: requests go without authentication.
  bool Empty() const { return group_id.empty() && api_key.empty(); }
};

}  // namespace orvo::retriever
