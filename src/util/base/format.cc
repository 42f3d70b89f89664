/*
 * Formats typed arguments by printf-like directives and renders numbers and quoted strings.
 * SprintfV parses each directive into a FmtSpec and passes it to the argument; the fmt_detail
 * writers append the result to the caller's string, and Val picks the writer for a dynamic value,
 * recursing into lists and maps. Text is composed first and padded last, so widths count the sign
 * and leading zeros too. A wrong verb or argument count is reported inside the output as a "%!"
 * mark, not as an error.
 */
#include "util/base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/base/utf8.h"

namespace orvo::util {
namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
// one.
size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Pads `text` to the requested width; numbers take zero padding after their sign.
void Pad(std::string& out, std::string_view text, const FmtSpec& opts, bool numeric) {
  // Widths are in characters, not bytes, so text beyond ASCII still lines up. A text that is
  // already wide enough is never cut.
  size_t len = CountChars(text);
  if (opts.width < 0 || len >= static_cast<size_t>(opts.width)) {
    out += text;
    return;
  }
  size_t fill = opts.width - len;
  // Tested before zero, so left alignment wins whichever order the flags came in: zeros on the
  // right would change a number.
  if (opts.minus) {
    out += text;
    out.append(fill, ' ');
  } else if (opts.zero && numeric) {
    // The sign stays in front of the zeros: "-42" in width 6 becomes "-00042", not "000-42".
    size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ')) ? 1 : 0;
    out += text.substr(0, sign);
    out.append(fill, '0');
    out += text.substr(sign);
  } else if (opts.zero) {
    out.append(fill, '0');
    out += text;
  } else {
    out.append(fill, ' ');
    out += text;
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t Utf8SeqLen(std::string_view s, size_t i) {
  char32_t cp;
  return DecodeUtf8(s, i, &cp);
}

// Writes the sign, then zeros up to the precision, then the digits. The precision does not count
// the sign: -7 with precision 3 gives "-007". The magnitude and its sign come separately; 24 bytes
// hold the 20 digits of the largest 64-bit value.
void Digits(std::string& text, std::uint64_t u, bool neg, const FmtSpec& opts) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, u);
  std::string_view digits(buf, end - buf);
  // A minus beats the plus flag, and plus beats space.
  if (neg) text += '-';
  else if (opts.plus) text += '+';
  else if (opts.space) text += ' ';
  if (opts.prec >= 0 && digits.size() < static_cast<size_t>(opts.prec)) {
    text.append(opts.prec - digits.size(), '0');
  }
  text += digits;
}

void Integer(std::string& out, std::uint64_t mag, bool neg, std::string_view type, bool is_unsigned,
             const FmtSpec& opts) {
  std::string text;
  switch (opts.verb) {
    case 'v':
      // Only unsigned values show as hexadecimal under %#v, so 255 gives "0xff"; signed ones fall
      // through to decimal.
      if (opts.sharp && is_unsigned) {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, mag, 16);
        text = "0x" + std::string(buf, end);
        break;
      }
      [[fallthrough]];
    case 'd': Digits(text, mag, neg, opts); break;
    case 'c':
      // Clamped before the cast to 32 bits, which would otherwise wrap: 0x100000041 would turn
      // into 'A'. The limit is one past the last Unicode code point, so an oversized value stays
      // invalid.
      AppendUtf8(text, neg ? 0xFFFD : static_cast<char32_t>(std::min<std::uint64_t>(mag, 0x110000)));
      Pad(out, text, opts, false);
      return;
    default: {
      // The number inside the bad-verb mark is written with default options, so the directive's
      // flags, width and precision do not alter it.
      FmtSpec plain;
      Digits(text, mag, neg, plain);
      fmt_detail::BadVerb(out, type, text, opts);
      return;
    }
  }
  // With a precision the width pads with spaces: the precision alone says how many zeros lead.
  FmtSpec pad = opts;
  // For example 7 with zero flag, width 8 and precision 3 gives five spaces and "007".
  if (opts.prec >= 0) pad.zero = false;
  Pad(out, text, pad, true);
}

}  // namespace

