// ProcArgs: the option tree of one server process, a nested text-keyed map shared by
// reference with its owner, addressed by ArgIndex and server version through the option
// table. A null tree (absent) differs from an empty one. Getters answer (value, missing,
// error); setters create the dotted path; messages that show the tree show the four password
// options as "<password>". Copying a ProcArgs shares the tree; DeepCopy does not.
// No lock: one task uses a tree at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvoversion/orvo_version.h"
#include "state/processargs/arg_defs.h"
#include "state/processargs/arg_index.h"
#include "util/base/error.h"
#include "util/base/value.h"
#include "util/dvt_context.h"

namespace orvo::state::processargs {

/// The result of a tree comparison: whether the trees agree, and the differing dotted keys.
struct ArgsEqualResult {
  bool equal = true;
  std::vector<std::string> differences;
};

class ProcArgs {
 public:
  /// The null tree.
  ProcArgs() = default;
  /// A view of the given tree (shared, not copied); null gives the null tree.
  explicit ProcArgs(std::shared_ptr<util::TextMap> tree) : tree_(std::move(tree)) {}
  /// A new empty tree.
  static ProcArgs Empty() { return ProcArgs(std::make_shared<util::TextMap>()); }

  bool IsNull() const { return tree_ == nullptr; }
  /// The tree itself (the same map, not a copy); null for the null tree.
  std::shared_ptr<util::TextMap> ToMap() const { return tree_; }
  /// A new tree sharing nothing, without the entries that hold null; the null tree gives an
  /// empty tree.
  ProcArgs DeepCopy(const util::DvtContext* ctx) const;

  // Setting. Storing an option that has no name for the version puts it under the key ""
  // and logs an error line; for a password option it is refused with that error instead.
  [[nodiscard]] util::Error SetField(ArgIndex index, const util::Value& value, const orvoversion::OrvoVersion& version,
                                     const util::DvtContext* ctx);
  [[nodiscard]] util::Error SetFieldFromArg(const processargs::Arg& arg, const util::Value& value,
                                            const orvoversion::OrvoVersion& version, const util::DvtContext* ctx);
  /// Adds name = value to the "setParameter" map, changing a stored map in place.
  [[nodiscard]] util::Error AddSetParameter(const std::string& name, const util::Value& value,
                                            const orvoversion::OrvoVersion& version, const util::DvtContext* ctx);

  // Deleting; the null tree gives nothing to do.
  [[nodiscard]] util::Error DeleteField(ArgIndex index, const orvoversion::OrvoVersion& version,
                                        const util::DvtContext* ctx);
  [[nodiscard]] util::Error DeleteFieldFromArg(const processargs::Arg& arg, const orvoversion::OrvoVersion& version,
                                               const util::DvtContext* ctx);

  // Getting. Missing: "<nil>", false, 0, 0, null map, null value. On an error (and for the
  // null tree, missing set): "", false, 0, 0, a new empty map, the native int 0.
  util::Optional<std::string> StringArg(ArgIndex index, const orvoversion::OrvoVersion& version,
                                        const util::DvtContext* ctx) const;
  util::Optional<bool> BoolArg(ArgIndex index, const orvoversion::OrvoVersion& version,
                               const util::DvtContext* ctx) const;
  util::Optional<std::int64_t> IntArg(ArgIndex index, const orvoversion::OrvoVersion& version,
                                      const util::DvtContext* ctx) const;
  util::Optional<std::uint64_t> Uint64Arg(ArgIndex index, const orvoversion::OrvoVersion& version,
                                          const util::DvtContext* ctx) const;
  /// The stored map itself.
  util::Optional<std::shared_ptr<util::TextMap>> MapArg(ArgIndex index, const orvoversion::OrvoVersion& version,
                                                        const util::DvtContext* ctx) const;
  /// The stored value as it is (maps shared).
  util::Optional<util::Value> Arg(ArgIndex index, const orvoversion::OrvoVersion& version,
                                  const util::DvtContext* ctx) const;
  /// The value at a raw dotted key.
  util::Optional<util::Value> ArgFromKeyString(std::string_view key, const util::DvtContext* ctx) const;

  // Named accessors.
  util::Optional<std::int64_t> Port(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  util::Optional<std::string> Dbpath(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  util::Optional<std::string> Logpath(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  /// "" when missing or on an error.
  util::Optional<std::string> Keyfile(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  /// "" when missing.
  util::Result<std::string> StorageEngine(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  /// False unless the engine is "tinderVole".
  util::Result<bool> DirectoryForIndexes(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  util::Result<bool> DirectoryPerDb(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  util::Optional<bool> Journal(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  util::Optional<std::string> PEMKeyPassword(const orvoversion::OrvoVersion& version,
                                             const util::DvtContext* ctx) const;
  util::Result<bool> IsConfigServer(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;
  util::Result<bool> IsShardServer(const orvoversion::OrvoVersion& version, const util::DvtContext* ctx) const;

  // Defaults by process role.
  util::Result<std::map<ArgIndex, util::Value>> defaultArgs(const std::string& process_type,
                                                            const orvoversion::OrvoVersion& version,
                                                            const util::DvtContext* ctx) const;
  /// Sets every default whose option is missing; present options (null ones too) stay.
  [[nodiscard]] util::Error SetDefaultArgs(const std::string& process_type, const orvoversion::OrvoVersion& version,
                                           const util::DvtContext* ctx);

  // Comparison with another tree for one change mechanism (never fails; both versions must
  // be 2.6 or later). Missing options count as differences only when not default.
  ArgsEqualResult RollingRestartArgsEqual(const ProcArgs& args2, const orvoversion::OrvoVersion& version1,
                                          const orvoversion::OrvoVersion& version2, bool windows,
                                          const util::DvtContext* ctx) const;
  ArgsEqualResult BounceRestartArgsEqual(const ProcArgs& args2, const orvoversion::OrvoVersion& version1,
                                         const orvoversion::OrvoVersion& version2, bool windows,
                                         const util::DvtContext* ctx) const;
  ArgsEqualResult SettableArgsEqual(const ProcArgs& args2, const orvoversion::OrvoVersion& version1,
                                    const orvoversion::OrvoVersion& version2, bool windows,
                                    const util::DvtContext* ctx) const;

  /// The tree as %v prints it, secrets as "<password>": "map[k:v ...]"; "map[]" when null.
  std::string String() const;
  /// The tree as messages show it: a copy with the password options and every other secret
  /// key masked.
  util::Value Masked() const;

 private:
  std::shared_ptr<util::TextMap> tree_;
};

/// The stored form of a value as messages show it under an index: "<password>" for a
/// password option, else with secret keys masked.
util::Value ShownValue(ArgIndex index, const util::Value& value);

}  // namespace orvo::state::processargs
