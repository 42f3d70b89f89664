#include "util/foundation.h"

#include "util/drovant_logger.h"
#include "util/error_classification.h"
#include "util/task.h"

namespace orvo::util {

Error InitFoundation() {
  NilSessionErr();
  // TODO(#6): create the shared HTTP client here (curl_global_init before any thread).
  TaskPanicQueue();
  InitDvtContext();
  // TODO(#6): look up the current user here; a failure returns
  // "Failed to get current user: %v".
  return nullptr;
}

}  // namespace orvo::util
