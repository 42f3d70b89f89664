// Bounded reads: the one way the tool reads a whole file. The name is first opened with
// O_PATH, which opens nothing; the file must be a regular file by that descriptor's status,
// and only then is that same file opened for reading (through its /proc/self/fd entry), so a
// device, FIFO or socket is never opened. It is read up to a stated limit; a file beyond it
// is refused with a message naming the path and the limit. Where another account controls
// the way to the file (read_identity.h), all of this runs with that account's rights. Files
// that another account writes (a data server's dbPath) are opened without following a final
// symbolic link. No state: any number of threads may read at once.
#pragma once

#include <cstddef>
#include <string>

#include "util/base/error.h"
#include "util/dvt_context.h"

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
/// A refusal is a FileRefusedError (also for a way that two accounts control); a permission
/// failure has code 100 and names the account whose rights it was read with; other failures
/// (a directory among them: EISDIR) are the operating system's.
[[nodiscard]] Result<std::string> ReadBoundedFile(const std::string& path, std::size_t limit, FinalLink link,
                                                  const DvtContext* ctx);
/// FileExists (files.h: symbolic links followed), asked with the rights the file would be
/// read with: another account's way tells nothing of what only root may see.
[[nodiscard]] Result<bool> FileExistsForReading(const std::string& path, const DvtContext* ctx);

}  // namespace orvo::util
