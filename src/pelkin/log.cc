#include "pelkin/log.h"

#include "util/base/escape_controls.h"

namespace orvo::pelkin {

std::string FormatLog(const Log& record) {
  const util::LocalTime t = util::ToLocalTime(record.timestamp);
  const std::string code = record.error_code == util::kNoErrorCode ? "" : util::Sprintf("[%v] ", record.error_code);
  const std::string line = util::Sprintf("[%.4d/%.2d/%.2d %.2d:%.2d:%.2d.%.3d] [%v.%v] [%v:%v:%d] %v%v", t.year,
                                         t.month, t.day, t.hour, t.minute, t.second, t.millis, record.prefix,
                                         LevelName(record.level), record.filename, record.func_name, record.line, code,
                                         record.Message());
  // Every appender writes this line: here the message's text from outside (a host name,
  // a child's output) is made harmless to a terminal and kept to its one line.
  return util::OneLine(line) + "\n";
}

std::string StripDirectories(std::string_view path, long n) {
  std::size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) return std::string(path);
  for (long i = 0; i < n && cut > 0; ++i) {
    const std::size_t prev = path.rfind('/', cut - 1);
    if (prev == std::string_view::npos) break;
    cut = prev;
  }
  return std::string(path.substr(cut + 1));
}

}  // namespace orvo::pelkin
