/*
 * Turns Value trees into YAML text and YAML text back into Value trees, on top of libyaml's event
 * interface. To write, an Emitter walks the tree, feeds events to libyaml and collects the text;
 * to read, a Parser pulls events one at a time and builds scalars, lists and maps recursively.
 * Both directions depend on ResolveYamlPlain: the reader uses it to type an unquoted scalar, the
 * writer to find texts that must be quoted to come back as text, so a change to the resolver
 * changes both. An Emitter or Parser serves one document and keeps the first error it meets.
 */
#include "util/yaml.h"

#include <yaml.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <regex>

#include "util/base/format.h"
#include "util/base/utf8.h"
#include "util/bounded_read.h"
#include "util/files.h"

namespace orvo::util {
namespace {

// ---------------------------------------------------------------------------------------
// The YAML 1.1 resolver of plain scalars.

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which a byte of 0x80 or
    // more is where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

int DigitValue(char c) {
  // The 99 for a character that is no digit is above every base used here, so ParseInt's single
  // test against the base rejects both a stray character and a digit too large for it.
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool ParseInt(std::string_view text, std::int64_t* out) {
  // Underscores are dropped wherever they stand, so "1_000" reads as 1000. The output is written
  // only on success, which lets ResolveYamlPlain try the next form after a failure.
  std::string s = WithoutUnderscores(text);
  std::string_view d = s;
  bool negative = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    negative = d[0] == '-';
    d.remove_prefix(1);
  }
  int base = 10;
  // A prefix needs at least one character after it. "0x" alone falls through to the leading-zero
  // case and fails on its 'x', while a lone "0" stays decimal. "010" is octal and gives 8; "08"
  // fails here, and ResolveYamlPlain then reads it as the float 8.
  if (d.size() > 2 && d[0] == '0' && d[1] == 'x') {
    base = 16;
    d.remove_prefix(2);
  } else if (d.size() > 2 && d[0] == '0' && d[1] == 'o') {
    base = 8;
    d.remove_prefix(2);
  } else if (d.size() > 1 && d[0] == '0') {
    base = 8;
    d.remove_prefix(1);
  }
  if (d.empty()) return false;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive, so the magnitude is held unsigned
  // and -9223372036854775808 still fits.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : d) {
    int v = DigitValue(c);
    if (v >= base) return false;
    // Tests for overflow before multiplying. With the positive limit 9223372036854775807 and
    // 922337203685477580 gathered so far, a final 7 passes, since (limit - 7) / 10 is that same
    // number, and a final 8 fails, since the quotient is then one less. An integer too large thus
    // ends up as a float in ResolveYamlPlain.
    if (magnitude > (limit - static_cast<std::uint64_t>(v)) / static_cast<std::uint64_t>(base)) return false;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(v);
  }
  *out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

bool ParseFloat(std::string_view text, double* out) {
  std::string s = WithoutUnderscores(text);
  std::string_view d = s;
  bool sign = false, negative = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    sign = true;
    negative = d[0] == '-';
    d.remove_prefix(1);
  }
  const double inf = std::numeric_limits<double>::infinity();
  // The forms without a point count only after a sign: "+inf" is a float, while a bare "inf" stays
  // text.
  if (EqualsIgnoreCase(d, ".inf") || (sign && (EqualsIgnoreCase(d, "inf") || EqualsIgnoreCase(d, "infinity")))) {
    *out = negative ? -inf : inf;
    return true;
  }
  if (EqualsIgnoreCase(d, ".nan") || (sign && EqualsIgnoreCase(d, "nan"))) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // The shape is checked by hand before strtod runs, because strtod would also take hex floats and
  // would stop quietly at trailing text.
  size_t i = 0, mantissa_digits = 0;
  while (i < d.size() && IsDigit(d[i])) ++i, ++mantissa_digits;
  if (i < d.size() && d[i] == '.') {
    ++i;
    while (i < d.size() && IsDigit(d[i])) ++i, ++mantissa_digits;
  }
  // A digit is needed on at least one side of the point: "1." and ".5" pass, "." and "-" do not.
  if (mantissa_digits == 0) return false;
  if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
    ++i;
    if (i < d.size() && (d[i] == '+' || d[i] == '-')) ++i;
    size_t exp_start = i;
    while (i < d.size() && IsDigit(d[i])) ++i;
    // An exponent mark without digits, as in "1e" or "1e+", makes the whole text no float.
    if (i == exp_start) return false;
  }
  if (i != d.size()) return false;
  *out = std::strtod(s.c_str(), nullptr);
  return true;
}

