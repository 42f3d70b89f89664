/*
 * Turns a JSON Schema into a flat list of nodes and checks documents against those nodes.
 * Compiling registers the document and its "id"s, builds one node per subschema, and puts each
 * "$ref" aside until Link resolves it, loading further documents as needed; a last pass refuses
 * reference chains that loop. Nodes refer to one another by index, so recursive schemas need no
 * ownership cycles. Checking is a recursive walk written once as a template and run through a view
 * for each of the two document types. During that walk a null failure list means "stop at the
 * first failure", and an error raised by the walk replaces whatever failures it gathered.
 */
#include "validator/schema.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "validator/document_view.h"
#include "validator/draft04_metaschema.h"
#include "validator/json_parse.h"
#include "validator/uri.h"

namespace orvo::validator {
namespace {

using json = nlohmann::json;

enum TypeBit : unsigned {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kInteger = 32,
  kString = 64,
};

// The order here is also the order in which TypesText lists names in failures, whatever order the
// schema used.
constexpr std::pair<std::string_view, unsigned> kTypeNames[] = {
    {"null", kNull},     {"boolean", kBoolean}, {"object", kObject}, {"array", kArray},
    {"number", kNumber}, {"integer", kInteger}, {"string", kString},
};

struct PatternRule {
  std::string text;
  // Non-null in a pattern property once compilation has succeeded, because a pattern that does not
  // compile fails the whole schema. In Node::pattern it is null when there is no "pattern".
  std::shared_ptr<const RE2> re;
  int schema = -1;
};

// A member name the object rules look for: a property with its schema, a required name, or
// both.
struct MemberName {
  std::string name;
  int schema = -1;        // "properties"
  int required_bit = -1;  // the name's bit among the required names, when they are few
};

struct Dependency {
  std::string property;
  std::vector<std::string> names;  // when schema < 0
  int schema = -1;
};

// One compiled subschema. Links to other schemas are indices into the deque that holds this node,
// with -1 for "none". Values are copied in, because the schema documents are destroyed along with
// the Compiler. A default-constructed node has no rules and accepts every value, which Schema's
// default constructor relies on.
struct Node {
  int ref = -1;        // a "$ref": every other keyword is ignored
  unsigned types = 0;  // 0: any type
  // Kept apart from enum_values because an empty "enum" list is not the same as no "enum": the
  // empty list matches no value and rejects everything.
  bool has_enum = false;
  std::vector<json> enum_values;
  std::vector<int> all_of, any_of, one_of;
  int not_schema = -1;

  std::vector<MemberName> names;  // sorted by name, as objects keep their members
  std::vector<PatternRule> pattern_properties;
  // Together with additional_properties this gives three cases for a member that nothing else
  // matched: false refuses it, true with an index checks it against that schema, and true with -1
  // accepts it.
  bool additional_properties_allowed = true;
  int additional_properties = -1;
  std::vector<std::string> required;
  // Runs parallel to required and holds each name's bit. The limit of 64 counts distinct names, so
  // a list with repeats may be longer and still use bits.
  std::vector<int> required_bits;  // per required name; empty when there are more than 64
  std::optional<std::uint64_t> min_properties, max_properties;
  std::vector<Dependency> dependencies;

  // A flag of its own, since "items": [] is a tuple with no positions, where every item is an
  // additional one; an empty tuple_items alone could not tell that from having no tuple.
  bool tuple = false;
  int items = -1;
  std::vector<int> tuple_items;
  bool additional_items_allowed = true;
  int additional_items = -1;
  std::optional<std::uint64_t> min_items, max_items;
  bool unique_items = false;

  std::optional<std::uint64_t> min_length, max_length;
  PatternRule pattern;

  // Held as JSON rather than as numbers so that a failure can print the limit with dump().
  std::optional<json> minimum, maximum, multiple_of;
  bool exclusive_minimum = false, exclusive_maximum = false;
};

long double AsLongDouble(const json& n) { return NlohmannView::Number(n); }

bool IsIntegral(const json& v) { return v.is_number() && NlohmannView::Integral(v); }

template <class View>
unsigned TypeBitsOf(const typename View::Node& v) {
  switch (View::KindOf(v)) {
    case JsonKind::kNull: return kNull;
    case JsonKind::kBoolean: return kBoolean;
    case JsonKind::kObject: return kObject;
    case JsonKind::kArray: return kArray;
    case JsonKind::kString: return kString;
    case JsonKind::kNumber: return View::Integral(v) ? kNumber | kInteger : kNumber;
    case JsonKind::kOther: break;
  }
  return 0;
}

// Integer is tested first because a whole number's bits are 48, which equals no single entry of
// the table.
std::string TypeNameOf(unsigned bits) {
  if (bits & kInteger) return "integer";
  for (const auto& [name, bit] : kTypeNames) {
    if (bits == bit) return std::string(name);
  }
  return "unknown";
}

// Expects at least one bit set; its caller asks only when types is not 0. For kString | kNull (65)
// the result is "one of null, string", and for a single bit just the name.
std::string TypesText(unsigned types) {
  std::vector<std::string_view> names;
  for (const auto& [name, bit] : kTypeNames) {
    if (types & bit) names.push_back(name);
  }
  if (names.size() == 1) return std::string(names[0]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return text;
}

// Counts every byte except UTF-8 continuation bytes, those of the form 10xxxxxx. A letter stored
// as C3 A9 counts once: C3 & C0 is C0, so it is counted, while A9 & C0 is 80, so it is skipped.
std::size_t CodePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// By value alone, as the views see numbers: two integral values are tested exactly, however
// they were written; otherwise up to a relative error that absorbs binary fractions.
bool IsMultipleOf(long double x, bool integral, const json& divisor) {
  const long double d = AsLongDouble(divisor);
  // The divisor is above zero here, since CompileNumberRules refuses any other, so neither fmod
  // nor the division below meets a zero. fmod has no rounding error of its own: 7 by 2 leaves 1
  // and fails.
  if (integral && IsIntegral(divisor)) return std::fmod(x, d) == 0;
  const long double q = x / d;
  // A quotient that overflows to infinity has no nearest whole number to compare with, so it
  // counts as no multiple.
  if (!std::isfinite(q)) return false;
  const long double r = std::round(q);
  // For 0.3 by 0.1 the quotient misses 3 by far less than the allowed 3e-9, so it passes. For 0.35
  // by 0.1 it is about 3.5, half a unit from the nearest whole number, so it fails. The max keeps
  // the tolerance at 1e-9 or more when the quotient is near zero.
  return std::fabs(q - r) <= 1e-9L * std::max(1.0L, std::fabs(r));
}

std::string Quote(std::string_view s) { return json(std::string(s)).dump(); }

std::string DumpLimited(const json& v) {
  // The replace handler matters: with the default one, dump() throws on a string that is not valid
  // UTF-8, and one enum value would then abort the validation.
  std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
  constexpr std::size_t kMax = 200;
  if (text.size() > kMax) text = text.substr(0, kMax) + "...";
  return text;
}

// An empty fragment names the document itself: "x#" and "x" are one key.
std::string KeyOf(std::string uri) {
  if (!uri.empty() && uri.back() == '#') uri.pop_back();
  return uri;
}

// The base URI in force inside a schema: its own "id" resolved against the enclosing one, or the
// enclosing one when there is no string "id". Apply it once per schema on the way down; resolving
// the same relative "id" a second time would extend the path twice.
std::string ScopeOf(const json& schema, const std::string& outer) {
  if (schema.is_object()) {
    auto id = schema.find("id");
    if (id != schema.end() && id->is_string()) return ResolveUri(outer, id->get_ref<const std::string&>());
  }
  return outer;
}

// A JSON pointer token from a URI fragment: percent-escapes first, then ~1 and ~0.
std::string DecodeToken(std::string_view raw) {
  std::string pct;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Needs two hex digits after the percent sign; anything else, such as a "%7" that ends the
    // token, is kept as written.
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      pct += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      pct += raw[i];
    }
  }
  std::string out;
  // A single pass from left to right, so the output of one escape is not read again: "~01" becomes
  // "~1" and not "/". Because percent-escapes are already gone, "a%7E1b" has become "a~1b" by now
  // and ends as "a/b".
  for (std::size_t i = 0; i < pct.size(); ++i) {
    if (pct[i] == '~' && i + 1 < pct.size() && (pct[i + 1] == '0' || pct[i + 1] == '1')) {
      out += pct[i + 1] == '0' ? '~' : '/';
      ++i;
    } else {
      out += pct[i];
    }
  }
  return out;
}

// Builds the nodes for one schema and for whatever its references reach. Use one instance per
// schema: err_ keeps the first error and stops all later work, and the nodes written so far are of
// no use once it is set.
class Compiler {
 public:
  Compiler(std::deque<Node>& nodes, const Loader* loader) : nodes_(nodes), loader_(loader) {}

