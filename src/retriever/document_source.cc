/*
 * Turns the source text into one value: a served URL is kept as its parse or its refusal, any
 * other text as a path. The scheme is worked out apart from that choice, so a path can carry one
 * too.
 */
#include "retriever/document_source.h"

#include <cctype>

#include "util/files.h"

namespace orvo::retriever {
namespace {

// The scheme of a text written as a URL ("ftp" of "ftp://h/x"), or "" for a path.
std::string UrlScheme(std::string_view text) {
  const std::size_t end = text.find("://");
  if (end == std::string_view::npos || end == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return "";
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return std::string(text.substr(0, end));
}

}  // namespace

DocumentSource DocumentSource::Of(std::string_view text) {
  DocumentSource source;
  source.is_url_ = util::IsHttp(text);
  source.scheme_ = UrlScheme(text);
  if (source.is_url_) {
    auto [url, err] = util::HttpUrl::Parse(text);
    source.url_ = std::move(url);
    source.url_err_ = std::move(err);
    // A refused URL has no parse to show, so the raw text is redacted.
    source.shown_ = source.url_err_ ? util::RedactUrl(text) : source.url_.Shown();
  } else {
    source.path_ = std::string(text);
    source.shown_ = util::RedactUrl(text);
  }
  return source;
}

}  // namespace orvo::retriever