// Counts digits at pos, between min and max of them.
bool Digits(std::string_view s, size_t* pos, size_t min, size_t max) {
  // The position moves forward even when too few digits are found, so a caller must give up on a
  // false result instead of trying another form from there.
  size_t n = 0;
  while (*pos < s.size() && IsDigit(s[*pos]) && n < max) ++*pos, ++n;
  return n >= min;
}
bool Char(std::string_view s, size_t* pos, char c) {
  if (*pos < s.size() && s[*pos] == c) {
    ++*pos;
    return true;
  }
  return false;
}

// Matches a date alone, such as 2001-12-14, or a date with a time, an optional fraction and an
// optional zone, such as 2001-12-14t21:59:43.10-05:00. Only the shape is checked, not the ranges:
// a month of 99 matches too. A match is read as text all the same; its use is that the writer
// quotes such a text, so that readers with a timestamp type don't convert it.
bool IsTimestamp(std::string_view s) {
  size_t p = 0;
  if (!Digits(s, &p, 4, 4) || !Char(s, &p, '-') || !Digits(s, &p, 1, 2) || !Char(s, &p, '-') || !Digits(s, &p, 1, 2)) {
    return false;
  }
  if (p == s.size()) return true;
  if (s[p] == 'T' || s[p] == 't') {
    ++p;
  } else {
    size_t blanks = p;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p == blanks) return false;
  }
  if (!Digits(s, &p, 1, 2) || !Char(s, &p, ':') || !Digits(s, &p, 2, 2) || !Char(s, &p, ':') || !Digits(s, &p, 2, 2)) {
    return false;
  }
  // The fraction may have no digits at all, so the result of Digits needs no check here.
  if (Char(s, &p, '.')) Digits(s, &p, 0, std::string_view::npos);
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  if (p == s.size()) return true;
  if (Char(s, &p, 'Z')) return p == s.size();
  if (!Char(s, &p, '+') && !Char(s, &p, '-')) return false;
  if (!Digits(s, &p, 1, 2)) return false;
  if (Char(s, &p, ':') && !Digits(s, &p, 2, 2)) return false;
  return p == s.size();
}

// ---------------------------------------------------------------------------------------
// Texts: which need the raw-bytes form, which hold line breaks; base64.

bool Writable(char32_t c) {
  // The characters a scalar may carry as they are. Other control characters, surrogates and
  // whatever lies above U+FFFD are left out, so a text holding U+1F600, for example, is written as
  // base64.
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD);
}

// True for text that isn't valid UTF-8 or that holds a character Writable refuses. DecodeUtf8
// gives 0 for a bad sequence, which has to end the loop, since the index would no longer advance.
bool NeedsBinary(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeUtf8(s, i, &cp);
    if (n == 0 || !Writable(cp)) return true;
    i += n;
  }
  return false;
}

// U+0085, U+2028 and U+2029 break lines for YAML 1.1 readers and are text to YAML 1.2
// readers, so inside a block scalar the two read other texts (or other keys).
bool HasUnicodeLineBreak(std::string_view s) {
  return s.find("\xC2\x85") != std::string_view::npos || s.find("\xE2\x80\xA8") != std::string_view::npos ||
         s.find("\xE2\x80\xA9") != std::string_view::npos;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view in) {
  std::string out;
  size_t i = 0;
  // Three bytes become four characters of six bits each. The bound is written as i + 2 < size
  // because size - 2 would wrap around for an input shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], kBase64[v & 63]};
  }
  // One byte left over gives two characters and two pads: "M" is 0x4D, whose bits split into 19
  // and 16, giving "TQ==". Two bytes left over give three characters and one pad.
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63], '='};
  }
  return out;
}

