// Sprintf: printf-style formatting over any argument with the verbs %v %s %d %T %#v %c %%,
// the flags "-+# 0", width and precision. It never fails: a missing, surplus or unsuitable
// argument leaves a marker ("%!v(MISSING)", "%!(EXTRA int=1)", "%!d(string=x)") in the text.
// Width counts characters, not bytes. Floats print in their shortest form, with an exponent
// when the decimal exponent is below -4 or at least 6.
// Arguments: built-in numbers, bool, texts, Value, Error, types with String(), described
// records (record.h), vectors, maps and shared_ptrs of those. Pure functions; thread-safe.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/base/error.h"
#include "util/base/type_names.h"
#include "util/base/value.h"

namespace orvo::util {

/// One parsed verb with its flags.
struct FmtSpec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

template <class T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

/// A text in double quotes with escapes: \" \\ \n \t and the like, other control characters
/// and bytes that are not UTF-8 as \xNN ("a\"b\n"); valid UTF-8 passes through.
std::string Quote(std::string_view s);
/// A text as a JSON string (HTML-safe escaping of <, > and &).
std::string JsonQuote(std::string_view s);
/// The shortest text of a float (float32 when is32), with the exponent rule above.
std::string FloatText(double d, bool is32 = false);
/// The shortest text of a finite float as JSON writes it: fixed notation unless the
/// magnitude is below 1e-6 or at least 1e21 ("1e-7", "1.5e+21").
std::string JsonFloatText(double d, bool is32 = false);

namespace fmt_detail {

// Leaf formatters; each applies the requested verb, width and flags.
void Bool(std::string& out, bool b, const FmtSpec& opts);
void Signed(std::string& out, std::int64_t i, std::string_view type, const FmtSpec& opts);
void Unsigned(std::string& out, std::uint64_t u, std::string_view type, const FmtSpec& opts);
void Float(std::string& out, double d, bool is32, const FmtSpec& opts);
void Text(std::string& out, std::string_view s, const FmtSpec& opts);
/// A value whose text form is `text` (errors, String() types): %v and %s give the text,
/// %#v gives `debug_form`, anything else the bad-verb marker.
void Stringer(std::string& out, std::string_view text, std::string_view type, std::string_view debug_form,
              const FmtSpec& opts);
void Val(std::string& out, const Value& v, const FmtSpec& opts);
void ErrorArg(std::string& out, const Error& e, const FmtSpec& opts);
void Nil(std::string& out, const FmtSpec& opts);
/// "%!<verb>(<type>=<text>)".
void BadVerb(std::string& out, std::string_view type, std::string_view text, const FmtSpec& opts);
template <class T>
void FormatRecord(std::string& out, const T& v, const FmtSpec& opts, bool pointer);

template <class T>
void Format(std::string& out, const T& v, const FmtSpec& opts);

template <class T>
void Format(std::string& out, const T& v, const FmtSpec& opts) {
  if constexpr (std::is_same_v<T, Value>) {
    Val(out, v, opts);
  } else if constexpr (std::is_same_v<T, Error>) {
    ErrorArg(out, v, opts);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    Nil(out, opts);
  } else if constexpr (std::is_same_v<T, bool>) {
    Bool(out, v, opts);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    Signed(out, v, TypeNameOf<T>(), opts);
  } else if constexpr (std::is_integral_v<T>) {
    Unsigned(out, v, TypeNameOf<T>(), opts);
  } else if constexpr (std::is_floating_point_v<T>) {
    Float(out, static_cast<double>(v), std::is_same_v<T, float>, opts);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    Text(out, std::string_view(v), opts);
  } else if constexpr (HasString<T>) {
    std::string text = v.String();
    if constexpr (requires { v.DebugString(); }) {
      Stringer(out, text, TypeNameOf<T>(), v.DebugString(), opts);
    } else if constexpr (Described<T>) {
      if (opts.sharp && opts.verb == 'v') {
        FormatRecord(out, v, opts, false);
        return;
      }
      Stringer(out, text, TypeNameOf<T>(), text, opts);
    } else {
      Stringer(out, text, TypeNameOf<T>(), Quote(text), opts);
    }
  } else if constexpr (Described<T>) {
    FormatRecord(out, v, opts, false);
  } else if constexpr (IsSharedPtr<T>::value || IsOptional<T>::value) {
    if (!v) {
      Nil(out, opts);
    } else if constexpr (Described<std::remove_cv_t<typename T::element_type>> &&
                         !HasString<std::remove_cv_t<typename T::element_type>>) {
      FormatRecord(out, *v, opts, true);
    } else {
      Format(out, *v, opts);
    }
  } else if constexpr (IsVector<T>::value) {
    if (opts.sharp && opts.verb == 'v') {
      out += TypeNameOfValue(v);
      out += '{';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        Format(out, v[i], opts);
      }
      out += '}';
    } else {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        Format(out, v[i], opts);
      }
      out += ']';
    }
  } else if constexpr (IsMap<T>::value) {
    const bool sharp = opts.sharp && opts.verb == 'v';
    out += sharp ? TypeNameOfValue(v) + "{" : "map[";
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) out += sharp ? ", " : " ";
      first = false;
      Format(out, k, opts);
      out += ':';
      Format(out, val, opts);
    }
    out += sharp ? '}' : ']';
  } else {
    static_assert(sizeof(T) == 0, "no text form for this type");
  }
}

}  // namespace fmt_detail

/// A formatting argument: a non-owning view of any formattable value.
class FmtArg {
 public:
  template <class T>
  FmtArg(const T& v)  // NOLINT: built implicitly from every argument
      : obj_(&v),
        format_([](std::string& out, const void* p, const FmtSpec& s) {
          fmt_detail::Format(out, *static_cast<const T*>(p), s);
        }),
        type_([](const void* p) { return TypeNameOfValue(*static_cast<const T*>(p)); }) {}

  void Format(std::string& out, const FmtSpec& opts) const { format_(out, obj_, opts); }
  std::string TypeName() const { return type_(obj_); }

 private:
  const void* obj_;
  void (*format_)(std::string&, const void*, const FmtSpec&);
  std::string (*type_)(const void*);
};

/// Formats with a list of already-wrapped arguments.
std::string SprintfV(std::string_view format, const FmtArg* args, std::size_t n);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return SprintfV(format, nullptr, 0);
  } else {
    const FmtArg list[] = {FmtArg(args)...};
    return SprintfV(format, list, sizeof...(A));
  }
}

/// The default text form of one value, as %v prints it.
template <class T>
std::string ToText(const T& v) {
  std::string out;
  fmt_detail::Format(out, v, FmtSpec{});
  return out;
}

}  // namespace orvo::util
