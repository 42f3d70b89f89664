/*
 * Reads the replica-set id out of a shard's host text and turns the shard into a map.
 */
#include "core/shard.h"

#include "util/base/format.h"
#include "util/base/struct_string.h"

namespace orvo::core {

std::string Shard::String() const { return util::StructString(this); }

util::Result<std::string> Shard::RsId() const {
  // With "rs0/a:1,b:2" the slash is at 3, so the first three characters, "rs0", are the id.
  const auto slash = Rs.find('/');
  if (slash == std::string::npos) {
    return {"", util::NewError(util::Sprintf("Expected Shard RS Id to have a '/', but instead have %v", Rs))};
  }
  return {Rs.substr(0, slash), nullptr};
}

util::TextMap Shard::ToMap() const {
  // Stays null unless there are tags.
  util::Value tags;
  if (!Tags.empty()) tags = util::List(Tags.begin(), Tags.end());
  return {{"_id", Id}, {"host", Rs}, {"tags", tags}};
}

}  // namespace orvo::core