bool FromBase64(std::string_view in, std::string* out) {
  // The accumulator takes six bits per character and gives up a byte once it holds eight. At most
  // 12 of its low bits are ever pending, so older bits shifted off the top do no harm.
  unsigned acc = 0;
  int bits = 0, pad = 0;
  for (char c : in) {
    // Blanks and line breaks are skipped, since long base64 in YAML is commonly folded over
    // several lines.
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    // strchr also finds the terminating zero, so a zero byte must be kept from it or it would
    // count as a digit of value 64.
    const char* p = c ? std::strchr(kBase64, c) : nullptr;
    // Once a pad has been seen, only more pads and blanks may follow.
    if (!p || pad) return false;
    acc = (acc << 6) | static_cast<unsigned>(p - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over after the last byte must be zero. "TQ==" leaves four zero bits and decodes to
  // "M"; "TR==" leaves a 1 among them and is refused.
  return pad <= 2 && (bits == 0 || (acc & ((1u << bits) - 1)) == 0);
}

// Plain forms that other widely used readers take for something other than text, beyond
// what our resolver does: YAML 1.1's merge and value keys, binary and base-60 numbers and its
// looser floats, and YAML 1.2's core schema. Quoting never changes what a correct reader
// gets, so such a text is quoted.
bool OthersResolve(std::string_view s) {
  // Built once, on the first call, and shared by later ones. Typical catches are "12:30", a
  // base-60 number to YAML 1.1 readers, and "0b101", both of which our resolver leaves as text.
  static const std::regex kForms(
      "<<|="
      "|[-+]?0b[01_]+"                                             // 1.1 binary
      "|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"  // 1.1 octal, decimal, hex
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?"             // 1.1 base 60
      "|[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?"          // 1.1 float
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|[-+]?[0-9]+(\\.[0-9]*)?[eE][-+]?[0-9]+|0o[0-7]+",  // 1.2 core
      std::regex::ECMAScript | std::regex::optimize);
  // A cheap filter that spares ordinary words the matcher. It must hold every character that
  // kForms can match: a form added there with a new character would otherwise never be tried.
  // Empty text needs no match, because the resolver calls it null and Text quotes it for that.
  if (s.empty() || s.find_first_not_of("0123456789abcdefABCDEFxoinINaA_:+-.<=") != s.npos) return false;
  // The matcher recurses per character: a long text of these characters is quoted unseen.
  return s.size() > 256 || std::regex_match(s.begin(), s.end(), kForms);
}

// ---------------------------------------------------------------------------------------
// Writing.

constexpr char kBinaryTag[] = "tag:yaml.org,2002:binary";

// Writes one Value as one YAML document. Document opens the stream, Node recurses through the
// tree, and every event goes through Emit. libyaml keeps a pointer to out_, so an Emitter can't be
// copied, and out_ is moved away at the end, so it can't be used again.
class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &Append, &out_);
    yaml_emitter_set_width(&emitter_, 80);
    yaml_emitter_set_indent(&emitter_, 2);
    // Lets characters beyond ASCII stand as they are instead of being escaped.
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  Result<std::string> Document(const Value& v) {
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    if (!Emit(&ev)) return {"", err_};
    // The last argument marks the document start as implicit, so no "---" line is asked for.
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    if (!Emit(&ev)) return {"", err_};
    if (!Node(v, 0)) return {"", err_};
    yaml_document_end_event_initialize(&ev, 1);
    if (!Emit(&ev)) return {"", err_};
    yaml_stream_end_event_initialize(&ev);
    if (!Emit(&ev)) return {"", err_};
    // libyaml closes an open-ended final block scalar with a document end marker; every
    // line of such a scalar is indented, so a "..." line at column 0 is that marker.
    if (out_.ends_with("...\n") && (out_.size() == 4 || out_[out_.size() - 5] == '\n')) {
      out_.resize(out_.size() - 4);
    }
    return {std::move(out_), nullptr};
  }

 private:
  static int Append(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  bool Emit(yaml_event_t* ev) {
    // libyaml takes over the event here, whether or not the call succeeds, so the events built in
    // this class are never deleted by hand.
    if (yaml_emitter_emit(&emitter_, ev)) return true;
    if (!err_) err_ = NewError(std::string("yaml: ") + (emitter_.problem ? emitter_.problem : "emitter error"));
    return false;
  }

  bool Fail(std::string text) {
    if (!err_) err_ = NewError(std::move(text));
    return false;
  }

  bool Scalar(std::string_view text, const char* tag, bool implicit, yaml_scalar_style_t style) {
    yaml_event_t ev;
    auto* value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    // libyaml copies the text and tag into the event, so casting away const is harmless and the
    // caller's text needs to live only until this returns. The call also fails for text that isn't
    // UTF-8, which is why Text tests NeedsBinary first. With `implicit` false the tag is written
    // out, as the binary form needs.
    if (!yaml_scalar_event_initialize(&ev, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(tag)), value,
                                      static_cast<int>(text.size()), implicit, implicit, style)) {
      return Fail("yaml: out of memory");
    }
    return Emit(&ev);
  }

  bool Plain(const std::string& text) { return Scalar(text, nullptr, true, YAML_PLAIN_SCALAR_STYLE); }

  bool Text(std::string_view s) {
    // The order of the tests is the rule: bytes that can't stand as characters become tagged
    // base64, then texts that some reader would take for another type, such as "true" or "12", are
    // quoted. Only what remains may take a literal block or the style libyaml picks.
    if (NeedsBinary(s)) return Scalar(Base64(s), kBinaryTag, false, YAML_DOUBLE_QUOTED_SCALAR_STYLE);
    if (ResolveYamlPlain(s).type != YamlScalar::Type::kText || OthersResolve(s)) {
      return Scalar(s, nullptr, true, YAML_DOUBLE_QUOTED_SCALAR_STYLE);
    }
    // Double quotes escape them (\N, \L, \P) into one meaning for both.
    if (HasUnicodeLineBreak(s)) return Scalar(s, nullptr, true, YAML_DOUBLE_QUOTED_SCALAR_STYLE);
    if (s.find('\n') != std::string_view::npos) return Scalar(s, nullptr, true, YAML_LITERAL_SCALAR_STYLE);
    return Scalar(s, nullptr, true, YAML_ANY_SCALAR_STYLE);
  }

  bool Float(double d, bool is32) {
    if (std::isnan(d)) return Plain(".nan");
    if (std::isinf(d)) return Plain(d > 0 ? "+.inf" : "-.inf");
    // A text such as "1e+20" becomes "1.0e+20" below.
    std::string text = FloatText(d, is32);
    // YAML 1.1 reads an exponent form as a float only with a point in its mantissa.
    if (size_t e = text.find('e'); e != text.npos && text.find('.') == text.npos) text.insert(e, ".0");
    return Plain(text);
  }

  bool Node(const Value& v, int depth) {
    // The root has depth 0, and a node at exactly kMaxYamlDepth is still written. The bound keeps
    // a deep tree from using up the stack, as this recurses once per level.
    if (depth > kMaxYamlDepth) return Fail("yaml: value nested too deeply");
    return std::visit(
        [&](const auto& x) -> bool {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return Plain("null");
          } else if constexpr (std::is_same_v<T, bool>) {
            return Plain(x ? "true" : "false");
          } else if constexpr (std::is_same_v<T, F32> || std::is_same_v<T, F64>) {
            // The float types are matched ahead of the kKind branch so that they never reach
            // std::to_string, which writes a fixed six decimals.
            return Float(x.v, std::is_same_v<T, F32>);
          } else if constexpr (requires { T::kKind; }) {
            return Plain(std::to_string(x.v));
          } else if constexpr (std::is_same_v<T, std::string>) {
            return Text(x);
          } else if constexpr (std::is_same_v<T, std::shared_ptr<List>>) {
            yaml_event_t ev;
            yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
            // A failure part way leaves the sequence open, which does no harm: Document then
            // returns the error and drops the text.
            if (!Emit(&ev)) return false;
            for (const Value& e : *x) {
              if (!Node(e, depth + 1)) return false;
            }
            yaml_sequence_end_event_initialize(&ev);
            return Emit(&ev);
          } else if constexpr (std::is_same_v<T, std::shared_ptr<TextMap>> ||
                               std::is_same_v<T, std::shared_ptr<AnyMap>>) {
            yaml_event_t ev;
            yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
            if (!Emit(&ev)) return false;
            for (const auto& [k, e] : *x) {
              // A key goes through Node like any value, so a text key such as "yes" is quoted, and
              // an AnyMap key need not be text.
              if (!Node(Value(k), depth + 1) || !Node(e, depth + 1)) return false;
            }
            yaml_mapping_end_event_initialize(&ev);
            return Emit(&ev);
          } else {
            // What is left may still be a string underneath and is then written as text; any other
            // kind is an error.
            if (x->kind() == Kind::kString) return Text(x->String());
            return Fail("yaml: cannot write a value of type " + x->TypeName());
          }
        },
        v.rep());
  }

  yaml_emitter_t emitter_;
  std::string out_;
  Error err_;
};

