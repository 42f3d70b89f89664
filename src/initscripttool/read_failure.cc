/*
 * Turns a failed document read into one message, with a hint appended in a single case.
 */
#include "initscripttool/read_failure.h"

#include "initscripttool/command_line.h"
#include "util/base/format.h"
#include "util/files.h"

namespace orvo::initscripttool {

std::string ReadFailureMessage(const retriever::DocumentSource& source, const util::Error& err) {
  std::string message = util::Sprintf("Error reading cluster configuration: %v", err);
  // All three must hold: EACCES on the default path, or ENOENT on another path, leaves the bare
  // error.
  if (!source.IsUrl() && source.Path() == kDefaultClusterConfPath && util::IsNotExist(err)) {
    message += util::Sprintf(
        "; %v is -cluster's default; name the document with -cluster and an absolute file path or an http:// or "
        "https:// URL",
        source.Shown());
  }
  return message;
}

}  // namespace orvo::initscripttool
