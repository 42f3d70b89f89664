/*
 * Captures the calling thread's stack and renders it as text, one line per frame with a shortened
 * function name and a source location. Capture has two builds that fill the same Frame list:
 * libbacktrace supplies names, files and lines, while execinfo supplies names only, so its
 * locations show as unknown. StackTrace formats the captured frames, and StackTraceT puts a
 * locator and a timestamp before them.
 */
#include "util/base/stack_trace.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#if __has_include(<backtrace.h>)
#include <backtrace.h>
#define ORVO_HAVE_LIBBACKTRACE 1
#endif

#include "util/base/clock.h"
#include "util/base/format.h"

namespace orvo::util {

namespace {

constexpr std::string_view kUnknown = "\u2014";
// Bounds the trace in both builds, so a runaway recursion still gives a finite text; in the
// execinfo build it also sizes an array on the stack.
constexpr int kMaxFrames = 1000;

struct Frame {
  std::string function;  // demangled, or empty
  std::string file;      // empty when unknown
  int line = 0;
};

std::string DemangleSymbol(const char* name) {
  if (name == nullptr) return "";
  int status = 0;
  // __cxa_demangle returns malloc'ed memory, hence std::free as the deleter. When demangling
  // fails, the name is returned as it came.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

#ifdef ORVO_HAVE_LIBBACKTRACE
backtrace_state* State() {
  // Created once and kept for the life of the process, as libbacktrace has no call to free a
  // state. The argument 1 makes it usable from several threads.
  static backtrace_state* state = backtrace_create_state(nullptr, 1, nullptr, nullptr);
  return state;
}

struct Collector {
  std::vector<Frame> frames;
};

void SymCallback(void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
  auto* frame = static_cast<Frame*>(data);
  if (symname != nullptr) frame->function = DemangleSymbol(symname);
}

// With errors dropped, a failed lookup just leaves fields of the frame empty.
void IgnoreError(void*, const char*, int) {}

int FullCallback(void* data, uintptr_t pc, const char* filename, int lineno, const char* function) {
  auto* c = static_cast<Collector*>(data);
  // A nonzero return ends the walk; zero goes on to the next frame.
  if (c->frames.size() >= static_cast<std::size_t>(kMaxFrames)) return 1;
  Frame frame;
  // Debug information names a function without its qualifiers; the symbol table has the
  // qualified name, which is used unless the frame is a function inlined into that symbol.
  if (pc != 0) backtrace_syminfo(State(), pc, SymCallback, IgnoreError, &frame);
  if (function != nullptr) {
    const std::string named = DemangleSymbol(function);
    // For the symbol "ns::Foo::Bar(int)" the short form "Foo::Bar" ends with the debug name "Bar",
    // so the qualified name stays. An inlined "Baz" does not match and replaces it.
    if (frame.function.empty() || !ShortFunctionName(frame.function).ends_with(ShortFunctionName(named))) {
      frame.function = named;
    }
  }
  if (filename != nullptr) {
    frame.file = filename;
    frame.line = lineno;
  }
  if (pc == 0 && frame.function.empty()) return 0;
  c->frames.push_back(std::move(frame));
  return 0;
}

// Kept out of line so that the frames it skips are always the same ones.
__attribute__((noinline)) std::vector<Frame> Capture(int skip) {
  Collector c;
  // The extra 1 skips Capture itself, so skip 0 starts at its caller; the execinfo build does the
  // same by starting at index skip + 1.
  backtrace_full(State(), skip + 1, FullCallback, IgnoreError, &c);
  return c.frames;
}
#else
// Kept out of line so that the frames it skips are always the same ones.
__attribute__((noinline)) std::vector<Frame> Capture(int skip) {
  void* pcs[kMaxFrames];
  const int n = backtrace(pcs, kMaxFrames);
  std::vector<Frame> frames;
  // The strings and their pointer array are one malloc'ed block, freed once below after the names
  // are copied out. A null result still yields frames, only without names.
  char** symbols = backtrace_symbols(pcs, n);
  for (int i = skip + 1; i < n; ++i) {
    Frame frame;
    if (symbols != nullptr) {
      // "binary(mangled+0x12) [0x...]"
      std::string_view s(symbols[i]);
      const auto open = s.find('('), plus = s.find('+', open == s.npos ? 0 : open);
      // In "prog(+0x12)" the plus follows the bracket directly: there is no symbol, and the frame
      // stays unnamed.
      if (open != s.npos && plus != s.npos && plus > open + 1) {
        frame.function = DemangleSymbol(std::string(s.substr(open + 1, plus - open - 1)).c_str());
      }
    }
    frames.push_back(std::move(frame));
  }
  std::free(symbols);
  return frames;
}
#endif

std::string Location(const Frame& frame) {
  if (frame.file.empty()) return std::string(kUnknown);
  std::string_view path(frame.file);
  std::size_t cut = path.rfind('/');
  // Keeps the last directory and the file name, so "/a/src/util/x.cc" gives "util/x.cc". Requiring
  // cut > 0 keeps cut - 1 from wrapping for a path such as "/x.cc", which is shown whole.
  if (cut != std::string_view::npos && cut > 0) {
    const std::size_t dir = path.rfind('/', cut - 1);
    cut = dir == std::string_view::npos ? std::string_view::npos : dir;
  } else {
    cut = std::string_view::npos;
  }
  const std::string_view shown = cut == std::string_view::npos ? path : path.substr(cut + 1);
  return Sprintf("%v:%v ", shown, frame.line);
}

// Index just past the bracketed group that ends at `close` (scanning backwards), or npos.
std::size_t MatchingOpen(std::string_view s, std::size_t close, char open_c, char close_c) {
  int depth = 0;
  // Testing i before decrementing it lets the loop reach index 0 without wrapping the unsigned
  // counter.
  for (std::size_t i = close + 1; i-- > 0;) {
    if (s[i] == close_c) ++depth;
    if (s[i] == open_c && --depth == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string ShortFunctionName(std::string_view name) {
  // Drop trailing qualifiers and the argument list, then the function's template arguments.
  for (std::string_view q :
       {std::string_view(" const"), std::string_view(" volatile"), std::string_view(" &&"), std::string_view(" &")}) {
    if (name.size() > q.size() && name.substr(name.size() - q.size()) == q) {
      name.remove_suffix(q.size());
    }
  }
  if (!name.empty() && name.back() == ')') {
    const std::size_t open = MatchingOpen(name, name.size() - 1, '(', ')');
    // The "operator" test keeps the brackets of "Foo::operator()", while "Foo::operator()(int)"
    // still loses "(int)".
    if (open != std::string_view::npos && open > 0 && !name.substr(0, open).ends_with("operator")) {
      name = name.substr(0, open);
    }
  }
  if (!name.empty() && name.back() == '>' && name.substr(name.size() - 2) != "->" &&
      name.find("operator") == std::string_view::npos) {
    const std::size_t open = MatchingOpen(name, name.size() - 1, '<', '>');
    if (open != std::string_view::npos && open > 0) name = name.substr(0, open);
  }
  // The return type, if any, ends at the last blank outside brackets.
  int depth = 0;
  std::size_t start = 0;
  std::vector<std::size_t> seps;  // positions just after each top-level "::"
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '<' || c == '(' || c == '{' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == '}' || c == ']') --depth;
    if (depth != 0) continue;
    // A blank after "operator" belongs to the name, as in "operator bool". An earlier one ends the
    // return type, so separators collected from that type are discarded.
    if (c == ' ' && name.substr(0, i).find("operator") == std::string_view::npos) {
      start = i + 1;
      seps.clear();
    }
    if (c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      seps.push_back(i + 2);
      ++i;
    }
  }
  // Keeps the last two parts: "a::b::C::f" becomes "C::f", while "ns::f" has one separator and
  // stays whole.
  if (seps.size() >= 2) start = seps[seps.size() - 2];
  return std::string(name.substr(start));
}

__attribute__((noinline)) std::string StackTrace(int skip) {
  std::string out;
  // The added 1 drops StackTrace's own frame, which noinline guarantees to exist.
  for (const Frame& frame : Capture(1 + skip)) {
    const std::string function = frame.function.empty() ? std::string(kUnknown) : ShortFunctionName(frame.function);
    out += Sprintf("%45v %v\n", function, Location(frame));
  }
  return out;
}

std::string StackTraceT(std::string_view locator) {
  std::string out(locator);
  out += ' ';
  out += Timestamp();
  // Timestamp already ends in a newline, so this one leaves an empty line before the frames.
  out += '\n';
  out += StackTrace();
  return out;
}

std::string TimestampWithoutNl() {
  const LocalTime t = ToLocalTime(Now());
  return Sprintf("[%.4d/%.2d/%.2d %.2d:%.2d:%.2d]", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string Timestamp() { return TimestampWithoutNl() + " \n"; }

}  // namespace orvo::util