namespace {

struct Decimal {
  bool neg;
  std::string digits;  // shortest round-trip digits, no leading zeros
  int exp;             // decimal exponent of the first digit
};

// Splits scientific notation into its parts: 125 is written as "1.25e+02" and gives digits "125"
// and exponent 2. With no precision given, to_chars writes the fewest digits that read back as the
// same value.
Decimal Shortest(double d, bool is32) {
  char buf[64];
  // A float must be converted as a float: 0.1f widened to double would show as
  // 0.10000000149011612.
  std::to_chars_result r = is32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d),
                                                std::chars_format::scientific)
                                : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  // The sign is read from the text, so negative zero keeps its minus.
  Decimal out{sci[0] == '-', "", 0};
  if (out.neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  out.exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  return out;
}

// The exponent gets at least min_exp_digits digits: digit "1" with exponent -7 gives "1e-07" for 2
// and "1e-7" for 1.
std::string Exponential(const Decimal& dec, int min_exp_digits) {
  std::string out = dec.neg ? "-" : "";
  out += dec.digits[0];
  if (dec.digits.size() > 1) {
    out += '.';
    out += dec.digits.substr(1);
  }
  out += dec.exp < 0 ? "e-" : "e+";
  std::string e = std::to_string(std::abs(dec.exp));
  if (static_cast<int>(e.size()) < min_exp_digits) out.append(min_exp_digits - e.size(), '0');
  return out + e;
}

std::string Fixed(const Decimal& dec) {
  std::string out = dec.neg ? "-" : "";
  const std::string& digits = dec.digits;
  int exp = dec.exp;
  // Below one, -exp - 1 zeros follow the point: digits "25" with exponent -3 give "0.0025".
  if (exp < 0) {
    out += "0.";
    out.append(-exp - 1, '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    // A whole number: zeros fill the places up to the units, so "12" with exponent 3 gives "1200".
    // When the digits end exactly at the units, none are added.
    out.append(exp + 1 - digits.size(), '0');
  } else {
    // The point falls inside the digits: "1234" with exponent 1 gives "12.34".
    out += digits.substr(0, exp + 1);
    out += '.';
    out += digits.substr(exp + 1);
  }
  return out;
}

}  // namespace

std::string FloatText(double d, bool is32) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  Decimal dec = Shortest(d, is32);
  // 100000 stays as it is and 1234567 becomes "1.234567e+06"; 0.0001 stays and 0.00001 becomes
  // "1e-05". NaN and infinity have left above because Shortest expects digits and an exponent.
  return dec.exp < -4 || dec.exp >= 6 ? Exponential(dec, 2) : Fixed(dec);
}

// Switches to exponents much later than FloatText and does not pad them: 1234567 stays as it is,
// 1e21 gives "1e+21" and 1e-7 gives "1e-7". Zero is excluded from the lower limit so that it
// prints as "0". The value must be finite.
std::string JsonFloatText(double d, bool is32) {
  Decimal dec = Shortest(d, is32);
  double a = std::fabs(is32 ? static_cast<float>(d) : d);
  return a != 0 && (a < 1e-6 || a >= 1e21) ? Exponential(dec, 1) : Fixed(dec);
}