  // Compiles the document registered under uri; returns the root node.
  util::Result<int> CompileDocument(json document, const std::string& uri) {
    // RegisterIds and Compile both recurse along the nesting of the document, so the depth is
    // bounded before either one starts.
    if (NestingExceeds(document, util::kMaxJsonDepth)) {
      return {-1, util::NewError("invalid schema: " + util::JsonNestingText())};
    }
    const Location root = AddDocument(std::move(document), uri);
    // Uses the scope from AddDocument directly and does not go through Sub, because that scope
    // already includes the root's own "id".
    const int index = Compile(*root.node, root.scope, "#");
    // The order matters: ref indices exist only after Link, and CheckRefCycles follows those
    // indices.
    if (!err_) Link();
    if (!err_) CheckRefCycles();
    return {index, err_};
  }

 private:
  struct Location {
    // Points into an element of documents_, so it is valid only while the Compiler lives. It is
    // null in the Location that Resolve returns after a failure.
    const json* node = nullptr;
    std::string scope;
  };

  Location AddDocument(json document, const std::string& uri) {
    const json& root = documents_.emplace_back(std::move(document));
    Location loc{&root, ScopeOf(root, uri)};
    // emplace leaves an existing entry alone, so the first schema registered under a URI keeps it.
    // The document goes in under its own URI before its "id"s are read, so no subschema inside it
    // can take that key.
    known_.emplace(KeyOf(uri), loc);
    RegisterIds(root, uri);
    return loc;
  }

  // Records every subschema that declares an "id", so references by that URI find it.
  void RegisterIds(const json& schema, const std::string& outer) {
    // Also ends the walk at values that are no schemas, such as a boolean "additionalProperties"
    // or the strings of a dependency list.
    if (!schema.is_object()) return;
    const std::string scope = ScopeOf(schema, outer);
    if (auto id = schema.find("id"); id != schema.end() && id->is_string())
      known_.emplace(KeyOf(scope), Location{&schema, scope});
    // In these keywords the members' names are the schema author's own and each member's value is
    // a schema; in the next list the keyword's value is itself a schema or an array of them.
    // Keywords outside both lists are not entered, so an "id" inside an "enum" value is data and
    // is not registered.
    for (const char* key : {"properties", "patternProperties", "definitions", "dependencies"}) {
      auto it = schema.find(key);
      if (it == schema.end() || !it->is_object()) continue;
      for (const json& sub : *it) RegisterIds(sub, scope);
    }
    for (const char* key : {"items", "additionalItems", "additionalProperties", "not", "allOf", "anyOf", "oneOf"}) {
      auto it = schema.find(key);
      if (it == schema.end()) continue;
      if (it->is_array()) {
        for (const json& sub : *it) RegisterIds(sub, scope);
      } else {
        RegisterIds(*it, scope);
      }
    }
  }

  bool Fail(const std::string& where, const std::string& what) {
    // The first error wins, since later ones are often only its consequences. The return value is
    // false so that callers can write "return Fail(...)".
    if (!err_) err_ = util::NewError("invalid schema at " + where + ": " + what);
    return false;
  }

  // Expects scope to include the schema's own "id" already; for children, Sub sees to that. After
  // an error it returns -1 at once, which ends the recursion without a test at every call site.
  int Compile(const json& schema, const std::string& scope, const std::string& where) {
    if (err_) return -1;
    // Keyed by the address of the JSON value, so a subschema reached both in place and through any
    // number of references is compiled once and shares one node.
    if (auto done = compiled_.find(&schema); done != compiled_.end()) return done->second;
    if (!schema.is_object()) {
      Fail(where, "a schema must be an object");
      return -1;
    }
    const int index = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    // Recorded before the children are compiled, so the parent's index is fixed first and later
    // lookups of this schema find it.
    compiled_.emplace(&schema, index);
    if (auto ref = schema.find("$ref"); ref != schema.end()) {
      if (!ref->is_string()) {
        Fail(where, "\"$ref\" must be a string");
      } else {
        // The target is not looked up yet, as it may lie in a part not compiled so far or in a
        // document not loaded. The URI is made absolute now because the scope is known only here;
        // "where" is kept for the error text.
        pending_.push_back({index, ResolveUri(scope, ref->get_ref<const std::string&>()), where});
      }
      return index;
    }
    CompileGeneral(schema, scope, where, index);
    CompileObjectRules(schema, scope, where, index);
    CompileArrayRules(schema, scope, where, index);
    CompileStringRules(schema, where, index);
    CompileNumberRules(schema, where, index);
    return index;
  }

