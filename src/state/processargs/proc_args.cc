/*
 * Reads and edits a process's option tree, a nested map addressed by dotted keys whose names
 * depend on the server version. Getters and setters first turn an ArgIndex or a table row into
 * that version's key, then walk the tree; the typed getters share GetArg, and the named ones build
 * on them. Setters create the maps on the way and change the tree in place. The tree can be null:
 * getters and setters then return an error, while deletes do nothing. Values are masked before
 * they go into an error message, so new messages must use Masked, ShownValue or Shown too.
 */
#include "state/processargs/proc_args.h"

#include <utility>

#include "util/base/format.h"
#include "util/base/record.h"
#include "util/base/secret_keys.h"
#include "util/convert.h"
#include "util/deep_copy.h"
#include "util/nested.h"

namespace orvo::state::processargs {
namespace {

using orvoversion::OrvoVersion;
using util::DvtContext;
using util::Error;
using util::Errorf;
using util::TextMap;
using util::Value;

// The two names of the replica set option. StringArg falls back from the first to the second, and
// deleting the first deletes both.
constexpr std::string_view kReplSetNameKey = "replication.replSetName";
constexpr std::string_view kReplSetKey = "replication.replSet";

// A caller asked for an option that the version does not know: the value goes under "",
// which a configuration file must never receive, so say so where it happens.
void LogEmptyKey(const DvtContext* ctx, std::string_view option, const OrvoVersion& version) {
  // Errorf is called for its log line alone; the error is dropped and the caller goes on to store
  // the value.
  Errorf(ctx, nullptr, "Option %v has no name for version %v; its value is stored under the empty key", option,
         version);
}

// Unlike LogEmptyKey this gives the caller an error to return, which ends the set before the tree
// is touched. The message names the option and the version but not the value.
Error RefuseSecretUnderEmptyKey(const DvtContext* ctx, std::string_view option, const OrvoVersion& version) {
  return Errorf(ctx, nullptr, "Option %v has no name for version %v; a secret is not stored under the empty key",
                option, version);
}

// The dotted walk: creates the maps on the way, replacing absent, null and zero values.
Error setField(TextMap& tree, std::string_view key, const Value& value, const DvtContext* ctx) {
  TextMap* current = &tree;
  std::string_view rest = key;
  // For "net.ssl.mode" the loop enters "net", then "ssl", and leaves "mode" as the key to assign.
  // A key without a dot, the empty key included, skips the loop and is stored at the top level.
  for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    // Maps made by earlier rounds stay in the tree: "net.ssl." creates "net" before it fails here
    // on "ssl.".
    if (dot == rest.size() - 1) {
      return Errorf(ctx, nullptr, "Cannot have a dot at the end of a map key: %v", rest);
    }
    const std::string_view piece = rest.substr(0, dot);
    auto it = current->find(piece);
    if (it == current->end()) {
      it = current->emplace(std::string(piece), Value(TextMap{})).first;
    } else if (util::IsNilOrZero(it->second)) {
      it->second = Value(TextMap{});
    }
    // A value that is set but is no map, such as a number under "net", is reported and kept, since
    // replacing it would lose a setting.
    TextMap* next = it->second.AsTextMap();
    if (next == nullptr) {
      return Errorf(ctx, nullptr, "Attempted to set value for key %v in a non-map[string]interface{} %v", piece,
                    util::MaskedUnder(piece, it->second));
    }
    current = next;
    rest = rest.substr(dot + 1);
  }
  (*current)[std::string(rest)] = value;
  return nullptr;
}

Error deleteVersionSpecificField(TextMap& tree, std::string_view key, const DvtContext* ctx) {
  // The old name has to go as well, or StringArg would still find a replica set name after the
  // delete. If removing it fails, the new name is left in place.
  if (key == kReplSetNameKey) {
    if (Error err = util::DeleteNestedValue(tree, kReplSetKey, ctx)) return err;
  }
  return util::DeleteNestedValue(tree, key, ctx);
}

bool IsPasswordRow(const processargs::Arg& arg) {
  for (ArgIndex index :
       {SSL_PEM_KEY_PASSWORD, SSL_CLUSTER_PASSWORD, KMIP_CLIENT_CERTIFICATE_PASSWORD, LDAP_BIND_QUERY_PASSWORD}) {
    // Rows are matched by their names and not by address, so a copy of a password row is
    // recognized too.
    if (FindArg(index)->DottedName30 == arg.DottedName30 && FindArg(index)->SingleName == arg.SingleName) {
      return true;
    }
  }
  return false;
}

// A secret is replaced whole, except that null stays visible as null. Other values still go
// through MaskSecrets, because a map value can carry passwords under its own keys.
Value Shown(bool secret, const Value& value) {
  return secret && !value.IsNull() ? Value(std::string(util::kPasswordMask)) : util::MaskSecrets(value);
}

// An index without a table row needs no expansion.
bool NeedsExpand(ArgIndex index) {
  const processargs::Arg* arg = FindArg(index);
  return arg != nullptr && arg->NeedExpand;
}

}  // namespace

