/*
 * Reads and writes one replica-set member kept as a loosely typed map. Getters go through helpers
 * that accept a few kinds and fall back to a default, so they never fail on a missing or oddly
 * typed key. Setters write into the shared map, creating it first if the handle holds none.
 * Normalising feeds each getter's result back into the map, which makes defaults explicit; the
 * copying form does so on its own map, leaving the source untouched.
 */
#include "core/member.h"

#include <cmath>
#include <limits>
#include <utility>

namespace orvo::core {

namespace {

using util::F64;
using util::I64;
using util::Int;
using util::TextMap;
using util::Value;

// An absent document, a missing key and a stored null all give nullptr, so callers treat them
// alike. The result points into the map and must be used before that entry goes away.
const Value* Lookup(const std::shared_ptr<TextMap>& doc, const char* key) {
  if (!doc) return nullptr;
  auto it = doc->find(key);
  if (it == doc->end() || it->second.IsNull()) return nullptr;
  return &it->second;
}

// Truncation toward zero; documents carry small whole numbers here, so NaN reads as 0
// and values beyond the range saturate instead of being undefined.
std::int64_t TruncToInt64(double d) {
  if (std::isnan(d)) return 0;
  // The limit is 2^63, which a double holds exactly, while the largest int64 is not representable;
  // hence >= here. The lower limit -2^63 is itself valid, so the next test is a strict <.
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::int64_t MapFieldAsInt64(const std::shared_ptr<TextMap>& doc, const char* key, std::int64_t def) {
  const Value* v = Lookup(doc, key);
  if (!v) return def;
  // Fractions are cut, not rounded: votes of 1.9 read as 1. A number stored as text is not parsed
  // and yields the default.
  if (const auto* f = v->Get<F64>()) return TruncToInt64(f->v);
  if (const auto* i = v->Get<I64>()) return i->v;
  if (const auto* i = v->Get<Int>()) return i->v;
  return def;
}

// The native int is 64 bits wide, so the narrowing is the identity.
std::int64_t MapFieldAsInt(const std::shared_ptr<TextMap>& doc, const char* key, std::int64_t def) {
  return MapFieldAsInt64(doc, key, def);
}

double MapFieldAsFloat64(const std::shared_ptr<TextMap>& doc, const char* key, double def) {
  const Value* v = Lookup(doc, key);
  if (!v) return def;
  if (const auto* f = v->Get<F64>()) return f->v;
  if (const auto* i = v->Get<I64>()) return static_cast<double>(i->v);
  if (const auto* i = v->Get<Int>()) return static_cast<double>(i->v);
  return def;
}

bool MapFieldAsBool(const std::shared_ptr<TextMap>& doc, const char* key, bool def) {
  const Value* v = Lookup(doc, key);
  if (!v) return def;
  if (const bool* b = v->AsBool()) return *b;
  return def;
}

hosts::HostPort MapFieldAsHostPort(const std::shared_ptr<TextMap>& doc, const char* key, const hosts::HostPort& def) {
  const Value* v = Lookup(doc, key);
  if (!v) return def;
  // A text and a host:port value are both accepted, so a member reads the same before and after
  // normalising.
  if (const std::string* s = v->AsString()) return hosts::HostPort(*s);
  if (const auto* hp = v->As<hosts::HostPort>()) return *hp;
  return def;
}

std::shared_ptr<TextMap> MapFieldAsMap(const std::shared_ptr<TextMap>& doc, const char* key,
                                       std::shared_ptr<TextMap> def) {
  const Value* v = Lookup(doc, key);
  if (!v) return def;
  // Hands out the stored map, so changes made through the result are changes to the member.
  if (auto m = v->TextMapPtr()) return m;
  return def;
}

}  // namespace

Member::Member() : doc_(std::make_shared<TextMap>()) {}

Member::Member(std::shared_ptr<TextMap> doc) : doc_(std::move(doc)) {}

TextMap& Member::Doc() {
  // A handle made over a null document gets its map on the first write; copies of the handle taken
  // earlier do not see it.
  if (!doc_) doc_ = std::make_shared<TextMap>();
  return *doc_;
}

std::int64_t Member::Id() const { return MapFieldAsInt(doc_, "_id", 0); }
hosts::HostPort Member::HostPort() const { return MapFieldAsHostPort(doc_, "host", hosts::HostPort()); }
bool Member::ArbiterOnly() const { return MapFieldAsBool(doc_, "arbiterOnly", false); }
bool Member::BuildIndexes() const { return MapFieldAsBool(doc_, "buildIndexes", true); }
bool Member::Hidden() const { return MapFieldAsBool(doc_, "hidden", false); }
double Member::Priority() const { return MapFieldAsFloat64(doc_, "priority", 1.0); }
// The default is a fresh map on each call; edits to it are lost unless it is stored with SetTags.
std::shared_ptr<TextMap> Member::Tags() const { return MapFieldAsMap(doc_, "tags", std::make_shared<TextMap>()); }
std::int64_t Member::SlaveDelay() const { return MapFieldAsInt64(doc_, "slaveDelay", 0); }
std::int64_t Member::Votes() const { return MapFieldAsInt(doc_, "votes", 1); }

Member& Member::SetId(std::int64_t id) {
  Doc()["_id"] = Int{id};
  return *this;
}
Member& Member::SetHostPort(const std::string& host_port) {
  Doc()["host"] = hosts::HostPort(host_port).ToValue();
  return *this;
}
Member& Member::SetArbiterOnly(bool arbiter_only) {
  Doc()["arbiterOnly"] = arbiter_only;
  return *this;
}
Member& Member::SetPriority(double priority) {
  Doc()["priority"] = priority;
  return *this;
}
Member& Member::SetTags(std::shared_ptr<TextMap> tags) {
  Doc()["tags"] = Value(std::move(tags));
  return *this;
}
Member& Member::SetVotes(std::int64_t votes) {
  Doc()["votes"] = Int{votes};
  return *this;
}

void Member::NormalizeWithDefaults() {
  // Each value is read before the map changes, in the order of the known keys.
  SetId(Id());
  // A host stored as text becomes a host:port value, and a missing one becomes an explicit empty
  // one.
  Doc()["host"] = HostPort().ToValue();
  SetArbiterOnly(ArbiterOnly());
  Doc()["buildIndexes"] = BuildIndexes();
  Doc()["hidden"] = Hidden();
  SetPriority(Priority());
  SetTags(Tags());
  // This key is stored as I64, whereas the id and votes are stored as Int.
  Doc()["slaveDelay"] = I64{SlaveDelay()};
  SetVotes(Votes());
}

Member Member::NormalizedCopy() const {
  // Copies only the top level: new keys stay out of the source, but a nested map such as the tags
  // is still shared.
  Member copy(doc_ ? std::make_shared<TextMap>(*doc_) : std::make_shared<TextMap>());
  copy.NormalizeWithDefaults();
  return copy;
}

// Any nonzero priority passes here, while IsPriorityNode needs one above zero. A hidden member
// with priority 1 cannot become primary yet still counts as a priority node.
bool Member::CanBecomePrimary() const { return !Hidden() && !ArbiterOnly() && Priority() != 0; }

bool Member::IsPriorityNode() const { return Priority() > 0 && !ArbiterOnly(); }

}  // namespace orvo::core