namespace {

// Walks s by UTF-8 sequence and hands a byte that starts no valid sequence, a valid
// multi-byte sequence, and a single ASCII byte each to its own writer, inside quotes.
template <class Bad, class Wide, class Ascii>
std::string Quoted(std::string_view s, Bad bad, Wide wide, Ascii ascii) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SeqLen(s, i);
    if (n == 0) {
      bad(out, static_cast<unsigned char>(s[i]));
      // Advances by one byte only, so each byte of a broken sequence is reported and a valid
      // character after it is still found.
      ++i;
    } else if (n > 1) {
      wide(out, s.substr(i, n));
      i += n;
    } else {
      ascii(out, static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  out += '"';
  return out;
}

// The prefix and c in `digits` lower-case hexadecimal digits: \x7f, \u003c.
void AppendHex(std::string& out, std::string_view prefix, unsigned char c, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int k = digits - 1; k >= 0; --k) out += kHex[(c >> (4 * k)) & 0xF];
}

}  // namespace

// Valid multi-byte characters stay as they are, while an invalid byte keeps its value as \xNN.
// ASCII controls without a short escape also use \x: byte 1 gives \x01.
std::string Quote(std::string_view s) {
  return Quoted(
      s, [](std::string& out, unsigned char c) { AppendHex(out, "\\x", c, 2); },
      [](std::string& out, std::string_view seq) { out += seq; },
      [](std::string& out, unsigned char c) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\a': out += "\\a"; break;
          case '\b': out += "\\b"; break;
          case '\f': out += "\\f"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '\v': out += "\\v"; break;
          default:
            if (c < 0x20 || c == 0x7F) AppendHex(out, "\\x", c, 2);
            else out += static_cast<char>(c);
        }
      });
}

std::string JsonQuote(std::string_view s) {
  return Quoted(
      s, [](std::string& out, unsigned char) { out += "\\ufffd"; },
      [](std::string& out, std::string_view seq) {
        // These two separators are legal in JSON, but older JavaScript treats them as line ends
        // inside a string literal.
        if (seq == "\xE2\x80\xA8") out += "\\u2028";
        else if (seq == "\xE2\x80\xA9") out += "\\u2029";
        else out += seq;
      },
      [](std::string& out, unsigned char c) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            if (c < 0x20 || c == '<' || c == '>' || c == '&') AppendHex(out, "\\u", c, 4);
            else out += static_cast<char>(c);
        }
      });
}

namespace fmt_detail {

// Composes the mark "%!verb(type=text)": a bool true under %d gives "%!d(bool=true)". No padding
// is applied.
void BadVerb(std::string& out, std::string_view type, std::string_view text, const FmtSpec& opts) {
  out += "%!";
  out += opts.verb;
  out += '(';
  out += type;
  out += '=';
  out += text;
  out += ')';
}

void Nil(std::string& out, const FmtSpec& opts) {
  if (opts.verb == 'v' || opts.verb == 's') {
    Pad(out, "<nil>", opts, false);
  } else {
    out += "%!";
    out += opts.verb;
    out += "(<nil>)";
  }
}

void Bool(std::string& out, bool b, const FmtSpec& opts) {
  const char* text = b ? "true" : "false";
  if (opts.verb == 'v') Pad(out, text, opts, false);
  else BadVerb(out, "bool", text, opts);
}

void Signed(std::string& out, std::int64_t i, std::string_view type, const FmtSpec& opts) {
  // Negated as unsigned: the most negative 64-bit value has no positive counterpart in the signed
  // type, and negating it there would overflow. Here it correctly gives 2^63.
  std::uint64_t mag = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  Integer(out, mag, i < 0, type, false, opts);
}

void Unsigned(std::string& out, std::uint64_t u, std::string_view type, const FmtSpec& opts) {
  Integer(out, u, false, type, true, opts);
}

void Float(std::string& out, double d, bool is32, const FmtSpec& opts) {
  std::string text;
  // An explicit precision means significant digits; without one the shortest round-trip text is
  // used. NaN and infinity ignore the precision.
  if (opts.prec >= 0 && !std::isnan(d) && !std::isinf(d)) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*g", opts.prec == 0 ? 1 : opts.prec, d);
    text = buf;
  } else {
    text = FloatText(d, is32);
  }
  // FloatText already signs positive infinity, hence the test for an existing plus.
  if (opts.plus && text[0] != '-' && text[0] != '+') text.insert(0, "+");
  if (opts.verb == 'v') Pad(out, text, opts, true);
  else BadVerb(out, is32 ? "float32" : "float64", text, opts);
}