Value ShownValue(ArgIndex index, const Value& value) { return Shown(IsPasswordArg(index), value); }

// A null tree is shown as an empty map, so a message about it reads "args=map[]".
Value ProcArgs::Masked() const { return tree_ ? util::MaskSecrets(Value(tree_)) : Value(TextMap{}); }

std::string ProcArgs::String() const { return util::ToText(Masked()); }

// The copy gets a tree of its own; sharing tree_ would let an edit through one object show up in
// the other.
ProcArgs ProcArgs::DeepCopy(const DvtContext* ctx) const { return ProcArgs(util::MapDeepCopy(tree_, ctx)); }

// Overwrites a value already stored under the version's key. When the version has no name for the
// option, a password is refused and any other value is logged and stored under "".
Error ProcArgs::SetField(ArgIndex index, const Value& value, const OrvoVersion& version, const DvtContext* ctx) {
  if (!tree_) return Errorf(ctx, nullptr, "Tried to set %v to %v in nil args", index, ShownValue(index, value));
  const std::string key = VersionSpecificName(index, version);
  if (key.empty()) {
    // Under "" a secret would escape every masking by name.
    if (IsPasswordArg(index)) return RefuseSecretUnderEmptyKey(ctx, index.String(), version);
    LogEmptyKey(ctx, index.String(), version);
  }
  return setField(*tree_, key, value, ctx);
}

// Follows the same steps as SetField for a caller that holds a table row instead of an index, so
// the two must keep the same rules for empty keys and secrets.
Error ProcArgs::SetFieldFromArg(const processargs::Arg& arg, const Value& value, const OrvoVersion& version,
                                const DvtContext* ctx) {
  if (!tree_) {
    return Errorf(ctx, nullptr, "Tried to set %#v to %v in nil args", arg, Shown(IsPasswordRow(arg), value));
  }
  const std::string key = arg.VersionSpecificName(version);
  if (key.empty()) {
    if (IsPasswordRow(arg)) return RefuseSecretUnderEmptyKey(ctx, util::Sprintf("%#v", arg), version);
    LogEmptyKey(ctx, util::Sprintf("%#v", arg), version);
  }
  return setField(*tree_, key, value, ctx);
}

// Reads the setParameter map, changes one name and writes the map back, so other parameters
// survive and an existing one of this name is overwritten. A null tree already fails at the read.
Error ProcArgs::AddSetParameter(const std::string& name, const Value& value, const OrvoVersion& version,
                                const DvtContext* ctx) {
  auto [current, missing, err] = MapArg(SET_PARAMETER, version, ctx);
  if (err) return Errorf(ctx, err, "Error getting current setParameter");
  // A missing option starts from a new map that is not yet part of the tree, which is why the
  // SetField below is needed.
  std::shared_ptr<TextMap> params = missing ? std::make_shared<TextMap>() : current;
  (*params)[name] = value;
  if (Error set_err = SetField(SET_PARAMETER, Value(params), version, ctx)) {
    return Errorf(ctx, set_err, "Error setting setParameter to %v", util::MaskSecrets(Value(params)));
  }
  return nullptr;
}