// ---------------------------------------------------------------------------------------
// Reading.

// Bounds what aliases may copy, so that a small document cannot expand without limit.
constexpr size_t kMaxAliasNodes = 100'000;

// Counts a value with all it holds: a scalar is 1, a list of three scalars 4, a map of two scalars
// 5, since each key counts too. Counting stops soon after the limit is passed, so the result is
// exact only up to the limit. The check before each recursion also keeps limit - n from wrapping
// around.
size_t CountNodes(const Value& v, size_t limit) {
  size_t n = 1;
  if (const List* l = v.AsList()) {
    for (const Value& e : *l) {
      if (n > limit) break;
      n += CountNodes(e, limit - n);
    }
  } else if (const TextMap* m = v.AsTextMap()) {
    for (const auto& [k, e] : *m) {
      if (n > limit) break;
      n += 1 + CountNodes(e, limit - n);
    }
  }
  return n;
}

// Owns one libyaml event and frees it at the end of its scope. Next sets the flag only after a
// successful parse, so an event that was never filled isn't freed. Pass it by pointer: a copy
// would free the same event again.
struct Event {
  yaml_event_t ev{};
  bool set = false;
  ~Event() {
    if (set) yaml_event_delete(&ev);
  }
};

std::string_view ScalarText(const yaml_event_t& ev) {
  // The view points into the event and ends with it. It uses the stored length, so a zero byte
  // from an escape such as "\0" doesn't cut the text short.
  return {reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length};
}

