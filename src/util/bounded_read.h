// Bounded reads: the one way the tool reads a whole file. The file is opened without
// blocking (a FIFO with no writer cannot hang the run), must be a regular file (checked on
// the opened descriptor, so /dev/zero and FIFOs are refused), and is read up to a stated
// limit; a file beyond it is refused with a message naming the path and the limit. Files
// that another account writes (a data server's dbPath) are opened without following a final
// symbolic link. No state: any number of threads may read at once.
#pragma once

#include <cstddef>
#include <string>

#include "util/dvt_context.h"
#include "util/base/error.h"

namespace orvo::util {

/// Whether a symbolic link in the last place of the path is followed.
enum class FinalLink {
  kFollow,
  kRefuse,  // for files written by an account other than root
};

/// A file that the bounded reader will not read: not a regular file, beyond the limit, or
/// a final symbolic link that was to be refused. "Refusing to read <path>: <reason>".
class FileRefusedError final : public ErrorNode {
 public:
  explicit FileRefusedError(std::string text) : ErrorNode(std::move(text)) {}
  std::string_view TypeName() const override { return "*util.FileRefusedError"; }
};

/// The whole file when it is a regular file of at most `limit` bytes; no bytes on failure.
/// A refusal is a FileRefusedError; a permission failure has code 100; other failures
/// (a directory among them: EISDIR) are the operating system's.
[[nodiscard]] Result<std::string> ReadBoundedFile(const std::string& path, std::size_t limit, FinalLink link,
                                                  const DvtContext* ctx);

}  // namespace orvo::util
