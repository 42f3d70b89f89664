#include "orvoctl/config_file_writer.h"

#include <sys/stat.h>

#include <array>
#include <string_view>
#include <vector>

#include "global/settings.h"
#include "orvoctl/storage_engine.h"
#include "state/processargs/arg_defs.h"
#include "util/base/secret_keys.h"
#include "util/convert.h"
#include "util/files.h"
#include "util/yaml.h"

namespace orvo::orvoctl {
namespace {

namespace pa = state::processargs;
using orvoversion::OrvoVersion;
using util::DvtContext;
using util::Error;
using util::Errorf;

// The options that can be large enough to reach exponent notation as floats.
constexpr std::array<pa::ArgIndex, 6> kIntegerOptions = {
    pa::CHUNK_SIZE, pa::LOCAL_PING_THRESHOLD_MS, pa::MAX_INCOMING_CONNECTIONS, pa::NS_SIZE,
    pa::OPLOG_SIZE, pa::SLOW_OP_THRESHOLD_MS};

struct HeaderSettings {
  const std::string& VkqBaseUrl;
  const std::string& VkqUiBaseUrl;
  const std::string& VkqGroupId;
};

HeaderSettings CurrentHeader() { return {global::VkqBaseUrl, global::VkqUiBaseUrl, global::VkqGroupId}; }

Error CheckHeader(const HeaderSettings& header, const DvtContext* ctx) {
  const std::pair<const char*, const std::string*> settings[] = {
      {"VkqBaseUrl", &header.VkqBaseUrl}, {"VkqUiBaseUrl", &header.VkqUiBaseUrl}, {"VkqGroupId", &header.VkqGroupId}};
  for (const auto& [name, value] : settings) {
    if (const std::string_view fault = util::YamlCommentTextFault(*value); !fault.empty()) {
      return Errorf(ctx, nullptr, "Refusing to write a configuration file: the setting %v %v", name, fault);
    }
  }
  return nullptr;
}

std::string HeaderText(const HeaderSettings& header) {
  std::string text;
  if (!header.VkqBaseUrl.empty()) {
    text += util::Sprintf("# THIS FILE IS MAINTAINED BY %v . DO NOT MODIFY AS IT WILL BE OVERWRITTEN.\n",
                          header.VkqBaseUrl);
  }
  if (!header.VkqUiBaseUrl.empty()) {
    text += util::Sprintf("# To make changes to your OrvoDB deployment, please visit %v . Your Group ID is %v .\n",
                          header.VkqUiBaseUrl, header.VkqGroupId);
  }
  return text;
}

// Turns the float64 values of the six integer options into int64, matched by the last part
// of their key anywhere in the tree; lists are not entered. A value that has no int64 (NaN,
// an infinity, beyond the range) is refused rather than converted.
Error convertArgsFloat64ToInt64(util::TextMap& args, const std::vector<std::string>& keys, const DvtContext* ctx) {
  for (auto& [key, value] : args) {
    if (util::TextMap* nested = value.AsTextMap()) {
      if (Error err = convertArgsFloat64ToInt64(*nested, keys, ctx)) return err;
      continue;
    }
    const util::F64* f = value.Get<util::F64>();
    if (f == nullptr) continue;
    bool listed = false;
    for (const std::string& k : keys) listed = listed || k == key;
    if (!listed) continue;
    auto [i, err] = util::ToInt(value);
    if (err) return Errorf(ctx, err, "Error converting %v to an integer in args", key);
    value = util::I64{i};
  }
  return nullptr;
}

// The caller's tree as it is written: a deep copy with the adjustments made.
util::Result<pa::ProcArgs> AdjustedArgs(const pa::ProcArgs& args, const OrvoVersion& version, bool addFork,
                                        const DvtContext* ctx) {
  pa::ProcArgs copy = args.DeepCopy(ctx);

  if (addFork) {
    if (Error err = copy.SetField(pa::FORK, "true", version, ctx)) {
      return {{}, Errorf(ctx, err, "Error setting %v to true in args", pa::FORK)};
    }
  }

  for (const pa::ArgDef& def : pa::ArgDefs()) {
    if (!def.arg.NeedExpand) continue;
    auto [text, missing, err] = copy.StringArg(def.index, version, ctx);
    if (err) return {{}, Errorf(ctx, err, "Error getting %v from args", def.index)};
    if (missing) continue;
    if (Error set_err = copy.SetField(def.index, text, version, ctx)) {
      return {{}, Errorf(ctx, set_err, "Error setting %v to %v in args", def.index, text)};
    }
  }

  const orvoversion::Spectrum spectrum = version.VersionSpectrum();
  if (spectrum.isV30 || spectrum.isV32 || spectrum.isV34) {
    auto [dbpath, missing, err] = copy.Dbpath(version, ctx);
    if (err) return {{}, Errorf(ctx, err, "Error getting dbpath: %v", pa::DBPATH)};
    if (!missing) {
      auto [on_disk, disk_err] = OnDiskStorageEngine(dbpath, ctx);
      if (disk_err) {
        return {{}, Errorf(ctx, disk_err, "Error reading storage engine type from disk (dbpath=%v)", dbpath)};
      }
      if (!on_disk.empty()) {
        auto [named, engine_err] = copy.StorageEngine(version, ctx);
        if (engine_err) return {{}, Errorf(ctx, engine_err, "Error determining storage engine")};
        if (named != on_disk) {
          if (Error set_err = copy.SetField(pa::ENGINE, on_disk, version, ctx)) {
            return {{}, Errorf(ctx, set_err, "Error setting ENGINE arg")};
          }
        }
      }
    }
  }

  std::vector<std::string> keys;
  for (pa::ArgIndex index : kIntegerOptions) {
    if (const pa::Arg* arg = pa::FindArg(index)) {
      std::string last = arg->LastPartOfKey(version);
      if (!last.empty()) keys.push_back(std::move(last));
    }
  }
  if (Error err = convertArgsFloat64ToInt64(*copy.ToMap(), keys, ctx)) return {{}, err};
  return {std::move(copy), nullptr};
}

}  // namespace

Error WriteArgs(util::Writer& writer, const pa::ProcArgs& args, const OrvoVersion& version, bool addFork,
                const DvtContext* ctx) {
  const HeaderSettings header = CurrentHeader();
  if (Error err = CheckHeader(header, ctx)) return err;
  const std::string header_text = HeaderText(header);
  if (!header_text.empty()) {
    // A failed header does not stop the body; a failing output fails the body's write too.
    (void)writer.Write(header_text);
  }
  auto [copy, err] = AdjustedArgs(args, version, addFork, ctx);
  if (err) return err;
  return util::WriteYaml(writer, util::Value(copy.ToMap()), ctx);
}

util::Result<ConfigFileText> RenderConfigFile(const pa::ProcArgs& args, const OrvoVersion& version, bool addFork,
                                              const DvtContext* ctx) {
  util::StringWriter text;
  if (Error err = WriteArgs(text, args, version, addFork, ctx)) return {{}, err};
  // The adjustments add no secret, so the caller's tree tells; the rule is the one that masks
  // secrets in messages, so whatever a message would hide is kept from other users too.
  return {ConfigFileText{text.data(), util::HoldsSecret(util::Value(args.ToMap()))}, nullptr};
}

Error WriteConfigFile(const std::string& path, const ConfigFileText& file, const ServerGroup& group,
                      const DvtContext* ctx) {
  if (!file.holds_password) {
    // The replaced file is root's whatever it was; one others may not read (it held a
    // password, readable through the server's group) would now shut the server out.
    struct stat st {};
    const bool unreadable = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IROTH) == 0;
    return util::WriteFileAtomic(path, file.text, util::FileMode{0644},
                                 unreadable ? util::ModeRule::kExact : util::ModeRule::kKeepExisting, ctx);
  }
  if (!group.account_found) {
    util::Warnf(ctx, nullptr, "The server account %v does not exist; %v holds a password and is readable by root only",
                group.account, path);
    return util::WriteFileAtomic(path, file.text, util::FileMode{0600}, util::ModeRule::kExact, ctx);
  }
  return util::WriteFileAtomic(path, file.text, util::FileMode{0640}, util::ModeRule::kExact, group.gid, ctx);
}

}  // namespace orvo::orvoctl