// Builds a Value from the first document of a YAML text. Each step pulls its next event with Next,
// and Node consumes exactly the events of its own node, up to the matching end event. libyaml
// reads the text in place, so the text must outlive the Parser.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Result<Value> Document() {
    Event start;
    if (!Next(&start)) return {Value(), err_};  // stream start
    Event doc;
    if (!Next(&doc)) return {Value(), err_};
    // A stream without a document, such as an empty file, gives a null Value and no error.
    if (doc.ev.type != YAML_DOCUMENT_START_EVENT) return {Value(), nullptr};
    Event root;
    if (!Next(&root)) return {Value(), err_};
    Value v;
    if (!Node(root.ev, 0, &v)) return {Value(), err_};
    Event end;
    // Pulls the event after the root, so that an error libyaml meets there is still reported.
    // Reading stops here: later documents in the stream are ignored.
    if (!Next(&end)) return {Value(), err_};
    return {std::move(v), nullptr};
  }

 private:
  bool Next(Event* e) {
    if (!yaml_parser_parse(&parser_, &e->ev)) {
      std::string problem = parser_.problem ? parser_.problem : "parse error";
      if (parser_.context) problem = std::string(parser_.context) + " " + problem;
      // libyaml counts lines from 0, messages from 1.
      return Fail(Sprintf("yaml: line %d: %v", parser_.problem_mark.line + 1, problem));
    }
    e->set = true;
    return true;
  }

  bool Fail(std::string text) {
    if (!err_) err_ = NewError(std::move(text));
    return false;
  }

  void Remember(const yaml_char_t* anchor, const Value& v) {
    // Runs only once a node is complete, so an alias inside its own anchor finds nothing and
    // fails, and no value can contain itself. An anchor name used again replaces the earlier value
    // for the aliases that follow.
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = v;
  }

  bool Scalar(const yaml_event_t& ev, Value* out) {
    std::string_view text = ScalarText(ev);
    std::string_view tag = ev.data.scalar.tag ? reinterpret_cast<const char*>(ev.data.scalar.tag) : "";
    if (tag == kBinaryTag) {
      std::string bytes;
      if (!FromBase64(text, &bytes)) return Fail("yaml: invalid base64 data in a !!binary scalar");
      *out = Value(std::move(bytes));
      return true;
    }
    // Quoted and block scalars are text whatever they look like: "12" in quotes is text, a plain
    // 12 an integer. The tags !!str and "!" do the same for a plain scalar; other tags are
    // ignored, and the text alone decides.
    if (ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE || tag == "tag:yaml.org,2002:str" || tag == "!") {
      *out = Value(text);
      return true;
    }
    YamlScalar s = ResolveYamlPlain(text);
    switch (s.type) {
      case YamlScalar::Type::kNull: *out = Value(); break;
      case YamlScalar::Type::kBool: *out = Value(s.b); break;
      case YamlScalar::Type::kInt: *out = Value(Int{s.i}); break;
      case YamlScalar::Type::kFloat: *out = Value(F64{s.f}); break;
      // Timestamps have no type of their own in a Value and keep their text.
      case YamlScalar::Type::kTimestamp:
      case YamlScalar::Type::kText: *out = Value(text); break;
    }
    return true;
  }

  bool Node(const yaml_event_t& ev, int depth, Value* out) {
    if (depth > kMaxYamlDepth) return Fail("yaml: document nested too deeply");
    switch (ev.type) {
      case YAML_ALIAS_EVENT: {
        auto it = anchors_.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
        if (it == anchors_.end()) {
          return Fail(
              Sprintf("yaml: unknown anchor '%v' referenced", reinterpret_cast<const char*>(ev.data.alias.anchor)));
        }
        // The sum runs over the whole document and is checked before anything is copied. Take a
        // list of ten scalars (11 nodes) and further lists that each hold ten aliases of the one
        // before: three such levels add 110, 1110 and 11110, and in the fourth, at 11111 an alias,
        // the eighth brings the sum to 101218 and fails. The copy is a Clone because lists and
        // maps are held by shared pointer and would otherwise be shared between places in the
        // tree.
        alias_nodes_ += CountNodes(it->second, kMaxAliasNodes);
        if (alias_nodes_ > kMaxAliasNodes) return Fail("yaml: document expands aliases too much");
        *out = it->second.Clone();
        return true;
      }
      case YAML_SCALAR_EVENT:
        if (!Scalar(ev, out)) return false;
        Remember(ev.data.scalar.anchor, *out);
        return true;
      case YAML_SEQUENCE_START_EVENT: {
        auto list = std::make_shared<List>();
        for (;;) {
          Event item;
          if (!Next(&item)) return false;
          if (item.ev.type == YAML_SEQUENCE_END_EVENT) break;
          list->emplace_back();
          // The child is built in place. The pointer to the last element stays good because
          // nothing is added to this list until the call returns.
          if (!Node(item.ev, depth + 1, &list->back())) return false;
        }
        *out = Value(std::move(list));
        Remember(ev.data.sequence_start.anchor, *out);
        return true;
      }
      case YAML_MAPPING_START_EVENT: {
        auto map = std::make_shared<TextMap>();
        for (;;) {
          Event key;
          if (!Next(&key)) return false;
          if (key.ev.type == YAML_MAPPING_END_EVENT) break;
          std::string name;
          if (key.ev.type == YAML_SCALAR_EVENT) {
            // A key keeps its written text and is never resolved: `on` gives the key "on" and `1`
            // the key "1". Only a !!binary key is decoded first.
            name = std::string(ScalarText(key.ev));
            const yaml_char_t* tag = key.ev.data.scalar.tag;
            if (tag && reinterpret_cast<const char*>(tag) == std::string_view(kBinaryTag)) {
              Value k;
              if (!Scalar(key.ev, &k)) return false;
              name = *k.AsString();
            }
          } else if (key.ev.type == YAML_ALIAS_EVENT) {
            Value k;
            if (!Node(key.ev, depth + 1, &k)) return false;
            // An alias may stand as a key only if its anchor holds text; one that names an integer
            // is refused.
            if (!k.AsString()) return Fail("yaml: a mapping key must be a scalar");
            name = *k.AsString();
          } else {
            return Fail(Sprintf("yaml: line %d: a mapping key must be a scalar", key.ev.start_mark.line + 1));
          }
          // The value is stored by plain assignment, so of two equal keys the later one wins.
          Event val;
          if (!Next(&val)) return false;
          Value v;
          if (!Node(val.ev, depth + 1, &v)) return false;
          (*map)[name] = std::move(v);
        }
        *out = Value(std::move(map));
        Remember(ev.data.mapping_start.anchor, *out);
        return true;
      }
      default: return Fail("yaml: unexpected event in a document");
    }
  }

  yaml_parser_t parser_;
  // The transparent comparison lets an alias be looked up by its C string without building a
  // std::string.
  std::map<std::string, Value, std::less<>> anchors_;
  size_t alias_nodes_ = 0;
  Error err_;
};

}  // namespace

