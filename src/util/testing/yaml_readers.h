// Other programs' YAML readers, to check that a file we wrote means the same to them as to
// us: PyYAML's safe loader (YAML 1.1, as Python programs read our files) and the `yaml`
// package of Node.js (YAML 1.2, core schema, its default; !!binary known). Each reads the
// file in a child program and answers in one JSON form that our tree is brought to as well:
// texts as hexadecimal bytes (!!binary gives bytes, and our texts may hold any bytes),
// integers, floats, booleans and nulls tagged apart, so "12:30" read as 750 or "1e+06" read
// as text is a difference. Test support, linked by test binaries only; stateless, any thread.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "util/base/value.h"

namespace orvo::util::test_support {

/// Empty when both readers can run here; otherwise what is missing (a reason to skip).
std::string MissingYamlReaders();

/// Success when PyYAML reads the file at path as `want`; otherwise the two forms.
::testing::AssertionResult PythonReadsYamlAs(const std::string& path, const Value& want);

/// Success when the Node.js `yaml` package reads the file at path as `want` with neither
/// error nor warning; otherwise what it said, or the two forms.
::testing::AssertionResult NodeReadsYamlAs(const std::string& path, const Value& want);

/// Both of the above: every reader that reads the file otherwise is named.
::testing::AssertionResult OtherReadersReadYamlAs(const std::string& path, const Value& want);

}  // namespace orvo::util::test_support