void Text(std::string& out, std::string_view s, const FmtSpec& opts) {
  switch (opts.verb) {
    case 'v':
      if (opts.sharp) {
        Pad(out, Quote(s), opts, false);
        return;
      }
      [[fallthrough]];
    case 's':
      if (opts.prec >= 0) {
        size_t i = 0;
        // The precision counts characters: each turn takes one lead byte and the continuation
        // bytes after it, so "héllo" at precision 2 is cut to "hé", three bytes, and never inside
        // a character.
        for (int n = 0; i < s.size() && n < opts.prec; ++n) {
          ++i;
          while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        }
        s = s.substr(0, i);
      }
      Pad(out, s, opts, false);
      return;
    default: BadVerb(out, "string", s, opts);
  }
}

// For objects and errors, which have both a plain and a debug form. The debug form is padded but
// not cut, whatever the precision.
void Stringer(std::string& out, std::string_view text, std::string_view type, std::string_view debug_form,
              const FmtSpec& opts) {
  if (opts.verb == 'v' && opts.sharp) Pad(out, debug_form, opts, false);
  else if (opts.verb == 'v' || opts.verb == 's')
    Text(out, text, FmtSpec{opts.minus, false, false, false, opts.zero, opts.width, opts.prec, 's'});
  else BadVerb(out, type, text, opts);
}

void ErrorArg(std::string& out, const Error& e, const FmtSpec& opts) {
  if (!e) {
    Nil(out, opts);
    return;
  }
  // The debug form is the type name with the quoted text in braces: *errors.errorString{"boom"}.
  Stringer(out, e.Text(), e.TypeName(), std::string(e.TypeName()) + "{" + Quote(e.Text()) + "}", opts);
}

namespace {

template <class C, class F>
void Container(std::string& out, const C& c, std::string_view sharp_head, const FmtSpec& opts, F&& each) {
  const bool sharp = opts.sharp && opts.verb == 'v';
  // The head and separators depend on the form: a list of 1 and 2 gives "[1 2]", or "[]interface
  // {}{1, 2}" under %#v.
  out += sharp ? std::string(sharp_head) + "{" : (std::is_same_v<C, List> ? "[" : "map[");
  bool first = true;
  for (const auto& e : c) {
    if (!first) out += sharp ? ", " : " ";
    first = false;
    // The directive's options apply to each element, not to the container: width 4 turns the list
    // of 1 and 2 into "[   1    2]".
    each(e);
  }
  out += sharp ? '}' : ']';
}

// Inside a generic container %#v shows a null element as "interface {}(nil)".
void Elem(std::string& out, const Value& v, const FmtSpec& opts) {
  if (v.IsNull() && opts.sharp && opts.verb == 'v') out += "interface {}(nil)";
  else Val(out, v, opts);
}

}  // namespace

