// JSON text of a util::Value for the JSON forms of the driver's kinds: numbers as JSON
// writes them, texts HTML-safe escaped, maps in key order, objects through their JsonText.
// Non-finite floats and nesting beyond a fixed depth give "null". Pure; thread-safe.
#pragma once

#include <string>

#include "util/value.h"

namespace orvo::kesh {

void AppendJsonText(std::string& out, const util::Value& v, int depth = 0);

}  // namespace orvo::kesh
