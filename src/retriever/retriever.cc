/*
 * Chooses the retriever from the source's kind alone; a later SetSource on the result does not
 * repeat the choice.
 */
#include "retriever/retriever.h"

#include "retriever/file_retriever.h"
#include "retriever/url_retriever.h"

namespace orvo::retriever {

std::unique_ptr<Retriever> BuildRetriever(const DocumentSource& source, const Credentials& credentials) {
  if (source.IsUrl()) return std::make_unique<UrlRetriever>(source, credentials);
  return std::make_unique<FileRetriever>(source);
}

}  // namespace orvo::retriever