YamlScalar ResolveYamlPlain(std::string_view text) {
  using Type = YamlScalar::Type;
  YamlScalar r;
  // Null is tested first, which also guarantees a first character for the tests further down. Only
  // these spellings count, so "nULL" is text, while the words for true and false match in any
  // case.
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    r.type = Type::kNull;
    return r;
  }
  for (std::string_view word : {"y", "yes", "true", "on"}) {
    if (EqualsIgnoreCase(text, word)) {
      r.type = Type::kBool;
      r.b = true;
      return r;
    }
  }
  for (std::string_view word : {"n", "no", "false", "off"}) {
    if (EqualsIgnoreCase(text, word)) {
      r.type = Type::kBool;
      return r;
    }
  }
  const char c = text[0];
  // Integers come before floats because ParseFloat accepts "12" as well. A date such as 2001-12-14
  // fails both at its first inner dash and so reaches the timestamp test.
  if (IsDigit(c) || c == '+' || c == '-') {
    if (ParseInt(text, &r.i)) {
      r.type = Type::kInt;
      return r;
    }
  }
  if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
    if (ParseFloat(text, &r.f)) {
      r.type = Type::kFloat;
      return r;
    }
  }
  if (IsDigit(c) && IsTimestamp(text)) r.type = Type::kTimestamp;
  return r;
}