// With no tree there is nothing to remove, so this succeeds where SetField would fail.
Error ProcArgs::DeleteField(ArgIndex index, const OrvoVersion& version, const DvtContext* ctx) {
  if (!tree_) return nullptr;
  return deleteVersionSpecificField(*tree_, VersionSpecificName(index, version), ctx);
}

Error ProcArgs::DeleteFieldFromArg(const processargs::Arg& arg, const OrvoVersion& version, const DvtContext* ctx) {
  if (!tree_) return nullptr;
  return deleteVersionSpecificField(*tree_, arg.VersionSpecificName(version), ctx);
}

namespace {

// The common steps of the six getters: the null tree, the key, the look-up, the wrapper.
template <class T, class Lookup>
util::Optional<T> GetArg(const std::shared_ptr<TextMap>& tree, const ProcArgs& args, ArgIndex index,
                         const OrvoVersion& version, const DvtContext* ctx, T on_error, Lookup lookup) {
  // Here missing is true together with an error, while a failed look-up below gives false. Callers
  // have to test err before missing, or a failure would pass for an absent option.
  if (!tree) return {std::move(on_error), true, Errorf(ctx, nullptr, "Attempted to get %v from nil args", index)};
  const std::string key = VersionSpecificName(index, version);
  // The look-up function decides the type and which conversions are allowed; GetArg only adds the
  // key and the error text.
  util::Optional<T> found = lookup(*tree, key, ctx);
  if (found.err) {
    return {std::move(on_error), false,
            Errorf(ctx, found.err, "Error getting arg=%v (from key=%v) from args=%v\n", key, index, args.Masked())};
  }
  return found;
}

}  // namespace

// Adds two steps to the common look-up: the older replica set name as a fallback, and path
// expansion for options whose row asks for it.
util::Optional<std::string> ProcArgs::StringArg(ArgIndex index, const OrvoVersion& version,
                                                const DvtContext* ctx) const {
  auto result = GetArg<std::string>(tree_, *this, index, version, ctx, "", util::StringLikeField2);
  if (result.err || tree_ == nullptr) return result;
  // Only an absent name leads to the fallback. With just replication.replSet in the tree, asking
  // under the key replication.replSetName gives that older value.
  if (result.missing && VersionSpecificName(index, version) == kReplSetNameKey) {
    auto fallback = util::StringLikeField2(*tree_, kReplSetKey, ctx);
    if (fallback.err) {
      return {"", false,
              Errorf(ctx, fallback.err, "Error getting arg=replication.replSet (from key=%v) from args=%v\n", index,
                     Masked())};
    }
    // Returned as found, so it is missing when neither name is present.
    return fallback;
  }
  // A missing option keeps its placeholder value, which must not be expanded into a path.
  if (!result.missing && NeedsExpand(index)) result.value = sysDepPath(std::move(result.value));
  return result;
}

// Accepts a boolean or its text, so "true" reads as true, while a text such as "yes" is an error.
util::Optional<bool> ProcArgs::BoolArg(ArgIndex index, const OrvoVersion& version, const DvtContext* ctx) const {
  return GetArg<bool>(tree_, *this, index, version, ctx, false, util::BoolOrStringBoolField);
}

util::Optional<std::int64_t> ProcArgs::IntArg(ArgIndex index, const OrvoVersion& version, const DvtContext* ctx) const {
  return GetArg<std::int64_t>(tree_, *this, index, version, ctx, 0, util::IntField);
}

util::Optional<std::uint64_t> ProcArgs::Uint64Arg(ArgIndex index, const OrvoVersion& version,
                                                  const DvtContext* ctx) const {
  return GetArg<std::uint64_t>(tree_, *this, index, version, ctx, 0, util::Uint64Field);
}

