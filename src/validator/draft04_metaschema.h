// The draft-04 meta-schema, built into the validator so that references to it resolve
// without a network. Immutable; safe from any thread.
#pragma once

#include <string_view>

namespace orvo::validator {

/// The URI under which the meta-schema is known (without fragment).
inline constexpr std::string_view kDraft04MetaschemaUri = "http://json-schema.org/draft-04/schema";

/// The meta-schema's JSON text.
std::string_view Draft04Metaschema();

}  // namespace orvo::validator