  int Sub(const json& sub, const std::string& scope, const std::string& where) {
    return Compile(sub, ScopeOf(sub, scope), where);
  }

  std::optional<std::uint64_t> Count(const json& schema, const char* key, const std::string& where) {
    auto it = schema.find(key);
    if (it == schema.end()) return std::nullopt;
    if (!it->is_number() || !IsIntegral(*it) || AsLongDouble(*it) < 0) {
      Fail(where, Quote(key) + " must be a non-negative integer");
      return std::nullopt;
    }
    const long double n = AsLongDouble(*it);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // Limits too large for 64 bits are clamped to the maximum, as converting an out-of-range
    // floating value to an integer is undefined. Only values below the bound reach the cast, even
    // where long double rounds that bound up to 2^64.
    return n >= static_cast<long double>(kMax) ? kMax : static_cast<std::uint64_t>(n);
  }

  std::shared_ptr<const RE2> Pattern(const std::string& text, const std::string& where) {
    RE2::Options options;
    // RE2 would otherwise log a bad pattern by itself; the reason is reported through Fail
    // instead.
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(text, options);
    if (!re->ok()) {
      Fail(where, "pattern " + Quote(text) + " does not compile: " + re->error());
      return nullptr;
    }
    return re;
  }

  // Does not call Fail itself, so each caller can word its own message. When it returns false, out
  // may already hold the strings that came before the bad item.
  bool StringList(const json& list, std::vector<std::string>& out) {
    if (!list.is_array()) return false;
    for (const json& item : list) {
      if (!item.is_string()) return false;
      out.push_back(item.get<std::string>());
    }
    return true;
  }

  // Shared by "allOf", "anyOf" and "oneOf"; the member pointer picks the node's list to fill. A
  // missing keyword is no error and leaves the list empty, which the checker reads as "no such
  // rule".
  bool SchemaList(const json& schema, const char* key, const std::string& scope, const std::string& where, int index,
                  std::vector<int> Node::*field) {
    auto it = schema.find(key);
    if (it == schema.end()) return true;
    if (!it->is_array() || it->empty()) return Fail(where, Quote(key) + " must be a non-empty array");
    for (std::size_t i = 0; i < it->size(); ++i) {
      // The child is compiled in a statement of its own, before the parent's node is looked up,
      // because compiling appends to nodes_. The other rule functions keep to the same pattern.
      const int sub = Sub((*it)[i], scope, where + "/" + key + "/" + std::to_string(i));
      (nodes_[index].*field).push_back(sub);
    }
    return true;
  }

  void CompileGeneral(const json& schema, const std::string& scope, const std::string& where, int index) {
    if (auto it = schema.find("type"); it != schema.end()) {
      std::vector<std::string> names;
      if (it->is_string()) {
        names.push_back(it->get<std::string>());
      } else if (!StringList(*it, names)) {
        Fail(where, "\"type\" must be a string or an array of strings");
      }
      for (const std::string& name : names) {
        auto known = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                  [&](const auto& t) { return t.first == name; });
        if (known == std::end(kTypeNames)) {
          Fail(where, "unknown type " + Quote(name));
        } else {
          nodes_[index].types |= known->second;
        }
      }
    }
    if (auto it = schema.find("enum"); it != schema.end()) {
      if (!it->is_array()) {
        Fail(where, "\"enum\" must be an array");
      } else {
        nodes_[index].has_enum = true;
        nodes_[index].enum_values.assign(it->begin(), it->end());
      }
    }
    SchemaList(schema, "allOf", scope, where, index, &Node::all_of);
    SchemaList(schema, "anyOf", scope, where, index, &Node::any_of);
    SchemaList(schema, "oneOf", scope, where, index, &Node::one_of);
    if (auto it = schema.find("not"); it != schema.end()) {
      const int sub = Sub(*it, scope, where + "/not");
      nodes_[index].not_schema = sub;
    }
  }

  void CompileObjectRules(const json& schema, const std::string& scope, const std::string& where, int index) {
    if (auto it = schema.find("properties"); it != schema.end()) {
      if (!it->is_object()) {
        Fail(where, "\"properties\" must be an object");
      } else {
        for (const auto& [key, sub] : it->items()) {
          const int s = Sub(sub, scope, where + "/properties/" + key);
          // The required bit stays at -1 until SortMemberNames has seen the "required" list.
          nodes_[index].names.push_back({key, s, -1});
        }
      }
    }
    if (auto it = schema.find("patternProperties"); it != schema.end()) {
      if (!it->is_object()) {
        Fail(where, "\"patternProperties\" must be an object");
      } else {
        for (const auto& [key, sub] : it->items()) {
          auto re = Pattern(key, where);
          const int s = Sub(sub, scope, where + "/patternProperties/" + key);
          nodes_[index].pattern_properties.push_back({key, std::move(re), s});
        }
      }
    }
    if (auto it = schema.find("additionalProperties"); it != schema.end()) {
      if (it->is_boolean()) {
        nodes_[index].additional_properties_allowed = it->get<bool>();
      } else {
        // Anything that is not a boolean goes to Compile, which refuses values other than objects,
        // so a string or a number here still ends in an error.
        const int s = Sub(*it, scope, where + "/additionalProperties");
        nodes_[index].additional_properties = s;
      }
    }
    if (auto it = schema.find("required"); it != schema.end()) {
      std::vector<std::string> names;
      if (!StringList(*it, names)) Fail(where, "\"required\" must be an array of strings");
      nodes_[index].required = std::move(names);
    }
    // Must come after both "properties" and "required" have been read, since it merges the two,
    // and CheckNames depends on the sorted result.
    SortMemberNames(nodes_[index]);
    if (auto it = schema.find("dependencies"); it != schema.end()) {
      if (!it->is_object()) {
        Fail(where, "\"dependencies\" must be an object");
      } else {
        for (const auto& [key, dep] : it->items()) {
          Dependency d{key, {}, -1};
          if (dep.is_array()) {
            if (!StringList(dep, d.names)) Fail(where, "dependency " + Quote(key) + " must list strings");
          } else {
            d.schema = Sub(dep, scope, where + "/dependencies/" + key);
          }
          nodes_[index].dependencies.push_back(std::move(d));
        }
      }
    }
    auto min = Count(schema, "minProperties", where);
    auto max = Count(schema, "maxProperties", where);
    nodes_[index].min_properties = min;
    nodes_[index].max_properties = max;
  }