// On an error the value is a new empty map and not a null pointer.
util::Optional<std::shared_ptr<TextMap>> ProcArgs::MapArg(ArgIndex index, const OrvoVersion& version,
                                                          const DvtContext* ctx) const {
  return GetArg<std::shared_ptr<TextMap>>(tree_, *this, index, version, ctx, std::make_shared<TextMap>(),
                                          util::MapField);
}

// Gives the value in whatever type the tree holds. It has no replica set fallback, so an option
// stored only under replication.replSet counts as missing here though StringArg finds it.
util::Optional<Value> ProcArgs::Arg(ArgIndex index, const OrvoVersion& version, const DvtContext* ctx) const {
  auto result = GetArg<Value>(tree_, *this, index, version, ctx, Value(0), util::InterfaceField);
  if (result.err || result.missing || !NeedsExpand(index)) return result;
  // A value that is no string is returned unchanged even when the option asks for expansion.
  if (const std::string* path = result.value.AsString()) result.value = Value(sysDepPath(*path));
  return result;
}

// Uses the key exactly as given, with no version naming, path expansion or fallback.
util::Optional<Value> ProcArgs::ArgFromKeyString(std::string_view key, const DvtContext* ctx) const {
  if (!tree_) return {Value(0), true, Errorf(ctx, nullptr, "Attempted to get %v from nil args", key)};
  auto found = util::InterfaceField(*tree_, key, ctx);
  if (found.err) return {Value(0), false, Errorf(ctx, found.err, "Error getting arg=%v from args=%v\n", key, Masked())};
  return found;
}

util::Optional<std::int64_t> ProcArgs::Port(const OrvoVersion& version, const DvtContext* ctx) const {
  return IntArg(PORT, version, ctx);
}

util::Optional<std::string> ProcArgs::Dbpath(const OrvoVersion& version, const DvtContext* ctx) const {
  return StringArg(DBPATH, version, ctx);
}

util::Optional<std::string> ProcArgs::Logpath(const OrvoVersion& version, const DvtContext* ctx) const {
  return StringArg(LOG_PATH, version, ctx);
}

util::Optional<std::string> ProcArgs::Keyfile(const OrvoVersion& version, const DvtContext* ctx) const {
  auto result = StringArg(KEY_FILE, version, ctx);
  // Clears the value so that a caller who reads it without looking at the flags gets "".
  if (result.err || result.missing) result.value = "";
  return result;
}

util::Result<std::string> ProcArgs::StorageEngine(const OrvoVersion& version, const DvtContext* ctx) const {
  auto [engine, missing, err] = StringArg(ENGINE, version, ctx);
  if (err) return {"", Errorf(ctx, err, "Error getting ENGINE argument")};
  // A missing engine and an empty one look the same to the caller: "" without an error. No default
  // engine is filled in.
  if (missing) return {"", nullptr};
  return {std::move(engine), nullptr};
}

util::Result<bool> ProcArgs::DirectoryForIndexes(const OrvoVersion& version, const DvtContext* ctx) const {
  auto [engine, err] = StorageEngine(version, ctx);
  if (err) return {false, err};
  // The option is read only for this engine. With another engine, or none, the answer is false
  // even if the option is set or malformed.
  if (engine != "tinderVole") return {false, nullptr};
  auto [value, missing, bool_err] = BoolArg(DIRECTORY_FOR_INDEXES, version, ctx);
  if (bool_err) return {false, bool_err};
  return {!missing && value, nullptr};
}

util::Result<bool> ProcArgs::DirectoryPerDb(const OrvoVersion& version, const DvtContext* ctx) const {
  auto [value, missing, err] = BoolArg(DIRECTORY_PER_DB, version, ctx);
  // A missing option counts as false, and an error comes with false.
  return {!err && !missing && value, err};
}

util::Optional<bool> ProcArgs::Journal(const OrvoVersion& version, const DvtContext* ctx) const {
  return BoolArg(JOURNAL, version, ctx);
}

