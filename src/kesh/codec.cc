/*
 * Turns documents into length-prefixed little-endian bytes and back. Decoding goes from DecodeTop,
 * which checks the size and the outer frame, to Doc, Elements and ValueOf, which call one another
 * for nested documents while a position moves forward inside the enclosing frame. Encoding runs
 * through Encoder::Doc, Element and ObjectElement, which append to one buffer and fill in a
 * document's length once its content is written. Both directions share the type bytes, the UTF-8
 * check and the limits on nesting and size, and an error ends the whole call without a partial
 * result.
 */
#include "kesh/codec.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "kesh/date_time.h"
#include "kesh/decimal128.h"
#include "kesh/element_kinds.h"
#include "kesh/min_max_key.h"
#include "kesh/object_id.h"
#include "kesh/timestamp.h"
#include "util/base/format.h"
#include "util/base/utf8.h"

namespace orvo::kesh {
namespace {

// The byte that opens an element and selects the layout of its value. Decoder and encoder both use
// these constants, so a changed number alters what can be read as well as what is written. The
// unsigned base type keeps 0xFF at 255 in the decoder's switch.
enum Type : std::uint8_t {
  kDouble = 0x01,
  kString = 0x02,
  kDocument = 0x03,
  kArray = 0x04,
  kBinary = 0x05,
  kUndefined = 0x06,
  kObjectId = 0x07,
  kBool = 0x08,
  kDate = 0x09,
  kNull = 0x0A,
  kRegex = 0x0B,
  kDbPointer = 0x0C,
  kCode = 0x0D,
  kSymbol = 0x0E,
  kCodeWithScope = 0x0F,
  kInt32 = 0x10,
  kTimestamp = 0x11,
  kInt64 = 0x12,
  kDecimal = 0x13,
  kMinKey = 0xFF,
  kMaxKey = 0x7F,
};
// A subtype inside a kBinary value, not an element type, so sharing its number with kString causes
// no clash.
constexpr std::uint8_t kOldBinary = 0x02;

// Gives decoding errors their common prefix; the encoder's errors begin with "cannot encode"
// instead.
util::Error Corrupt(std::string_view what) { return util::NewError("invalid binary document: " + std::string(what)); }

// Names and texts are UTF-8 in this format; a server refuses anything else, so neither
// direction lets other bytes through. A name is quoted (with its bad bytes escaped); a
// text, which may be large, is not.
util::Error NotUtf8(std::string_view what, std::string_view s) {
  // The result carries no prefix, because callers in both directions add their own. Null means
  // that the bytes are valid.
  const size_t at = util::InvalidUtf8At(s);
  if (at == std::string_view::npos) return nullptr;
  const std::string shown = what == "name" ? " " + util::Quote(s) : "";
  return util::NewError(util::Sprintf("%s%s is not valid UTF-8 at byte %d", what, shown, at));
}

std::uint64_t LoadLE(const char* p, int n) {
  std::uint64_t v = 0;
  // Starts at the highest byte and shifts it up: 10 27 00 00 gives 0x2710, or 10000. Without the
  // unsigned cast a byte such as 0xFF could be sign-extended and overwrite the bits already
  // gathered.
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

void StoreLE(std::string& out, std::uint64_t v, int n) {
  // Writes the lowest byte first and drops whatever lies above n bytes: 300 in four bytes is 2C 01
  // 00 00. A negative number cast to unsigned keeps its two's complement form, so -2 becomes FE FF
  // FF FF.
  for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// ---- decoding ----

class Decoder {
 public:
  explicit Decoder(bool ordered) : ordered_(ordered) {}

  // Checks the frame of a document that starts at `at` within [at, end) and gives its length.
  static util::Error Frame(std::string_view in, size_t at, size_t end, size_t* len) {
    // Four length bytes and the closing NUL make 5 the smallest document. The subtraction is
    // unsigned, so callers must pass at <= end.
    if (end - at < 5) return Corrupt("document shorter than 5 bytes");
    const auto n = static_cast<std::int32_t>(LoadLE(in.data() + at, 4));
    // Also catches negative lengths, which the cast to size_t below would turn into huge ones.
    if (n < 5) return Corrupt(util::Sprintf("document length %d below 5", n));
    if (static_cast<size_t>(n) > end - at) {
      return Corrupt(util::Sprintf("document length %d exceeds the %d bytes left", n, end - at));
    }
    // Checking the last byte here lets Elements leave it out of its range without looking at it
    // again.
    if (in[at + static_cast<size_t>(n) - 1] != '\0') return Corrupt("document not terminated by NUL");
    *len = static_cast<size_t>(n);
    return nullptr;
  }

  // Reads the elements of the framed document in[at, at+len), calling sink(name, value).
  template <class Sink>
  util::Error Elements(std::string_view in, size_t at, size_t len, int depth, Sink&& sink) {
    // Limits the recursion through Doc, Elements and ValueOf, so deeply nested input cannot
    // exhaust the stack. Level 100 is still read and level 101 is refused.
    if (depth > kMaxNesting) return Corrupt(util::Sprintf("nesting deeper than %d", kMaxNesting));
    size_t pos = at + 4;
    // Since the range stops before this byte, no name or value can consume the terminator.
    const size_t end = at + len - 1;  // the terminating NUL
    // The readers never move pos beyond end, so the loop stops exactly there. A zero byte met
    // earlier does not end the document: it is taken as a type and refused.
    while (pos < end) {
      const auto type = static_cast<std::uint8_t>(in[pos++]);
      std::string name;
      if (util::Error err = CString(in, &pos, end, &name)) return err;
      if (util::Error err = NotUtf8("name", name)) return Corrupt(err.Text());
      util::Value v;
      if (util::Error err = ValueOf(type, in, &pos, end, depth, &v)) {
        // Each level adds its own name on the way out, so a fault in "b" inside "a" names "b"
        // first and "a" after it.
        return util::NewError(util::Sprintf("%v (element %s)", err, util::Quote(name)));
      }
      sink(std::move(name), std::move(v));
    }
    return nullptr;
  }

  // Both branches read the same bytes and differ only in the container that the sink fills. *out
  // is set only after all elements were read, so a failure leaves it as it was.
  util::Error Doc(std::string_view in, size_t at, size_t len, int depth, util::Value* out) {
    if (ordered_) {
      Document d;
      util::Error err = Elements(in, at, len, depth,
                                 [&](std::string n, util::Value v) { d.Append(std::move(n), std::move(v)); });
      if (err) return err;
      *out = util::Value::Of<Document>(std::move(d));
      return nullptr;
    }
    util::TextMap m;
    util::Error err = Elements(in, at, len, depth,
                               [&](std::string n, util::Value v) { m[std::move(n)] = std::move(v); });
    if (err) return err;
    *out = util::Value(std::move(m));
    return nullptr;
  }

 private:
  static util::Error Need(size_t pos, size_t end, size_t n) {
    // Comparing with the bytes left, rather than testing pos + n > end, avoids overflow for a
    // large n. It relies on pos <= end.
    if (end - pos < n) return Corrupt(util::Sprintf("value needs %d bytes, %d left", n, end - pos));
    return nullptr;
  }

  static util::Error CString(std::string_view in, size_t* pos, size_t end, std::string* out) {
    // The search is confined to the enclosing document; with pos == end it covers no bytes and
    // reports an unterminated name.
    const void* nul = std::memchr(in.data() + *pos, '\0', end - *pos);
    if (nul == nullptr) return Corrupt("unterminated name or text");
    const size_t n = static_cast<size_t>(static_cast<const char*>(nul) - (in.data() + *pos));
    out->assign(in.data() + *pos, n);
    *pos += n + 1;
    return nullptr;
  }

  // A NUL-terminated text inside a value (names are checked apart, to say so).
  static util::Error CText(std::string_view in, size_t* pos, size_t end, std::string* out) {
    if (util::Error err = CString(in, pos, end, out)) return err;
    if (util::Error err = NotUtf8("text", *out)) return Corrupt(err.Text());
    return nullptr;
  }

  static util::Error String(std::string_view in, size_t* pos, size_t end, std::string* out) {
    if (util::Error err = Need(*pos, end, 4)) return err;
    const auto n = static_cast<std::int32_t>(LoadLE(in.data() + *pos, 4));
    // Need has shown that four bytes exist, so the subtraction cannot wrap. The length counts the
    // closing NUL, which makes 1 the smallest value, for an empty string.
    if (n < 1 || static_cast<size_t>(n) > end - *pos - 4) {
      return Corrupt(util::Sprintf("string length %d out of bounds", n));
    }
    if (in[*pos + 4 + static_cast<size_t>(n) - 1] != '\0') return Corrupt("string not terminated by NUL");
    // "hi" is stored as 03 00 00 00 68 69 00: n is 3, two bytes are kept and pos moves on by 7.
    // Because the length decides the end, a NUL inside the text is kept.
    out->assign(in.data() + *pos + 4, static_cast<size_t>(n) - 1);
    *pos += 4 + static_cast<size_t>(n);
    if (util::Error err = NotUtf8("text", *out)) return Corrupt(err.Text());
    return nullptr;
  }

  util::Error ValueOf(std::uint8_t type, std::string_view in, size_t* pos, size_t end, int depth, util::Value* out) {
    // p stays at the start of the value while pos moves, so the fixed-size cases can call fixed
    // first and then read through p.
    const char* p = in.data() + *pos;
    auto fixed = [&](size_t n) -> util::Error {
      if (util::Error err = Need(*pos, end, n)) return err;
      *pos += n;
      return nullptr;
    };
    util::Error err;
    switch (type) {
      case kDouble: {
        if ((err = fixed(8))) return err;
        const std::uint64_t bits = LoadLE(p, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        *out = util::F64{d};
        return nullptr;
      }
      case kString: {
        std::string s;
        if ((err = String(in, pos, end, &s))) return err;
        *out = std::move(s);
        return nullptr;
      }
      case kDocument:
      case kArray: {
        size_t len;
        // The bound is the parent's end, so a nested document cannot claim bytes that belong to
        // its parent.
        if ((err = Frame(in, *pos, end, &len))) return err;
        const size_t at = *pos;
        *pos += len;
        if (type == kDocument) return Doc(in, at, len, depth + 1, out);
        util::List list;
        // The stored names of array elements are checked as UTF-8 but then dropped; the order of
        // the elements alone sets their index.
        err = Elements(in, at, len, depth + 1, [&](std::string, util::Value v) { list.push_back(std::move(v)); });
        if (err) return err;
        *out = util::Value(std::move(list));
        return nullptr;
      }
      case kBinary: {
        // Four length bytes and one subtype byte come before the data, and the length covers
        // neither.
        if ((err = Need(*pos, end, 5))) return err;
        const auto n = static_cast<std::int32_t>(LoadLE(p, 4));
        if (n < 0 || static_cast<size_t>(n) > end - *pos - 5) {
          return Corrupt(util::Sprintf("binary length %d out of bounds", n));
        }
        const auto subtype = static_cast<std::uint8_t>(p[4]);
        std::string data(p + 5, static_cast<size_t>(n));
        *pos += 5 + static_cast<size_t>(n);
        if (subtype == kOldBinary) {
          // The old binary subtype repeats the length inside the data.
          if (n < 4 || static_cast<std::int32_t>(LoadLE(data.data(), 4)) != n - 4) {
            return Corrupt("old binary inner length mismatch");
          }
          // With 3 bytes of real data, n is 7 and the inner length is 3; only those 3 bytes are
          // kept. The encoder adds the inner length again for this subtype.
          data.erase(0, 4);
        }
        *out = util::Value::Of<Binary>(subtype, std::move(data));
        return nullptr;
      }
      case kUndefined: *out = util::Value::Of<Undefined>(); return nullptr;
      case kObjectId: {
        if ((err = fixed(12))) return err;
        ObjectId::Bytes b;
        std::memcpy(b.data(), p, b.size());
        *out = util::Value::Of<ObjectId>(b);
        return nullptr;
      }
      case kBool:
        if ((err = fixed(1))) return err;
        // Accepting other non-zero bytes as true would let input through that encodes back to
        // different bytes.
        if (*p != 0 && *p != 1) return Corrupt("boolean byte neither 0 nor 1");
        *out = *p == 1;
        return nullptr;
      case kDate:
        if ((err = fixed(8))) return err;
        *out = util::Value::Of<DateTime>(static_cast<std::int64_t>(LoadLE(p, 8)));
        return nullptr;
      case kNull: *out = util::Value(); return nullptr;
      case kRegex: {
        std::string pattern, options;
        if ((err = CText(in, pos, end, &pattern)) || (err = CText(in, pos, end, &options))) {
          return err;
        }
        *out = util::Value::Of<Regex>(std::move(pattern), std::move(options));
        return nullptr;
      }
      case kDbPointer: {
        std::string ns;
        if ((err = String(in, pos, end, &ns))) return err;
        // p still points at the namespace length here, so the id needs a pointer taken after
        // String has moved pos.
        const char* q = in.data() + *pos;
        if ((err = fixed(12))) return err;
        ObjectId::Bytes b;
        std::memcpy(b.data(), q, b.size());
        *out = util::Value::Of<DbPointer>(std::move(ns), ObjectId(b));
        return nullptr;
      }
      case kCode:
      case kSymbol: {
        std::string s;
        if ((err = String(in, pos, end, &s))) return err;
        *out = type == kCode ? util::Value::Of<JavaScript>(std::move(s)) : util::Value::Of<Symbol>(std::move(s));
        return nullptr;
      }
      case kCodeWithScope: {
        if ((err = Need(*pos, end, 4))) return err;
        const auto total = static_cast<std::int32_t>(LoadLE(p, 4));
        // The smallest total is 14: 4 bytes for itself, 5 for an empty code string and 5 for an
        // empty scope document.
        if (total < 14 || static_cast<size_t>(total) > end - *pos) {
          return Corrupt(util::Sprintf("code-with-scope length %d out of bounds", total));
        }
        // Code and scope are read against the declared total rather than the parent's end, so
        // neither can reach into the next element.
        const size_t stop = *pos + static_cast<size_t>(total);
        size_t q = *pos + 4;
        std::string code;
        if ((err = String(in, &q, stop, &code))) return err;
        size_t len;
        if ((err = Frame(in, q, stop, &len))) return err;
        // Frame only ensures that the scope ends at or before stop; bytes left between them would
        // otherwise be skipped unnoticed.
        if (q + len != stop) return Corrupt("code-with-scope length mismatch");
        // The scope is read in element order even when the outer decoder fills maps, because the
        // value below is built from a Document. The depth carries on, so scopes count towards the
        // nesting limit.
        Decoder scoped(true);
        util::Value scope;
        if ((err = scoped.Doc(in, q, len, depth + 1, &scope))) return err;
        *pos = stop;
        *out = util::Value::Of<JavaScript>(std::move(code), *scope.As<Document>());
        return nullptr;
      }
      case kInt32:
        if ((err = fixed(4))) return err;
        *out = util::Int{static_cast<std::int32_t>(LoadLE(p, 4))};
        return nullptr;
      case kTimestamp:
        if ((err = fixed(8))) return err;
        *out = util::Value::Of<Timestamp>(static_cast<std::int64_t>(LoadLE(p, 8)));
        return nullptr;
      case kInt64:
        if ((err = fixed(8))) return err;
        *out = util::I64{static_cast<std::int64_t>(LoadLE(p, 8))};
        return nullptr;
      case kDecimal:
        // The low half comes first in the bytes, while the constructor call passes the high half
        // first.
        if ((err = fixed(16))) return err;
        *out = util::Value::Of<Decimal128>(LoadLE(p + 8, 8), LoadLE(p, 8));
        return nullptr;
      case kMinKey: *out = util::Value::Of<MinKey>(); return nullptr;
      case kMaxKey: *out = util::Value::Of<MaxKey>(); return nullptr;
      default: {
        static constexpr char kDigits[] = "0123456789abcdef";
        // The two halves of the byte index the digit table, so 0x1F prints as 0x1f.
        const char hex[] = {'0', 'x', kDigits[type >> 4], kDigits[type & 15], '\0'};
        return Corrupt(std::string("unknown element type ") + hex);
      }
    }
  }

  // Set once and passed down through nested documents and arrays; true yields Document values,
  // false yields TextMap values.
  bool ordered_;
};

util::Error DecodeTop(std::string_view bytes, bool ordered, util::Value* out) {
  if (bytes.size() > kMaxDocumentSize) return Corrupt("document too large");
  size_t len;
  if (util::Error err = Decoder::Frame(bytes, 0, bytes.size(), &len)) return err;
  // Frame accepts a document shorter than its range, as nested ones need; at the top level any
  // extra bytes are an error.
  if (len != bytes.size()) {
    return Corrupt(util::Sprintf("%d bytes after the document", bytes.size() - len));
  }
  return Decoder(ordered).Doc(bytes, 0, len, 1, out);
}

// ---- encoding ----

class Encoder {
 public:
  // Works on any range whose items unpack into a name and a value, which lets maps, arrays and
  // ordered documents share one writer.
  template <class Elems>
  util::Error Doc(const Elems& elems, int depth) {
    if (depth > kMaxNesting) return util::NewError(util::Sprintf("cannot encode: nesting deeper than %d", kMaxNesting));
    const size_t start = out_.size();
    // The length is not known yet, so four bytes are reserved and PatchLength overwrites them. An
    // empty document is these four bytes and the NUL, patched to 5.
    out_.append(4, '\0');
    for (const auto& [name, value] : elems) {
      if (util::Error err = Element(name, value, depth)) return err;
    }
    out_ += '\0';
    return PatchLength(start);
  }

  std::string& out() { return out_; }

 private:
  util::Error PatchLength(size_t start) {
    // The length includes its own four bytes. A document holding only "a" as an int32 takes 4 + 1
    // + 2 + 4 + 1 = 12 bytes, so it starts with 0C 00 00 00.
    const size_t n = out_.size() - start;
    // This limit also keeps the length well inside the signed 32-bit field that the decoder reads.
    // It applies to nested documents as well as the outer one.
    if (n > kMaxDocumentSize) return util::NewError("cannot encode: document too large");
    std::string len;
    StoreLE(len, n, 4);
    out_.replace(start, 4, len);
    return nullptr;
  }

  util::Error Name(std::uint8_t type, std::string_view name) {
    // On reading, a NUL would end the name early and the rest would be taken for the value. Both
    // checks come before the type byte is written.
    if (name.find('\0') != std::string_view::npos) {
      return util::NewError(util::Sprintf("cannot encode: name %s holds a NUL", util::Quote(name)));
    }
    if (util::Error err = NotUtf8("name", name)) return util::NewError("cannot encode: " + err.Text());
    out_ += static_cast<char>(type);
    out_ += name;
    out_ += '\0';
    return nullptr;
  }

  // For texts stored without a length, where the NUL is the only end mark; String has a length in
  // front and can therefore carry a NUL.
  util::Error CString(std::string_view s) {
    if (s.find('\0') != std::string_view::npos) {
      return util::NewError(util::Sprintf("cannot encode: text %s holds a NUL", util::Quote(s)));
    }
    if (util::Error err = NotUtf8("text", s)) return util::NewError("cannot encode: " + err.Text());
    out_ += s;
    out_ += '\0';
    return nullptr;
  }

  util::Error String(std::string_view s) {
    if (util::Error err = NotUtf8("text", s)) return util::NewError("cannot encode: " + err.Text());
    StoreLE(out_, s.size() + 1, 4);
    out_ += s;
    out_ += '\0';
    return nullptr;
  }

  util::Error Int(std::string_view name, std::int64_t i) {
    // 2147483647 still goes out in 4 bytes, 2147483648 takes 8. The type byte and the width must
    // follow the same test, or the reader would lose its place.
    const bool small = i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max();
    if (util::Error err = Name(small ? kInt32 : kInt64, name)) return err;
    StoreLE(out_, static_cast<std::uint64_t>(i), small ? 4 : 8);
    return nullptr;
  }

  util::Error Element(std::string_view name, const util::Value& v, int depth) {
    util::Error err;
    using util::Kind;
    // A value under a plain kind may in fact be an object. Those cases break out of the switch, so
    // that ObjectElement picks the format by the object's class instead of the kind.
    switch (v.kind()) {
      case Kind::kInvalid: return Name(kNull, name);
      case Kind::kBool:
        if (v.AsObject() != nullptr) break;
        if ((err = Name(kBool, name))) return err;
        out_ += *v.AsBool() ? '\1' : '\0';
        return nullptr;
      case Kind::kInt:
      case Kind::kInt8:
      case Kind::kInt16:
      case Kind::kInt32:
      case Kind::kUint8:
      case Kind::kUint16:
        if (v.AsObject() != nullptr) break;
        if (std::int64_t i; v.AsInt64(&i)) {
          // Only the native Int picks its width by value. The other kinds in this group fit in 32
          // bits and are written as int32 whatever they hold.
          if (v.kind() == Kind::kInt) return Int(name, i);
          if ((err = Name(kInt32, name))) return err;
          StoreLE(out_, static_cast<std::uint64_t>(i), 4);
          return nullptr;
        }
        break;
      case Kind::kInt64:
      case Kind::kUint32:
      case Kind::kUint:
      case Kind::kUint64: {
        if (v.AsObject() != nullptr) break;
        std::int64_t i;
        // Holds the raw unsigned value so that the test below can refuse anything above the int64
        // maximum, such as 9223372036854775808. It stays 0 for kinds that cannot exceed that
        // maximum.
        const std::uint64_t u = v.Get<util::Uint>()  ? v.Get<util::Uint>()->v
                                : v.Get<util::U64>() ? v.Get<util::U64>()->v
                                                     : 0;
        if (!v.AsInt64(&i) || u > static_cast<std::uint64_t>(INT64_MAX)) {
          return util::NewError(util::Sprintf("cannot encode %s: %v is beyond int64", util::Quote(name), v));
        }
        if ((err = Name(kInt64, name))) return err;
        StoreLE(out_, static_cast<std::uint64_t>(i), 8);
        return nullptr;
      }
      case Kind::kFloat32:
      case Kind::kFloat64: {
        if (v.AsObject() != nullptr) break;
        // Widening a 32-bit float to double is exact, so no precision is lost.
        const double d = v.Get<util::F64>() ? v.Get<util::F64>()->v : v.Get<util::F32>()->v;
        if ((err = Name(kDouble, name))) return err;
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        StoreLE(out_, bits, 8);
        return nullptr;
      }
      case Kind::kString:
        if (v.AsObject() != nullptr) break;
        if ((err = Name(kString, name))) return err;
        return String(*v.AsString());
      case Kind::kSlice:
        if (const util::List* list = v.AsList()) {
          if ((err = Name(kArray, name))) return err;
          // The pairs own their names, since the index texts are temporaries, but only refer to
          // the values, which must outlive the Doc call.
          std::vector<std::pair<std::string, const util::Value&>> elems;
          elems.reserve(list->size());
          // Array elements are named by position: "0", "1", "2" and so on.
          for (size_t i = 0; i < list->size(); ++i) elems.emplace_back(std::to_string(i), (*list)[i]);
          return Doc(elems, depth + 1);
        }
        break;
      case Kind::kMap:
        if (const util::TextMap* m = v.AsTextMap()) {
          if ((err = Name(kDocument, name))) return err;
          return Doc(*m, depth + 1);
        }
        if (const util::AnyMap* m = v.AsAnyMap()) {
          std::vector<std::pair<std::string, const util::Value&>> elems;
          // All keys are checked before the type byte goes out, and the first one that is not text
          // refuses the whole map.
          for (const auto& [k, val] : *m) {
            const std::string* key = k.AsString();
            if (key == nullptr) {
              return util::NewError(
                  util::Sprintf("cannot encode %s: map key %v is %T, not string", util::Quote(name), k, k));
            }
            elems.emplace_back(*key, val);
          }
          if ((err = Name(kDocument, name))) return err;
          return Doc(elems, depth + 1);
        }
        break;
      default: break;
    }
    // Reached by each case that breaks out and by kinds the switch does not list; whatever is not
    // an object ends in the error below.
    if (v.AsObject() != nullptr) return ObjectElement(name, *v.AsObject(), depth);
    return util::NewError(util::Sprintf("cannot encode %s: unsupported value of type %T", util::Quote(name), v));
  }

  // Tries the known classes in turn and writes the layout that ValueOf reads for the same type
  // byte. A new element class needs a branch in both places; without one here it ends in the final
  // error.
  util::Error ObjectElement(std::string_view name, const util::Object& o, int depth) {
    util::Error err;
    if (const auto* d = dynamic_cast<const Document*>(&o)) {
      if ((err = Name(kDocument, name))) return err;
      return DocElems(*d, depth + 1);
    }
    if (const auto* id = dynamic_cast<const ObjectId*>(&o)) {
      if ((err = Name(kObjectId, name))) return err;
      out_.append(reinterpret_cast<const char*>(id->bytes().data()), id->bytes().size());
      return nullptr;
    }
    if (const auto* t = dynamic_cast<const DateTime*>(&o)) {
      if ((err = Name(kDate, name))) return err;
      StoreLE(out_, static_cast<std::uint64_t>(t->UnixMillis()), 8);
      return nullptr;
    }
    if (const auto* ts = dynamic_cast<const Timestamp*>(&o)) {
      if ((err = Name(kTimestamp, name))) return err;
      StoreLE(out_, static_cast<std::uint64_t>(ts->value()), 8);
      return nullptr;
    }
    if (const auto* dec = dynamic_cast<const Decimal128*>(&o)) {
      if ((err = Name(kDecimal, name))) return err;
      StoreLE(out_, dec->low(), 8);
      StoreLE(out_, dec->high(), 8);
      return nullptr;
    }
    if (dynamic_cast<const MinKey*>(&o)) return Name(kMinKey, name);
    if (dynamic_cast<const MaxKey*>(&o)) return Name(kMaxKey, name);
    if (dynamic_cast<const Undefined*>(&o)) return Name(kUndefined, name);
    if (const auto* b = dynamic_cast<const Binary*>(&o)) {
      const bool old = b->subtype() == kOldBinary;
      const size_t n = b->data().size() + (old ? 4 : 0);
      // Tested before the length is stored, so n fits its four bytes and an oversized block is not
      // copied first.
      if (n > kMaxDocumentSize) return util::NewError("cannot encode: binary too large");
      if ((err = Name(kBinary, name))) return err;
      StoreLE(out_, n, 4);
      out_ += static_cast<char>(b->subtype());
      // For 3 data bytes of the old subtype the output is length 7, the subtype, length 3, then
      // the data.
      if (old) StoreLE(out_, b->data().size(), 4);
      out_ += b->data();
      return nullptr;
    }
    if (const auto* r = dynamic_cast<const Regex*>(&o)) {
      // The || chain stops at the first error and fixes the order, which must be name, pattern,
      // options as the decoder reads them.
      if ((err = Name(kRegex, name)) || (err = CString(r->pattern())) || (err = CString(r->options()))) {
        return err;
      }
      return nullptr;
    }
    if (const auto* s = dynamic_cast<const Symbol*>(&o)) {
      if ((err = Name(kSymbol, name))) return err;
      return String(s->text());
    }
    if (const auto* p = dynamic_cast<const DbPointer*>(&o)) {
      if ((err = Name(kDbPointer, name)) || (err = String(p->ns()))) return err;
      out_.append(reinterpret_cast<const char*>(p->id().bytes().data()), p->id().bytes().size());
      return nullptr;
    }
    if (const auto* js = dynamic_cast<const JavaScript*>(&o)) {
      if (!js->has_scope()) {
        if ((err = Name(kCode, name))) return err;
        return String(js->code());
      }
      if ((err = Name(kCodeWithScope, name))) return err;
      // Taken after the name, so the patched total covers itself, the code and the scope but not
      // the type byte or the name. The scope writes its own length inside that.
      const size_t start = out_.size();
      out_.append(4, '\0');
      if ((err = String(js->code()))) return err;
      if ((err = DocElems(js->scope(), depth + 1))) return err;
      return PatchLength(start);
    }
    return util::NewError(
        util::Sprintf("cannot encode %s: unsupported value of type %s", util::Quote(name), o.TypeName()));
  }

  util::Error DocElems(const Document& d, int depth) {
    std::vector<std::pair<std::string_view, const util::Value&>> elems;
    elems.reserve(d.size());
    // Names and values are only referred to, so the document must stay unchanged until Doc
    // returns.
    for (const DocElem& e : d.elems()) elems.emplace_back(e.name, e.value);
    return Doc(elems, depth);
  }

  // Shared by all nesting levels. Places to patch are kept as offsets, not pointers, because
  // appending can move the buffer.
  std::string out_;
};

}  // namespace

util::Result<std::string> Encode(const Document& doc) {
  Encoder enc;
  std::vector<std::pair<std::string_view, const util::Value&>> elems;
  for (const DocElem& e : doc.elems()) elems.emplace_back(e.name, e.value);
  // After an error the buffer may hold half a document with zero lengths, so an empty string is
  // returned in its place.
  if (util::Error err = enc.Doc(elems, 1)) return {{}, err};
  return {std::move(enc.out()), nullptr};
}

util::Result<std::string> EncodeMap(const util::TextMap& doc) {
  Encoder enc;
  // A TextMap already yields name and value pairs, so it goes to Doc directly.
  if (util::Error err = enc.Doc(doc, 1)) return {{}, err};
  return {std::move(enc.out()), nullptr};
}

util::Result<util::TextMap> Decode(std::string_view bytes) {
  util::Value v;
  if (util::Error err = DecodeTop(bytes, false, &v)) return {{}, err};
  // The dereference relies on DecodeTop producing a TextMap whenever it succeeds with ordered set
  // to false.
  return {std::move(*v.AsTextMap()), nullptr};
}

util::Result<Document> DecodeOrdered(std::string_view bytes) {
  util::Value v;
  if (util::Error err = DecodeTop(bytes, true, &v)) return {{}, err};
  // Passing true above is what makes the value a Document; with false this lookup would not match.
  return {*v.As<Document>(), nullptr};
}

}  // namespace orvo::kesh