  // Merges the required names into the properties' names, sorted by name as objects keep
  // their members, and numbers the distinct required names.
  static void SortMemberNames(Node& node) {
    std::map<std::string, MemberName, std::less<>> names;
    for (MemberName& n : node.names) {
      // The key is copied out first because the next line moves n, and its name with it.
      std::string key = n.name;
      names.emplace(std::move(key), std::move(n));
    }
    // The views point into node.required, so that list must not change while the set is in use.
    std::set<std::string_view> distinct(node.required.begin(), node.required.end());
    const bool few = distinct.size() <= 64;
    for (const std::string& name : node.required) {
      // A name that is required but has no property schema gets an entry with schema -1. Its
      // presence is then noted, but it does not count as matched, so pattern and additional
      // properties still apply to it.
      MemberName& n = names.try_emplace(name, MemberName{name, -1, -1}).first->second;
      // The bit is the name's rank among the distinct names. With "required" ["b", "a", "b"] the
      // set is {a, b}, so a gets bit 0, b gets bit 1, and required_bits becomes [1, 0, 1].
      if (few && n.required_bit < 0)
        n.required_bit = static_cast<int>(std::distance(distinct.begin(), distinct.find(name)));
      if (few) node.required_bits.push_back(n.required_bit);
    }
    node.names.clear();
    for (auto& [name, n] : names) node.names.push_back(std::move(n));
  }

  void CompileArrayRules(const json& schema, const std::string& scope, const std::string& where, int index) {
    if (auto it = schema.find("items"); it != schema.end()) {
      if (it->is_array()) {
        nodes_[index].tuple = true;
        for (std::size_t i = 0; i < it->size(); ++i) {
          const int s = Sub((*it)[i], scope, where + "/items/" + std::to_string(i));
          nodes_[index].tuple_items.push_back(s);
        }
      } else {
        const int s = Sub(*it, scope, where + "/items");
        nodes_[index].items = s;
      }
    }
    if (auto it = schema.find("additionalItems"); it != schema.end()) {
      if (it->is_boolean()) {
        nodes_[index].additional_items_allowed = it->get<bool>();
      } else {
        const int s = Sub(*it, scope, where + "/additionalItems");
        nodes_[index].additional_items = s;
      }
    }
    auto min = Count(schema, "minItems", where);
    auto max = Count(schema, "maxItems", where);
    nodes_[index].min_items = min;
    nodes_[index].max_items = max;
    if (auto it = schema.find("uniqueItems"); it != schema.end()) {
      if (!it->is_boolean()) Fail(where, "\"uniqueItems\" must be a boolean");
      // The type is tested again because Fail does not leave the function, and get<bool>() throws
      // on any other type.
      nodes_[index].unique_items = it->is_boolean() && it->get<bool>();
    }
  }

  void CompileStringRules(const json& schema, const std::string& where, int index) {
    auto min = Count(schema, "minLength", where);
    auto max = Count(schema, "maxLength", where);
    nodes_[index].min_length = min;
    nodes_[index].max_length = max;
    if (auto it = schema.find("pattern"); it != schema.end()) {
      if (!it->is_string()) {
        Fail(where, "\"pattern\" must be a string");
      } else {
        // The text is kept beside the compiled expression for use in failure messages.
        nodes_[index].pattern = {it->get<std::string>(), Pattern(it->get<std::string>(), where), -1};
      }
    }
  }

  void CompileNumberRules(const json& schema, const std::string& where, int index) {
    Node& node = nodes_[index];
    for (auto [key, field] : {std::pair{"minimum", &Node::minimum}, std::pair{"maximum", &Node::maximum},
                              std::pair{"multipleOf", &Node::multiple_of}}) {
      auto it = schema.find(key);
      if (it == schema.end()) continue;
      if (!it->is_number()) {
        Fail(where, Quote(key) + " must be a number");
        continue;
      }
      // A copy, so the limit outlives the schema document.
      node.*field = *it;
    }
    if (node.multiple_of && AsLongDouble(*node.multiple_of) <= 0) Fail(where, "\"multipleOf\" must be greater than 0");
    for (auto [key, field] : {std::pair{"exclusiveMinimum", &Node::exclusive_minimum},
                              std::pair{"exclusiveMaximum", &Node::exclusive_maximum}}) {
      auto it = schema.find(key);
      if (it == schema.end()) continue;
      if (!it->is_boolean()) {
        Fail(where, Quote(key) + " must be a boolean");
        continue;
      }
      node.*field = it->get<bool>();
    }
  }

  // Resolves every "$ref" met so far; compiling a target may add more.
  void Link() {
    while (!pending_.empty() && !err_) {
      // Taken out of the list before compiling, because Compile may push to pending_ and so move
      // its elements.
      Pending p = std::move(pending_.back());
      pending_.pop_back();
      Location target = Resolve(p.uri, p.where);
      // Must come before the next line: after a failure target.node is null.
      if (err_) return;
      // If the target was compiled before, this only returns its index. In a loaded document just
      // the subschemas that references reach are compiled, not the whole of it.
      const int t = Compile(*target.node, target.scope, p.uri);
      nodes_[p.index].ref = t;
    }
  }