// Dispatches on the type the value holds at the moment. The number branches must stay last: they
// use T::rep_type, which the types handled earlier do not have. Held list, map and object pointers
// are dereferenced, so they must not be null.
void Val(std::string& out, const Value& v, const FmtSpec& opts) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          Nil(out, opts);
        } else if constexpr (std::is_same_v<T, bool>) {
          Bool(out, x, opts);
        } else if constexpr (std::is_same_v<T, std::string>) {
          Text(out, x, opts);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<List>>) {
          Container(out, *x, "[]interface {}", opts, [&](const Value& e) { Elem(out, e, opts); });
        } else if constexpr (std::is_same_v<T, std::shared_ptr<TextMap>>) {
          const bool sharp = opts.sharp && opts.verb == 'v';
          Container(out, *x, "map[string]interface {}", opts, [&](const auto& kv) {
            if (sharp) out += Quote(kv.first);
            else Text(out, kv.first, opts);
            out += ':';
            Elem(out, kv.second, opts);
          });
        } else if constexpr (std::is_same_v<T, std::shared_ptr<AnyMap>>) {
          Container(out, *x, "map[interface {}]interface {}", opts, [&](const auto& kv) {
            Elem(out, kv.first, opts);
            out += ':';
            Elem(out, kv.second, opts);
          });
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const Object>>) {
          Stringer(out, x->String(), x->TypeName(), x->DebugString(), opts);
        } else if constexpr (std::is_floating_point_v<typename T::rep_type>) {
          Float(out, x.v, std::is_same_v<typename T::rep_type, float>, opts);
        } else if constexpr (std::is_signed_v<typename T::rep_type>) {
          Signed(out, x.v, KindName(T::kKind), opts);
        } else {
          Unsigned(out, x.v, KindName(T::kKind), opts);
        }
      },
      v.rep());
}

}  // namespace fmt_detail

// Copies literal text and replaces each directive, read in the order flags, width, precision,
// verb. Arguments are used strictly from left to right: "%d of %s" with only the number 3 gives "3
// of %!s(MISSING)".
std::string SprintfV(std::string_view format, const FmtArg* args, std::size_t n) {
  std::string out;
  out.reserve(format.size() + 16 * n);
  size_t argi = 0;
  for (size_t i = 0; i < format.size();) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    FmtSpec opts;
    for (; i < format.size(); ++i) {
      char c = format[i];
      if (c == '-') opts.minus = true;
      else if (c == '+') opts.plus = true;
      else if (c == '#') opts.sharp = true;
      else if (c == ' ') opts.space = true;
      else if (c == '0') opts.zero = !opts.minus;
      else break;
    }
    auto number = [&](int* into) {
      bool any = false;
      int v = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        // Further digits are consumed but ignored once v reaches 100000, so the number stays below
        // a million and cannot overflow an int.
        if (v < 100000) v = v * 10 + (format[i] - '0');
        ++i;
        any = true;
      }
      if (any) *into = v;
      return any;
    };
    number(&opts.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits means precision 0, which differs from no precision at all.
      opts.prec = 0;
      number(&opts.prec);
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      // Leaves the scan only; arguments not yet used are still reported below.
      break;
    }
    // The verb may be any character; decode a multi-byte one whole.
    size_t vlen = Utf8SeqLen(format, i);
    // A byte that starts no valid sequence is taken as a one-byte verb, so the scan always moves
    // on.
    if (vlen == 0) vlen = 1;
    std::string_view verb = format.substr(i, vlen);
    i += vlen;
    // Handled before an argument is taken, so "%%" uses none; flags and width in front of the
    // second sign have no effect.
    if (verb == "%") {
      out += '%';
      continue;
    }
    // The spec holds a single char, so a longer verb gets a placeholder here and its mark is built
    // below from the whole sequence.
    opts.verb = vlen == 1 ? verb[0] : '?';
    if (argi >= n) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& arg = args[argi++];
    if (opts.verb == 'T') {
      // The type name is written as a plain string, so width and precision work for %T as they do
      // for %s.
      FmtSpec text = opts;
      text.verb = 's';
      fmt_detail::Text(out, arg.TypeName(), text);
    } else if (vlen > 1) {
      out += "%!";
      out += verb;
      out += '(' + arg.TypeName() + '=';
      arg.Format(out, FmtSpec{});
      out += ')';
    } else {
      arg.Format(out, opts);
    }
  }
  // Surplus arguments are listed with type and value, so a mismatch between format and call shows
  // in the result.
  if (argi < n) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < n; ++k) {
      if (k > argi) out += ", ";
      out += args[k].TypeName();
      out += '=';
      args[k].Format(out, FmtSpec{});
    }
    out += ')';
  }
  return out;
}

}  // namespace orvo::util
