#include "retriever/retriever.h"

#include "retriever/file_retriever.h"
#include "retriever/url_retriever.h"
#include "util/files.h"

namespace orvo::retriever {

std::unique_ptr<Retriever> BuildRetriever(const std::string& source, const Credentials& credentials) {
  if (util::IsHttp(source)) return std::make_unique<UrlRetriever>(source, credentials);
  return std::make_unique<FileRetriever>(source);
}

}  // namespace orvo::retriever