  Location Resolve(const std::string& uri, const std::string& where) {
    auto [doc, fragment] = SplitFragment(uri);
    // An empty fragment or one starting with "/" is a JSON pointer, followed from the root of the
    // document. Any other fragment is a plain name, so the whole URI is looked up among the
    // registered "id"s.
    const bool pointer = fragment.empty() || fragment[0] == '/';
    const std::string key = pointer ? KeyOf(doc) : uri;
    auto found = known_.find(key);
    if (found == known_.end()) {
      // Loads only when the document itself is unknown. If it is known and the name is not,
      // loading it again could not help, and the second look-up reports the error.
      if (known_.count(KeyOf(doc)) == 0 && !LoadDocument(doc, where)) return {};
      found = known_.find(key);
      if (found == known_.end()) {
        Fail(where, "\"$ref\" " + Quote(uri) + " names nothing");
        return {};
      }
    }
    Location loc = found->second;
    if (!pointer || fragment.empty()) return loc;
    std::size_t start = 1;
    // For "/definitions/a" the first turn takes characters 1 to 11, "definitions", and sets start
    // to 13; the second finds no further slash, takes "a" and leaves. The "<=" lets a trailing
    // slash yield an empty token, which is a legal member name.
    while (start <= fragment.size()) {
      std::size_t slash = fragment.find('/', start);
      std::string token = DecodeToken(
          std::string_view(fragment).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      const json* next = nullptr;
      if (loc.node->is_object()) {
        auto it = loc.node->find(token);
        if (it != loc.node->end()) next = &*it;
      } else if (loc.node->is_array() && !token.empty() && token.find_first_not_of("0123456789") == std::string::npos &&
                 token.size() < 10) {
        // Reached only with one to nine decimal digits, so the conversion can neither throw nor
        // overflow.
        const std::size_t i = std::stoul(token);
        if (i < loc.node->size()) next = &(*loc.node)[i];
      }
      if (next == nullptr) {
        Fail(where, "\"$ref\" " + Quote(uri) + " names nothing");
        return {};
      }
      // Each step applies the "id" it passes, so relative references inside the target resolve
      // against the nearest enclosing "id" and not just the document's URI.
      loc = {next, ScopeOf(*next, loc.scope)};
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return loc;
  }

  bool LoadDocument(const std::string& doc, const std::string& where) {
    std::string bytes;
    // The draft-04 metaschema comes from the program itself and is tested for first, so references
    // to it work without a loader and do not reach one that is given.
    if (KeyOf(doc) == kDraft04MetaschemaUri) {
      bytes = Draft04Metaschema();
    } else if (loader_ == nullptr) {
      return Fail(where, "no loader for \"$ref\" to " + Quote(doc));
    } else {
      auto [loaded, err] = loader_->Load(doc);
      if (err) return Fail(where, "cannot load " + Quote(doc) + ": " + err.Text());
      bytes = std::move(loaded);
    }
    auto [parsed, err] = ParseJson(bytes);
    if (err) return Fail(where, "cannot parse " + Quote(doc) + ": " + err.Text());
    // Registered under the key that Resolve searches for again right after this returns.
    AddDocument(std::move(parsed), KeyOf(doc));
    return true;
  }

  // A chain of references that never reaches a real schema would loop while checking.
  void CheckRefCycles() {
    for (std::size_t i = 0; i < nodes_.size() && !err_; ++i) {
      std::size_t steps = 0;
      for (int n = static_cast<int>(i); nodes_[n].ref >= 0; n = nodes_[n].ref) {
        // A chain that visits more nodes than exist must have visited one twice. For a root that
        // is just a "$ref" to itself there is one node, and the second step exceeds it. Recursion
        // through "properties" or "items" is not caught here, and need not be: such a chain ends
        // at a node without a ref.
        if (++steps > nodes_.size()) {
          Fail("#", "circular \"$ref\"");
          break;
        }
      }
    }
  }

  struct Pending {
    int index;
    std::string uri;
    std::string where;
  };

  std::deque<Node>& nodes_;
  // Not owned, and null when the caller gave no loader.
  const Loader* loader_;
  // A deque, because known_ and compiled_ hold pointers into its elements, and appending to a
  // deque does not move the ones already there.
  std::deque<json> documents_;
  std::map<std::string, Location> known_;
  std::unordered_map<const json*, int> compiled_;
  std::vector<Pending> pending_;
  util::Error err_;
};

// Checks one document, seen through View; collects failures when given somewhere to put
// them, otherwise stops at the first one (the alternatives of anyOf, oneOf and not).
//
// The walk recurses once per schema application, so the functions on the recursive path
// keep few locals: whatever builds failure texts or checks a value's own keywords is kept
// out of line ([[gnu::noinline]]), in frames that exist only while it runs. Inlined, those
// locals would be part of every level's frame, several kilobytes each under AddressSanitizer.
template <class View>
class Checker {
 public:
  using Value = typename View::Node;

  explicit Checker(const std::deque<Node>& nodes) : nodes_(nodes), path_(util::kMaxJsonDepth + 1) {}

  bool Check(int index, const Value& v, std::vector<Failure>* out) {
    while (nodes_[index].ref >= 0) index = nodes_[index].ref;
    if (AppliesItselfAgain(index, v, out != nullptr)) return Stop(false);
    // The nesting limit on documents does not bound this recursion: a long chain of "allOf" can
    // apply many schemas to one value without going any deeper into the document.
    if (active_.size() >= kMaxCheckDepth) return Stop(true);
    active_.push_back({index, &v, out != nullptr});
    const bool ok = CheckNode(nodes_[index], v, out);
    active_.pop_back();
    return ok;
  }

  const util::Error& err() const { return err_; }
  /// Whether the walk met a container nested deeper than util::kMaxJsonDepth; a walk that ends
  /// without an error saw every container of the document, checked or not.
  bool too_deep() const { return too_deep_; }

 private:
  // A schema application under way.
  struct Application {
    int node;
    const Value* value;
    bool collecting;
  };

  // What a check does depends only on the schema, the value and whether it collects
  // failures: applying a schema to a value it is already being applied to, in the same mode,
  // would repeat itself forever. The applications to one value are the last ones under way,
  // since a value's members are checked after it and are other values.
  bool AppliesItselfAgain(int index, const Value& v, bool collecting) const {
    for (auto it = active_.rbegin(); it != active_.rend() && it->value == &v; ++it) {
      // The mode is part of the test. If a root's "anyOf" refers back to the root, the root is
      // applied once collecting and once more without collecting, and only the third application
      // repeats an earlier one.
      if (it->node == index && it->collecting == collecting) return true;
    }
    return false;
  }

  // The false it returns may be read as an ordinary mismatch, even by "not", and the walk may go
  // on. That does no harm to the result, as ValidateTree drops the failures once err_ is set.
  [[gnu::noinline]] bool Stop(bool too_many_levels) {
    if (!err_) {
      err_ = util::NewError(too_many_levels ? "schemas apply to one another more than " +
                                                  std::to_string(kMaxCheckDepth) + " levels deep"
                                            : std::string("the schema applies itself without end"));
    }
    return false;
  }

  bool CheckNode(const Node& node, const Value& v, std::vector<Failure>* out) {
    const JsonKind kind = View::KindOf(v);
    bool ok = CheckGeneral(node, kind, v, out);
    // When collecting, a value of the wrong type still goes through the rules for its own kind, so
    // one run reports as much as it can and still visits nested containers.
    if (ok || out) {
      switch (kind) {
        // The call stands to the left of "&& ok" on purpose: the other way round, an earlier
        // failure would skip it and the failures inside it would be lost. The same order is used
        // throughout the class.
        case JsonKind::kObject: ok = CheckObject(node, v, out) && ok; break;
        case JsonKind::kArray: ok = CheckArray(node, v, out) && ok; break;
        case JsonKind::kString: ok = CheckString(node, v, out) && ok; break;
        case JsonKind::kNumber: ok = CheckNumber(node, v, out) && ok; break;
        default: break;
      }
    }
    if (ok || out) ok = CheckCombinators(node, v, out) && ok;
    return ok;
  }

  struct Step {
    const std::string* key;
    std::size_t index;
  };

  std::string PathText() const {
    std::string text = "(root)";
    for (std::size_t i = 0; i < path_len_; ++i) {
      text += '.';
      text += path_[i].key ? *path_[i].key : std::to_string(path_[i].index);
    }
    return text;
  }
  // Steps are taken one per container level, so the path never outgrows its room.
  void Enter(const std::string* key, std::size_t index) { path_[path_len_++] = {key, index}; }
  void Leave() { --path_len_; }

  static bool Fail(std::vector<Failure>* out, const std::string& path, std::string description) {
    if (out) out->push_back({path, std::move(description)});
    return false;
  }
  [[gnu::noinline]] bool Fail(std::vector<Failure>* out, std::string description) const {
    // The path is put together only when a failure will be stored; the alternatives of "anyOf",
    // "oneOf" and "not" fail often and would waste that work.
    return Fail(out, out ? PathText() : std::string(), std::move(description));
  }
  // Lets CheckCombinators, which is on the recursive path, report a fixed text without a
  // std::string in its own frame.
  [[gnu::noinline]] bool Fail(std::vector<Failure>* out, const char* description) const {
    return Fail(out, std::string(description));
  }
  // "property <name quoted><rest>"
  [[gnu::noinline]] bool FailProperty(std::vector<Failure>* out, const std::string& name, const char* rest) const {
    return Fail(out, "property " + Quote(name) + rest);
  }

  [[gnu::noinline]] bool CheckGeneral(const Node& node, JsonKind kind, const Value& v, std::vector<Failure>* out) {
    bool ok = true;
    if (node.types != 0) {
      // Only numbers need the value itself looked at, to tell whole ones from others; for the rest
      // the kind decides.
      const unsigned bits = kind == JsonKind::kNumber ? TypeBitsOf<View>(v) : kKindBits[static_cast<int>(kind)];
      if ((bits & node.types) == 0) {
        ok = Fail(out, "invalid type: expected " + TypesText(node.types) + ", found " + TypeNameOf(bits));
        if (!out) return false;
      }
    }
    // The comparison goes across two representations: the document's value through View, the
    // schema's through NlohmannView.
    if (node.has_enum && std::none_of(node.enum_values.begin(), node.enum_values.end(),
                                      [&](const json& e) { return CompareJson<View, NlohmannView>(v, e) == 0; })) {
      std::string allowed;
      for (const json& e : node.enum_values) allowed += (allowed.empty() ? "" : ", ") + DumpLimited(e);
      ok = Fail(out, "value must be one of: " + allowed);
    }
    return ok;
  }

  // The type bits of every kind but numbers, by JsonKind.
  static constexpr unsigned kKindBits[] = {kNull, kBoolean, kNumber, kString, kArray, kObject, 0};

  // Walks a container's members one level deeper; the container itself must not be nested
  // past the limit.
  template <typename Walk>
  bool Descend(Walk&& walk) {
    // doc_depth_ is the number of containers now open, so a container that would exceed the limit
    // is noted and not entered. The false returned then does not matter, because ValidateTree
    // tests too_deep() before it looks at failures.
    if (doc_depth_ + 1 > util::kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    ++doc_depth_;
    const bool ok = walk();
    --doc_depth_;
    return ok;
  }
  // A member no schema applies to is walked for its nesting only.
  [[gnu::noinline]] void Unchecked(const Value& v) {
    // The parent is already counted in doc_depth_, so the member may use only the levels that
    // remain.
    if (nesting_.Exceeds(v, util::kMaxJsonDepth - doc_depth_)) too_deep_ = true;
  }

  bool CheckObject(const Node& node, const Value& v, std::vector<Failure>* out) {
    return Descend([&] { return CheckMembers(node, View::MembersOf(v), v, out); });
  }

  bool CheckMembers(const Node& node, const typename View::Members& members, const Value& v,
                    std::vector<Failure>* out) {
    // entries_ is one stack shared by all objects being checked, which saves a vector per level.
    // This object owns the part from base upwards.
    const std::size_t base = entries_.size();
    struct Truncate {
      std::vector<Entry>& entries;
      std::size_t size;
      // Runs on every way out, early returns included, so the enclosing object finds the stack as
      // it left it.
      ~Truncate() { entries.resize(size); }
    } truncate{entries_, base};
    bool ok = CheckNames(node, members, out);
    if (!ok && !out) return false;
    for (const Dependency& d : node.dependencies) {
      if (members.find(d.property) == members.end()) continue;
      if (d.schema >= 0) {
        // The dependency's schema checks this same object, one level up from its members.
        --doc_depth_;
        // Runs before any member is entered, so the path in a failure names this object. Without
        // the step back in depth, Descend would count the same object twice.
        ok = Check(d.schema, v, out) && ok;
        ++doc_depth_;
      } else {
        ok = CheckDependencyNames(d, members, out) && ok;
      }
      if (!ok && !out) return false;
    }
    // Any entries added by dependency schemas have been removed again by now, so the range from
    // base to end holds exactly this object's members.
    const std::size_t end = entries_.size();
    for (std::size_t i = base; i < end; ++i) {
      const Entry e = entries_[i];  // a copy: the checks below may grow entries_
      const std::string& key = e.member->first;
      const Value& member = e.member->second;
      Enter(&key, 0);
      bool matched = false;
      if (e.schema >= 0) {
        matched = true;
        ok = Check(e.schema, member, out) && ok;
      }
      // Patterns are tried even when "properties" named the member, and every one that matches
      // applies. With a property "ab" and a pattern "^a", the member "ab" must satisfy both
      // schemas.
      for (const PatternRule& rule : node.pattern_properties) {
        if (Matches(key, *rule.re)) {
          matched = true;
          ok = Check(rule.schema, member, out) && ok;
        }
      }
      // Left before the additional-property rules so that "is not allowed" is reported at the
      // object; a check of the member's value enters it again.
      Leave();
      if (!matched) {
        if (!node.additional_properties_allowed) {
          ok = FailProperty(out, key, " is not allowed");
          // A refused member is still walked, as the nesting limit holds for the whole document.
          Unchecked(member);
        } else if (node.additional_properties >= 0) {
          Enter(&key, 0);
          ok = Check(node.additional_properties, member, out) && ok;
          Leave();
        } else {
          Unchecked(member);
        }
      }
      // Members after this one stay unvisited, but only in a check that does not collect. The
      // collecting walk, which starts at the root, visits them.
      if (!ok && !out) return false;
    }
    return ok;
  }

  // An unanchored search, so the pattern "b" matches the name "abc"; a schema must write ^ and $
  // to bind the ends.
  [[gnu::noinline]] static bool Matches(const std::string& key, const RE2& re) { return RE2::PartialMatch(key, re); }

  // The object's rules on its names: how many, which are required; and which schema each
  // member's name selects, appended to entries_.
  [[gnu::noinline]] bool CheckNames(const Node& node, const typename View::Members& members,
                                    std::vector<Failure>* out) {
    bool ok = true;
    if (node.min_properties && members.size() < *node.min_properties) {
      ok = Fail(out, "object must have at least " + std::to_string(*node.min_properties) + " properties");
    }
    if (node.max_properties && members.size() > *node.max_properties) {
      ok = Fail(out, "object must have at most " + std::to_string(*node.max_properties) + " properties");
    }
    if (!ok && !out) return false;
    // One pass over the members, in key order, against the names the rules look for, sorted
    // alike: no look-up per member, and every required name is known present or not.
    std::uint64_t present = 0;
    std::size_t k = 0;
    for (const auto& member : members) {
      int schema = -1;
      // With rules for a (bit 0) and c (bit 1) and members b and c: at b the rule a is passed over
      // and c stops the loop, so b gets -1; at c the names are equal and present becomes 2. Bit 0
      // is still clear, so a is reported as required. This works only if the members come in the
      // same byte order as node.names.
      while (k < node.names.size()) {
        const MemberName& n = node.names[k];
        const int c = n.name.compare(member.first);
        if (c > 0) break;
        ++k;
        if (c == 0) {
          schema = n.schema;
          if (n.required_bit >= 0) present |= std::uint64_t{1} << n.required_bit;
          break;
        }
      }
      entries_.push_back({&member, schema});
    }
    auto has = [&](const std::string& name) { return members.find(name) != members.end(); };
    for (std::size_t i = 0; i < node.required.size(); ++i) {
      // With more than 64 distinct required names no bits were given out, so each name is looked
      // up instead.
      const bool found = node.required_bits.empty() ? has(node.required[i]) : (present >> node.required_bits[i]) & 1;
      if (!found) {
        ok = FailProperty(out, node.required[i], " is required");
        if (!out) return false;
      }
    }
    return ok;
  }

  [[gnu::noinline]] bool CheckDependencyNames(const Dependency& d, const typename View::Members& members,
                                              std::vector<Failure>* out) {
    bool ok = true;
    for (const std::string& name : d.names) {
      // Called only when d.property is present in the object; each missing name gives a failure of
      // its own.
      if (members.find(name) == members.end()) {
        ok = Fail(out, "property " + Quote(d.property) + " requires property " + Quote(name));
      }
    }
    return ok;
  }

  bool CheckArray(const Node& node, const Value& v, std::vector<Failure>* out) {
    return Descend([&] { return CheckItems(node, View::ItemsOf(v), out); });
  }

  bool CheckItems(const Node& node, const typename View::Items& items, std::vector<Failure>* out) {
    bool ok = CheckItemCounts(node, items, out);
    if (!ok && !out) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      int schema = node.items;
      // In a tuple, positions past its end use "additionalItems": with two tuple schemas the item
      // at index 2 takes additional_items, or goes unchecked when that is -1. Without a tuple
      // "additionalItems" has no effect. Extra items that are not allowed are reported by
      // CheckItemCounts.
      if (node.tuple) schema = i < node.tuple_items.size() ? node.tuple_items[i] : node.additional_items;
      if (schema < 0) {
        Unchecked(items[i]);
        continue;
      }
      Enter(nullptr, i);
      ok = Check(schema, items[i], out) && ok;
      Leave();
      if (!ok && !out) return false;
    }
    return ok;
  }

  // The array's rules on its items as a whole: how many, whether unique, whether more than
  // a tuple's.
  [[gnu::noinline]] bool CheckItemCounts(const Node& node, const typename View::Items& items,
                                         std::vector<Failure>* out) {
    bool ok = true;
    if (node.min_items && items.size() < *node.min_items) {
      ok = Fail(out, "array must have at least " + std::to_string(*node.min_items) + " items");
    }
    if (node.max_items && items.size() > *node.max_items) {
      ok = Fail(out, "array must have at most " + std::to_string(*node.max_items) + " items");
    }
    if (node.unique_items) ok = CheckUnique(items, out) && ok;
    if (!ok && !out) return false;
    if (node.tuple && !node.additional_items_allowed && items.size() > node.tuple_items.size()) {
      ok = Fail(out, "array must have at most " + std::to_string(node.tuple_items.size()) +
                         " items (no additional items are allowed)");
    }
    return ok;
  }

  // Sorting makes equal items neighbours; the order is nlohmann::json's, so the pair named
  // is the one it would find.
  bool CheckUnique(const typename View::Items& items, std::vector<Failure>* out) {
    // Sorts pointers together with the original positions, so no item is copied and the failure
    // can name the places in the document.
    std::vector<std::pair<const Value*, std::size_t>> sorted;
    sorted.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) sorted.push_back({&items[i], i});
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return CompareJson<View, View>(*a.first, *b.first) < 0; });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (CompareJson<View, View>(*sorted[i - 1].first, *sorted[i].first) == 0) {
        // For [3, 1, 3] the sorted positions are 1, 0, 2; the last two are equal, so items 0 and 2
        // are named. minmax returns references, which stay valid because both arguments live in
        // sorted. Only the first pair found is reported.
        const auto [first, second] = std::minmax(sorted[i - 1].second, sorted[i].second);
        return Fail(out, "array items must be unique: items " + std::to_string(first) + " and " +
                             std::to_string(second) + " are equal");
      }
    }
    return true;
  }

  [[gnu::noinline]] bool CheckString(const Node& node, const Value& v, std::vector<Failure>* out) {
    const std::string& s = View::Text(v);
    bool ok = true;
    // Counting code points reads the whole string, so it is done only when a length limit asks for
    // it.
    if (node.min_length || node.max_length) {
      const std::size_t n = CodePoints(s);
      if (node.min_length && n < *node.min_length) {
        ok = Fail(out, "string must be at least " + std::to_string(*node.min_length) + " characters long");
      }
      if (node.max_length && n > *node.max_length) {
        ok = Fail(out, "string must be at most " + std::to_string(*node.max_length) + " characters long");
      }
    }
    if (node.pattern.re && !RE2::PartialMatch(s, *node.pattern.re)) {
      ok = Fail(out, "string does not match the pattern " + Quote(node.pattern.text));
    }
    return ok;
  }

  [[gnu::noinline]] bool CheckNumber(const Node& node, const Value& v, std::vector<Failure>* out) {
    bool ok = true;
    const long double x = View::Number(v);
    if (node.minimum) {
      const long double m = AsLongDouble(*node.minimum);
      // Written as "not greater" instead of "less or equal" so that a NaN, for which every
      // comparison is false, fails the limit. With an exclusive minimum of 5 the value 5 fails,
      // since 5 > 5 is false.
      if (node.exclusive_minimum ? !(x > m) : !(x >= m)) {
        ok = Fail(out, std::string("number must be ") + (node.exclusive_minimum ? "greater than " : "at least ") +
                           node.minimum->dump());
      }
    }
    if (node.maximum) {
      const long double m = AsLongDouble(*node.maximum);
      if (node.exclusive_maximum ? !(x < m) : !(x <= m)) {
        ok = Fail(out, std::string("number must be ") + (node.exclusive_maximum ? "less than " : "at most ") +
                           node.maximum->dump());
      }
    }
    if (node.multiple_of && !IsMultipleOf(x, View::Integral(v), *node.multiple_of)) {
      ok = Fail(out, "number must be a multiple of " + node.multiple_of->dump());
    }
    return ok;
  }

  bool CheckCombinators(const Node& node, const Value& v, std::vector<Failure>* out) {
    bool ok = true;
    for (int sub : node.all_of) {
      // "allOf" passes out on, so the failures of its parts are reported one by one. The other
      // combinators pass null: failing one alternative is no failure of the value, and only the
      // overall outcome is reported.
      ok = Check(sub, v, out) && ok;
      if (!ok && !out) return false;
    }
    if (!node.any_of.empty() &&
        std::none_of(node.any_of.begin(), node.any_of.end(), [&](int sub) { return Check(sub, v, nullptr); })) {
      ok = Fail(out, "value does not satisfy any of the schemas in anyOf");
      if (!out) return false;
    }
    if (!node.one_of.empty()) {
      std::size_t matches = 0;
      for (int sub : node.one_of) {
        // The second match settles the outcome, so the remaining alternatives are not tried;
        // matches ends as 0, 1 or 2.
        if (Check(sub, v, nullptr) && ++matches > 1) break;
      }
      if (matches == 0) ok = Fail(out, "value does not satisfy any of the schemas in oneOf");
      if (matches > 1) ok = Fail(out, "value satisfies more than one of the schemas in oneOf");
    }
    if (node.not_schema >= 0 && Check(node.not_schema, v, nullptr)) {
      ok = Fail(out, "value must not satisfy the schema in not");
    }
    return ok;
  }

  // An object's member with the schema its property names, -1 for none.
  struct Entry {
    const typename View::Members::value_type* member;
    int schema;
  };

  const std::deque<Node>& nodes_;
  std::vector<Step> path_;
  std::size_t path_len_ = 0;
  // Each entry points into its object's members, which CheckObject keeps alive for as long as the
  // object is being checked.
  std::vector<Entry> entries_;  // the members of the objects being checked, outermost first
  NestingWalk<View> nesting_;
  // The schema applications from the root down to the current one; its length is the recursion
  // depth that Check limits.
  std::vector<Application> active_;
  util::Error err_;
  std::size_t doc_depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