Result<std::string> YamlText(const Value& v) { return Emitter().Document(v); }

Error WriteYaml(Writer& writer, const Value& v, const DvtContext* ctx) {
  Debugf(ctx, "Writing YAML to writer %v...", writer.Describe());
  // The text is complete before the writer is touched, so a value that can't be written leaves the
  // target as it was.
  auto [text, err] = YamlText(v);
  if (err) return err;
  return writer.Write(text);
}

Result<Value> ParseYaml(std::string_view text) { return Parser(text).Document(); }

Result<Value> ReadYamlTree(const std::string& path, const DvtContext* ctx) {
  Debugf(ctx, "Reading YAML from file %v", path);
  // Configuration files only: a few KiB, far below the bound.
  auto [bytes, err] = ReadBoundedFile(path, std::size_t{64} << 20, FinalLink::kFollow, ctx);
  if (err) return {Value(), err};
  return ParseYaml(bytes);
}

// Tells why a text can't stand in a one-line YAML comment, as a phrase to follow the name of the
// text, or gives an empty view if it can. Line breaks are tested before control characters, since
// '\n', '\r' and U+0085 are both and a break is the more telling answer; a tab is allowed. The
// phrases are literals, so the view stays valid.
std::string_view YamlCommentTextFault(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const size_t n = DecodeUtf8(text, i, &c);
    if (n == 0) return "is not valid UTF-8";
    i += n;
    if (c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029) return "holds a line break";
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c < 0xA0)) return "holds a control character";
    // Beyond the controls, what a YAML reader refuses anywhere in a stream.
    if (c == 0xFFFE || c == 0xFFFF) return "holds a character that YAML does not allow";
  }
  return "";
}

}  // namespace orvo::util
