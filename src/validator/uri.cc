/*
 * Parse cuts the base and the reference into components, ResolveUri picks for each component which
 * of the two supplies it, and Compose joins the choice into text again. RemoveDotSegments cleans
 * the paths that the reference supplies or is merged into. SplitFragment stands apart and uses
 * none of these helpers.
 */
#include "validator/uri.h"

#include <vector>

namespace orvo::validator {
namespace {

// The flags tell a component that is present but empty from one that is absent: "a?" has a query,
// "a" has none. The scheme needs no flag, since Parse accepts no empty one.
struct Parts {
  std::string scheme, authority, path, query, fragment;
  bool has_authority = false, has_query = false, has_fragment = false;
};

Parts Parse(std::string_view s) {
  Parts p;
  // The fragment is cut first and the query next, so that delimiters inside them are not misread:
  // "a#b?c" has the fragment "b?c" and no query.
  if (auto hash = s.find('#'); hash != std::string_view::npos) {
    p.fragment = s.substr(hash + 1);
    p.has_fragment = true;
    s = s.substr(0, hash);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    p.query = s.substr(q + 1);
    p.has_query = true;
    s = s.substr(0, q);
  }
  // A scheme is letters, digits, "+", "-", "." before the first ":", starting with a letter.
  if (auto colon = s.find(':'); colon != std::string_view::npos && colon > 0) {
    bool scheme = (s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z');
    for (std::size_t i = 1; scheme && i < colon; ++i) {
      char c = s[i];
      scheme = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    }
    if (scheme) {
      p.scheme = s.substr(0, colon);
      s = s.substr(colon + 1);
    }
  }
  if (s.substr(0, 2) == "//") {
    s = s.substr(2);
    auto slash = s.find('/');
    p.authority = s.substr(0, slash);
    p.has_authority = true;
    s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
  }
  p.path = s;
  return p;
}

// Uses out as a stack: "/a/b/../c" pushes a and b, pops b, pushes c and gives "/a/c". A ".." with
// nothing to pop is dropped. Empty segments are kept, so "/a/" keeps its final slash.
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const bool absolute = !path.empty() && path[0] == '/';
  if (absolute) i = 1;
  bool trailing_slash = false;
  while (i <= path.size()) {
    auto next = path.find('/', i);
    std::string seg = path.substr(i, next == std::string::npos ? std::string::npos : next - i);
    const bool last = next == std::string::npos;
    trailing_slash = false;
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
    }
    if (last) break;
    i = next + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  // A final "." or ".." leaves a directory: "/a/b/.." gives "/a/". An empty result stays empty, as
  // a slash would make a relative path absolute.
  if (trailing_slash && !result.empty() && result.back() != '/') result += '/';
  return result;
}

std::string Compose(const Parts& p) {
  std::string s;
  if (!p.scheme.empty()) s += p.scheme + ":";
  if (p.has_authority) s += "//" + p.authority;
  s += p.path;
  if (p.has_query) s += "?" + p.query;
  if (p.has_fragment) s += "#" + p.fragment;
  return s;
}

}  // namespace

std::string ResolveUri(std::string_view base_text, std::string_view ref_text) {
  if (base_text.empty()) return std::string(ref_text);
  const Parts base = Parse(base_text);
  const Parts ref = Parse(ref_text);
  Parts t;
  if (!ref.scheme.empty()) {
    t = ref;
    t.path = RemoveDotSegments(ref.path);
  } else {
    t.scheme = base.scheme;
    if (ref.has_authority) {
      t.authority = ref.authority;
      t.has_authority = true;
      t.path = RemoveDotSegments(ref.path);
      t.query = ref.query;
      t.has_query = ref.has_query;
    } else {
      t.authority = base.authority;
      t.has_authority = base.has_authority;
      if (ref.path.empty()) {
        t.path = base.path;
        t.query = ref.has_query ? ref.query : base.query;
        t.has_query = ref.has_query || base.has_query;
      } else {
        if (ref.path[0] == '/') {
          t.path = RemoveDotSegments(ref.path);
        } else {
          std::string merged;
          if (base.has_authority && base.path.empty()) {
            merged = "/" + ref.path;
          } else {
            auto slash = base.path.rfind('/');
            // The reference replaces what follows the base's last slash: "c" against "/a/b" gives
            // "/a/c".
            merged = (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + ref.path;
          }
          t.path = RemoveDotSegments(merged);
        }
        t.query = ref.query;
        t.has_query = ref.has_query;
      }
    }
    // The base's fragment is never carried over.
    t.fragment = ref.fragment;
    t.has_fragment = ref.has_fragment;
  }
  return Compose(t);
}

std::pair<std::string, std::string> SplitFragment(std::string_view uri) {
  auto hash = uri.find('#');
  // "a" and "a#" give the same pair, so callers cannot tell an empty fragment from none.
  if (hash == std::string_view::npos) return {std::string(uri), ""};
  return {std::string(uri.substr(0, hash)), std::string(uri.substr(hash + 1))};
}

}  // namespace orvo::validator
