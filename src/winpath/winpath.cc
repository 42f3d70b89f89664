/*
 * Clean splits off the volume that VolumeNameLen measures, then rebuilds the rest element by
 * element in one pass. Join only glues elements together and leaves the tidying to Clean. Both
 * separators are accepted on input, and results use backslashes.
 */
#include "winpath/winpath.h"

namespace orvo::winpath {
namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::size_t VolumeNameLen(std::string_view path) {
  const std::size_t l = path.size();
  if (l < 2) return 0;
  if (IsLetter(path[0]) && path[1] == ':') return 2;
  // Five characters are the shortest share, "\\a\b". A host starting with "." is refused, so
  // "\\.\pipe" has no volume.
  if (l >= 5 && IsSlash(path[0]) && IsSlash(path[1]) && !IsSlash(path[2]) && path[2] != '.') {
    // The host runs to the first separator that is not the last character; the share
    // follows it up to the next separator.
    for (std::size_t n = 3; n < l - 1; ++n) {
      if (!IsSlash(path[n])) continue;
      ++n;
      if (IsSlash(path[n]) || path[n] == '.') return 0;
      while (n < l && !IsSlash(path[n])) ++n;
      return n;
    }
  }
  return 0;
}

std::string FromSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

std::string Clean(std::string_view path) {
  const std::size_t vol_len = VolumeNameLen(path);
  const std::string_view volume = path.substr(0, vol_len);
  const std::string_view tail = path.substr(vol_len);
  // A bare share is complete, but "C:" means the drive's current directory and becomes "C:.".
  if (tail.empty()) {
    if (vol_len > 1 && path[1] != ':') return FromSlash(path);
    return std::string(path) + ".";
  }
  const bool rooted = IsSlash(tail[0]);
  const std::size_t n = tail.size();
  std::string out;
  // floor is the length of out that ".." may not remove: the root, or leading ".." elements.
  std::size_t r = 0, floor = 0;
  if (rooted) {
    out += '\\';
    r = floor = 1;
  }
  while (r < n) {
    if (IsSlash(tail[r])) {
      ++r;
    } else if (tail[r] == '.' && (r + 1 == n || IsSlash(tail[r + 1]))) {
      // Taking a final "." here also keeps the tail[r + 1] of the next test in range.
      ++r;
    } else if (tail[r] == '.' && tail[r + 1] == '.' && (r + 2 == n || IsSlash(tail[r + 2]))) {
      r += 2;
      if (out.size() > floor) {
        std::size_t w = out.size() - 1;
        while (w > floor && !IsSlash(out[w])) --w;
        // Cuts the last element with its separator: "a\b" becomes "a".
        out.resize(w);
      } else if (!rooted) {
        // A relative path keeps the ".." and raises floor past it; a rooted one drops it.
        if (!out.empty()) out += '\\';
        out += "..";
        floor = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '\\';
      for (; r < n && !IsSlash(tail[r]); ++r) out += tail[r];
    }
  }
  if (out.empty()) out = ".";
  return FromSlash(volume) + out;
}

std::string Join(const std::vector<std::string>& elem) {
  std::size_t first = 0;
  while (first < elem.size() && elem[first].empty()) ++first;
  // Skipping leading empty elements keeps the result from becoming rooted.
  if (first == elem.size()) return "";
  std::string joined = elem[first];
  for (std::size_t i = first + 1; i < elem.size(); ++i) {
    joined += '\\';
    joined += elem[i];
  }
  return Clean(joined);
}

const util::Error& SkipDir() {
  // Never deleted, so the reference stays valid even during program exit.
  static const util::Error& err = *new util::Error(util::NewError("skip this directory"));
  return err;
}

}  // namespace orvo::winpath
