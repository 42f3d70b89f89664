// DurationText: the text form of a time span used in messages ("40s", "1.5ms", "-1ns",
// "24h0m0s"): zero is "0s"; below one second the largest of ns, µs and ms with the
// fraction's trailing zeros removed; otherwise hours, minutes and seconds, each larger unit
// only from the first non-zero one on. A pure function; thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace orvo::connectionpool {

std::string DurationText(std::chrono::nanoseconds d);

}  // namespace orvo::connectionpool
