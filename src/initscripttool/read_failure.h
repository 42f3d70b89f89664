// The message that ends a run whose document could not be read: the read's error, and what
// an administrator does when the document is missing at -cluster's default path (usually a
// forgotten -cluster). Pure; thread-safe.
#pragma once

#include <string>

#include "retriever/document_source.h"
#include "util/base/error.h"

namespace orvo::initscripttool {

/// "Error reading cluster configuration: " and the error; when the source is the default
/// path and nothing is there, followed by what the default is and how to name another.
std::string ReadFailureMessage(const retriever::DocumentSource& source, const util::Error& err);

}  // namespace orvo::initscripttool
