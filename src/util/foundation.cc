#include "util/foundation.h"

#include "util/drovant_logger.h"
#include "util/error_classification.h"
#include "util/http_client.h"
#include "util/system.h"
#include "util/task.h"

namespace orvo::util {

Error InitFoundation() {
  // The ticket-cache variable is settled while this is the only thread.
  if (Error err = InitKerberosTicketCache()) return err;
  NilSessionErr();
  // curl's global set-up is not thread-safe: it runs before the first thread starts.
  if (Error err = InitDefaultHttpClient()) return err;
  TaskPanicQueue();
  InitDvtContext();
  return InitCurrentUser();
}

}  // namespace orvo::util