// Everything a check needs: no pointer into the schema documents remains once the Compiler is
// gone.
struct Schema::Compiled {
  std::deque<Node> nodes;
  int root = 0;
};

namespace {

// The nesting limit is checked on the validating walk itself; only a walk that stops early
// leaves part of the document to a walk of its own.
template <class View>
util::Result<std::vector<Failure>> ValidateTree(const Schema::Compiled& compiled, const typename View::Node& document) {
  auto too_deep = [] { return util::Result<std::vector<Failure>>{{}, util::NewError(util::JsonNestingText())}; };
  try {
    std::vector<Failure> failures;
    Checker<View> checker(compiled.nodes);
    checker.Check(compiled.root, document, &failures);
    // Excessive nesting takes precedence over any other error. If the walk set an error, it may
    // have left containers unvisited, so the document is measured separately before that error is
    // reported.
    if (checker.too_deep() || (checker.err() && NestsDeeper<View>(document, util::kMaxJsonDepth))) return too_deep();
    if (checker.err()) return {{}, checker.err()};
    return {std::move(failures), nullptr};
  } catch (const std::exception& ex) {
    // An exception also cuts the walk short, so the same precedence needs a separate measurement
    // here. One source of exceptions is the dump() in Quote, which throws on text that is not
    // valid UTF-8.
    if (NestsDeeper<View>(document, util::kMaxJsonDepth)) return too_deep();
    return {{}, util::NewError(std::string("validation failed: ") + ex.what())};
  }
}

}  // namespace