util::Optional<std::string> ProcArgs::PEMKeyPassword(const OrvoVersion& version, const DvtContext* ctx) const {
  return StringArg(SSL_PEM_KEY_PASSWORD, version, ctx);
}

util::Result<bool> ProcArgs::IsConfigServer(const OrvoVersion& version, const DvtContext* ctx) const {
  auto [text, missing, err] = StringArg(CONFIGSVR, version, ctx);
  if (err) return {false, Errorf(ctx, err, "Error getting 'configsvr' field from args=%v", Masked())};
  // The option may hold a flag, read as the text "true", or the role's own name. Other texts,
  // "shardsvr" among them, give false.
  return {!missing && (text == "true" || text == "configsvr"), nullptr};
}

util::Result<bool> ProcArgs::IsShardServer(const OrvoVersion& version, const DvtContext* ctx) const {
  auto [text, missing, err] = StringArg(SHARDSVR, version, ctx);
  if (err) return {false, Errorf(ctx, err, "Error getting 'shardsvr' field from args=%v", Masked())};
  return {!missing && (text == "true" || text == "shardsvr"), nullptr};
}

// Chooses defaults by role first and process type second. The config server test comes before the
// shard test, so a tree that passes both gets port 27019 and not 27018.
util::Result<std::map<ArgIndex, Value>> ProcArgs::defaultArgs(const std::string& process_type,
                                                              const OrvoVersion& version, const DvtContext* ctx) const {
  auto [config, config_missing, config_err] = StringArg(CONFIGSVR, version, ctx);
  if (config_err) return {{}, Errorf(ctx, config_err, "Error getting 'configsvr' field from args=%v", Masked())};
  // Must stay the same test as in IsConfigServer, or a process could be called a config server and
  // still get another role's defaults.
  if (!config_missing && (config == "true" || config == "configsvr")) {
    return {{{PORT, Value(27019)}, {DBPATH, Value(sysDepPath("/data/configdb"))}}, nullptr};
  }
  auto [shard, shard_missing, shard_err] = StringArg(SHARDSVR, version, ctx);
  if (shard_err) return {{}, Errorf(ctx, shard_err, "Error getting 'shardsvr' field from args=%v", Masked())};
  if (!shard_missing && (shard == "true" || shard == "shardsvr")) {
    return {{{PORT, Value(27018)}, {DBPATH, Value(sysDepPath("/data/db"))}}, nullptr};
  }
  if (process_type == "orvod") return {{{PORT, Value(27017)}, {DBPATH, Value(sysDepPath("/data/db"))}}, nullptr};
  // A router gets a port but no data path; an unknown process type gets no defaults, which is not
  // an error.
  if (process_type == "orvos") return {{{PORT, Value(27017)}}, nullptr};
  return {{}, nullptr};
}

// Fills in only what is absent. For an orvod without a role and with port 28000 set, the port
// stays 28000 and the data path becomes the system's form of /data/db.
Error ProcArgs::SetDefaultArgs(const std::string& process_type, const OrvoVersion& version, const DvtContext* ctx) {
  auto [defaults, err] = defaultArgs(process_type, version, ctx);
  if (err) {
    return Errorf(ctx, err, "Error getting default args for process type = %v, args = %v", process_type, Masked());
  }
  // The first error ends the loop, and defaults set in earlier rounds remain in the tree.
  for (const auto& [index, value] : defaults) {
    auto [current, missing, get_err] = Arg(index, version, ctx);
    if (get_err) {
      return Errorf(ctx, get_err, "Error getting default field %v from args=%v version=%v", index, Masked(), version);
    }
    if (!missing) continue;
    if (Error set_err = SetField(index, value, version, ctx)) {
      return Errorf(ctx, set_err, "Error setting default field %v to %v for args=%v version=%v", index,
                    ShownValue(index, value), Masked(), version);
    }
  }
  return nullptr;
}

}  // namespace orvo::state::processargs
