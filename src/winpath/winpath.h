// Lexical rules for paths of Windows hosts, usable on any operating system: cleaning,
// joining and separator conversion. Nothing touches the file system. Pure functions;
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/base/error.h"

namespace orvo::winpath {

/// The shortest equivalent path: separators become backslashes, "." elements and repeated
/// separators go, ".." elements remove what they can. The empty path gives ".".
std::string Clean(std::string_view path);

/// Joins the elements from the first non-empty one on with backslashes and cleans the
/// result; the empty text when every element is empty.
std::string Join(const std::vector<std::string>& elem);

/// The path with every slash replaced by a backslash.
std::string FromSlash(std::string_view path);

/// The length of the volume name (a drive "C:" or a UNC "\\host\share") that begins path.
std::size_t VolumeNameLen(std::string_view path);

/// The process-wide "skip this directory" error.
const util::Error& SkipDir();

}  // namespace orvo::winpath