Schema::Schema() {
  auto compiled = std::make_shared<Compiled>();
  // A single node without rules, with root at its default of 0, so a default Schema accepts any
  // document within the nesting limit and Validate has something to read.
  compiled->nodes.emplace_back();
  compiled_ = std::move(compiled);
}

util::Result<Schema> Schema::Compile(const json& schema, const Loader* loader, const std::string& base_uri) {
  try {
    auto compiled = std::make_shared<Compiled>();
    Compiler compiler(compiled->nodes, loader);
    // CompileDocument takes its document by value, so the compiler works on its own copy and the
    // caller's JSON is not needed afterwards.
    auto [root, err] = compiler.CompileDocument(schema, base_uri);
    if (err) return {Schema(), err};
    compiled->root = root;
    return {Schema(std::move(compiled)), nullptr};
  } catch (const std::exception& ex) {
    // Turns exceptions from the JSON and standard libraries into an ordinary error, so callers
    // have one way of failing to handle.
    return {Schema(), util::NewError(std::string("invalid schema: ") + ex.what())};
  }
}

util::Result<Schema> Schema::Load(const std::string& uri, const Loader& loader) {
  auto [doc, fragment] = SplitFragment(uri);
  auto [bytes, load_err] = loader.Load(doc);
  if (load_err) return {Schema(), load_err};
  auto [parsed, parse_err] = ParseJson(bytes);
  if (parse_err) return {Schema(), parse_err};
  // The document's URI becomes the base for its relative references, and the same loader fetches
  // whatever they name.
  return Compile(parsed, &loader, doc);
}

util::Result<std::vector<Failure>> Schema::Validate(const json& document) const {
  return ValidateTree<NlohmannView>(*compiled_, document);
}

// Runs the same rules as the overload above, reading util::Value in place through its own view,
// with no conversion to nlohmann::json first.
util::Result<std::vector<Failure>> Schema::Validate(const util::Value& document) const {
  return ValidateTree<ValueView>(*compiled_, document);
}

}  // namespace orvo::validator
