/*
 * Compares zone ranges and converts them to maps and to and from OrvoDbTag. Both conversions
 * translate the lower bounds, then the upper ones, and stop at the first error with no record
 * made. The free functions add handling for null.
 */
#include "core/tag.h"

#include "util/base/struct_string.h"
#include "util/list_helpers.h"

namespace orvo::core {

namespace {

// Gives null, not an empty list, when there are no bounds. Each pointer is dereferenced, so none
// may be null.
util::Value BoundMaps(const TagMinMaxes& bounds) {
  if (bounds.empty()) return util::Value();
  util::List out;
  out.reserve(bounds.size());
  for (const auto& b : bounds) out.emplace_back(b->ToMap());
  return out;
}

}  // namespace

std::string Tag::String() const { return util::StructString(this); }

// Bounds match in any order here, unlike in ShConfig::Tag, which compares them in order.
bool Tag::Equals(const core::Tag* other, const util::DvtContext* ctx) const {
  return other != nullptr && Ns == other->Ns && util::SliceUnorderedEqual(Min, other->Min, ctx) &&
         util::SliceUnorderedEqual(Max, other->Max, ctx) && Tag == other->Tag;
}

bool Equals(const Tag* a, const Tag* b, const util::DvtContext* ctx) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equals(b, ctx);
}

util::TextMap Tag::ToMap() const {
  return {{"ns", Ns}, {"min", BoundMaps(Min)}, {"max", BoundMaps(Max)}, {"tag", Tag}};
}

util::Result<std::shared_ptr<OrvoDbTag>> Tag::ToOrvoDbTag() const {
  util::Result<std::shared_ptr<OrvoDbTag>> r;
  auto [min, min_err] = ToOrvoDbValues(Min);
  if (min_err) {
    r.err = min_err;
    return r;
  }
  auto [max, max_err] = ToOrvoDbValues(Max);
  if (max_err) {
    r.err = max_err;
    return r;
  }
  // The id takes a copy of min, so it must be built before min is moved into the record on the
  // next line.
  kesh::Document id{{"ns", Ns}, {"min", util::Value::Of<kesh::Document>(min)}};
  r.value = std::make_shared<OrvoDbTag>(OrvoDbTag{std::move(id), Ns, std::move(min), std::move(max), Tag});
  return r;
}

util::Result<std::shared_ptr<core::Tag>> OrvoDbTag::ToTag() const {
  util::Result<std::shared_ptr<core::Tag>> r;
  auto [min, min_err] = ToTagMinMaxValues(Min);
  if (min_err) {
    r.err = min_err;
    return r;
  }
  auto [max, max_err] = ToTagMinMaxValues(Max);
  if (max_err) {
    r.err = max_err;
    return r;
  }
  // The result comes from the namespace, bounds and tag; the id is not read back.
  r.value = std::make_shared<core::Tag>(core::Tag{Ns, std::move(min), std::move(max), Tag});
  return r;
}

util::Result<std::shared_ptr<OrvoDbTag>> ToOrvoDbTag(const Tag* tag) {
  // A null tag gives a null result without an error, so callers must check the pointer too.
  if (tag == nullptr) return {};
  return tag->ToOrvoDbTag();
}

util::Result<std::shared_ptr<Tag>> ToTag(const OrvoDbTag* db_tag) {
  if (db_tag == nullptr) return {};
  return db_tag->ToTag();
}

}  // namespace orvo::core
