/*
 * Converts zone bounds between their text form and typed driver values, and compares them. On the
 * way out, ToOrvoDbValues calls ToOrvoDbValue for each bound, which picks a parser by FieldType;
 * on the way back, ToTagMinMaxValues calls OrvoDbValueToTagMinMax for each element, which picks
 * the type name by the kind of value. Failures travel as the err half of a Result, and the list
 * functions then drop what they had built. A round trip keeps the meaning but may rewrite the
 * text, as "+007" becomes "7".
 */
#include "core/tag_min_max.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "kesh/date_time.h"
#include "kesh/decimal128.h"
#include "kesh/min_max_key.h"
#include "kesh/object_id.h"
#include "kesh/timestamp.h"
#include "util/base/format.h"
#include "util/base/readable_json.h"
#include "util/base/struct_string.h"
#include "util/convert.h"

namespace orvo::core {

namespace {

using util::Error;
using util::Result;

// Leaves the value half default-constructed, so a caller has to test err before it uses the value.
Result<util::Value> Failed(Error err) {
  Result<util::Value> r;
  r.err = std::move(err);
  return r;
}

Result<util::Value> Int32From(const std::string& text) {
  auto [i, err] = util::ParseInt10(text);
  if (err) return Failed(err);
  // The parse is 64 bits wide, so the range is checked before the cast: "2147483648" parses but is
  // one above the 32-bit maximum and would otherwise change its value.
  if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
    return Failed(util::NewError(util::Sprintf("ParseInt: parsing %v: value out of range", util::Quote(text))));
  }
  return {util::I32{static_cast<std::int32_t>(i)}, nullptr};
}

Result<util::Value> DoubleFrom(const std::string& text) {
  // The non-finite values have no decimal form; these spellings read back what DoubleText writes.
  if (text == "NaN") return {std::numeric_limits<double>::quiet_NaN(), nullptr};
  // "Inf" is accepted on input only; DoubleText writes "+Inf".
  if (text == "+Inf" || text == "Inf") return {std::numeric_limits<double>::infinity(), nullptr};
  if (text == "-Inf") return {-std::numeric_limits<double>::infinity(), nullptr};
  // Exponents are accepted here although DoubleText writes none: "1e21" comes back as 1 followed
  // by 21 zeros.
  auto [d, err] = util::ParseFloatDecimal(text);
  if (err) return Failed(err);
  return {d, nullptr};
}

// The shortest decimal text that reads back to d, never with an exponent.
std::string DoubleText(double d) {
  // std::to_chars has its own spellings for these, which the exact matches in DoubleFrom would
  // miss.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Fixed notation gets long for tiny values: a sign, "0." and up to 324 decimals make 327
  // characters, so the conversion cannot run out of room.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// Formats at float precision, because widening first would expose digits the float never held:
// 0.1f gives "0.1" here but "0.10000000149011612" as a double.
std::string FloatText(float f) {
  if (std::isnan(f) || std::isinf(f)) return DoubleText(f);
  char buf[80];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::shared_ptr<TagMinMax> Bound(const std::string& key, const char* type, std::string text) {
  return std::make_shared<TagMinMax>(TagMinMax{key, type, std::move(text)});
}

}  // namespace

std::string TagMinMax::String() const { return util::StructString(this); }

bool TagMinMax::Equals(const TagMinMax* other) const {
  // Compares texts, not the values they stand for: "1" and "01" differ although both parse to the
  // same number.
  return other != nullptr && Field == other->Field && FieldType == other->FieldType && Value == other->Value;
}

bool Equals(const TagMinMax* a, const TagMinMax* b) {
  // With a null on either side, a == b holds just when both are null; past this line both can be
  // dereferenced.
  if (a == nullptr || b == nullptr) return a == b;
  return a->Equals(b);
}

util::TextMap TagMinMax::ToMap() const { return {{"field", Field}, {"fieldType", FieldType}, {"value", Value}}; }

Result<util::Value> TagMinMax::ToOrvoDbValue() const {
  if (FieldType == "string") return {Value, nullptr};
  if (FieldType == "oid") {
    // Checked ahead of FromHex so that a malformed id gives this message with the text in it.
    if (!kesh::ObjectId::IsValidHex(Value)) {
      return Failed(util::NewError(util::Sprintf("Error converting into ObjectId: %v", Value)));
    }
    auto [oid, err] = kesh::ObjectId::FromHex(Value);
    if (err) return Failed(err);
    return {util::Value::Of<kesh::ObjectId>(oid), nullptr};
  }
  if (FieldType == "integer") return Int32From(Value);
  // The three types share one signed 64-bit parse and differ only in the wrapper put around the
  // number.
  if (FieldType == "long" || FieldType == "date" || FieldType == "timestamp") {
    auto [i, err] = util::ParseInt10(Value);
    if (err) return Failed(err);
    // Dates stay in whole milliseconds, so every year the 64-bit count reaches survives.
    if (FieldType == "date") return {util::Value::Of<kesh::DateTime>(i), nullptr};
    if (FieldType == "timestamp") return {util::Value::Of<kesh::Timestamp>(i), nullptr};
    return {util::I64{i}, nullptr};
  }
  if (FieldType == "double") return DoubleFrom(Value);
  if (FieldType == "decimal") {
    auto [dec, err] = kesh::Decimal128::Parse(Value);
    if (err) return Failed(err);
    return {util::Value::Of<kesh::Decimal128>(dec), nullptr};
  }
  // The two key types carry no value, so the text is ignored, even when it is empty.
  if (FieldType == "minKey") return {util::Value::Of<kesh::MinKey>(), nullptr};
  if (FieldType == "maxKey") return {util::Value::Of<kesh::MaxKey>(), nullptr};
  return Failed(util::NewError(util::Sprintf("unsupported type: %v of value %v (%T)", FieldType, Value, Value)));
}

Result<std::shared_ptr<TagMinMax>> OrvoDbValueToTagMinMax(const std::string& key, const util::Value& value) {
  if (const std::string* s = value.AsString()) {
    // The text alone decides: a string of 24 hex digits is labelled "oid" and converts to an
    // ObjectId next time, not to a string.
    return {Bound(key, kesh::ObjectId::IsValidHex(*s) ? "oid" : "string", *s), nullptr};
  }
  if (const auto* i = value.Get<util::Int>()) return {Bound(key, "integer", std::to_string(i->v)), nullptr};
  if (const auto* i = value.Get<util::I32>()) return {Bound(key, "integer", std::to_string(i->v)), nullptr};
  // The width of the driver type picks the name, not the size of the number: a 64-bit 5 is "long"
  // and so stays 64 bits wide on the way back.
  if (const auto* i = value.Get<util::I64>()) return {Bound(key, "long", std::to_string(i->v)), nullptr};
  if (const auto* f = value.Get<util::F64>()) return {Bound(key, "double", DoubleText(f->v)), nullptr};
  if (const auto* f = value.Get<util::F32>()) return {Bound(key, "double", FloatText(f->v)), nullptr};
  if (const auto* oid = value.As<kesh::ObjectId>()) return {Bound(key, "oid", oid->Hex()), nullptr};
  if (const auto* dec = value.As<kesh::Decimal128>()) return {Bound(key, "decimal", dec->String()), nullptr};
  if (const auto* dt = value.As<kesh::DateTime>()) {
    return {Bound(key, "date", std::to_string(dt->UnixMillis())), nullptr};
  }
  if (const auto* ts = value.As<kesh::Timestamp>()) {
    return {Bound(key, "timestamp", std::to_string(ts->value())), nullptr};
  }
  // The "1" is a fixed placeholder that ToOrvoDbValue does not read.
  if (value.As<kesh::MinKey>()) return {Bound(key, "minKey", "1"), nullptr};
  if (value.As<kesh::MaxKey>()) return {Bound(key, "maxKey", "1"), nullptr};
  Result<std::shared_ptr<TagMinMax>> r;
  // The pointer in r stays null on this path.
  r.err = util::NewError(
      util::Sprintf("unsupported (key,value)=(%v,%v) (type of value = %T)", key, util::ReadableJson(value), value));
  return r;
}

Result<kesh::Document> ToOrvoDbValues(const TagMinMaxes& values) {
  Result<kesh::Document> r;
  // The pointers are dereferenced unchecked, so the list must hold no null bound.
  for (const auto& tmm : values) {
    auto [v, err] = tmm->ToOrvoDbValue();
    if (err) {
      r.err = err;
      // Discards the elements already appended, so a caller never gets a bound with some of its
      // fields missing.
      r.value = kesh::Document();
      return r;
    }
    r.value.Append(tmm->Field, std::move(v));
  }
  return r;
}

Result<TagMinMaxes> ToTagMinMaxValues(const kesh::Document& m) {
  Result<TagMinMaxes> r;
  for (const auto& e : m.elems()) {
    auto [tmm, err] = OrvoDbValueToTagMinMax(e.name, e.value);
    if (err) {
      r.err = err;
      // As in ToOrvoDbValues, a failure returns no partial list.
      r.value.clear();
      return r;
    }
    r.value.push_back(std::move(tmm));
  }
  return r;
}

bool TagMinMaxSliceEquals(const TagMinMaxes& a, const TagMinMaxes& b, const util::DvtContext* ctx) {
  // Equal lengths are settled first, which keeps b[i] in range in the loop below.
  if (a.size() != b.size()) {
    util::Debugf(ctx, "TagMinMax a = %v does not equal TagMinMax b = %v because they are different lengths.", a, b);
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Goes through the pointer overload, so nulls at the same index count as equal.
    if (!Equals(a[i].get(), b[i].get())) {
      util::Debugf(ctx,
                   "TagMinMax a = %v does not equal TagMinMax b = %v because tagMinMax at idx = %v, "
                   "a = (%v) but b = (%v) .",
                   a, b, i, a[i], b[i]);
      return false;
    }
  }
  return true;
}

}  // namespace orvo::core
