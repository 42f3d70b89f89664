/*
 * Picks w:1 for the database named exactly "local" and majority for other names, in two forms: a
 * driver value for sessions and an element inside a command. WriteConcernFor copies one of two
 * shared constants, whereas AppendDefaultWriteConcernToCmd tests the name itself and builds a
 * generic value, so a change to the rule has to reach both.
 */
#include "connectionpool/write_concern.h"

#include "kesh/document.h"

namespace orvo::connectionpool {

const kesh::WriteConcern& ConservativeWriteConcern() {
  // Built once on first use and never deleted, so the reference stays valid even during shutdown.
  static const kesh::WriteConcern& wc = *[] {
    auto* c = new kesh::WriteConcern;
    c->w = 1;
    return c;
  }();
  return wc;
}

const kesh::WriteConcern& PreferredWriteConcern() {
  static const kesh::WriteConcern& wc = *[] {
    auto* c = new kesh::WriteConcern;
    c->w_mode = "majority";
    return c;
  }();
  return wc;
}

kesh::WriteConcern WriteConcernFor(const std::string& db, const util::DvtContext* ctx) {
  const kesh::WriteConcern& wc = db == "local" ? ConservativeWriteConcern() : PreferredWriteConcern();
  util::Debugf(ctx, "db=%v gets write concern %v", db, wc.String());
  return wc;
}

util::Result<util::Value> AppendDefaultWriteConcernToCmd(const util::Value& cmd, const std::string& db,
                                                         const util::DvtContext* ctx) {
  const util::Value w = db == "local" ? util::Value(1) : util::Value("majority");
  const util::Value wc(util::TextMap{{"w", w}});
  if (const auto* doc = cmd.As<kesh::Document>()) {
    // Appending to a copy leaves the caller's document unchanged.
    kesh::Document out = *doc;
    out.Append("writeConcern", wc);
    return {util::Value::Of<kesh::Document>(std::move(out)), nullptr};
  }
  if (const std::string* name = cmd.AsString()) {
    kesh::Document out{{*name, util::Value(1)}, {"writeConcern", wc}};
    return {util::Value::Of<kesh::Document>(std::move(out)), nullptr};
  }
  return {util::Value(), util::Errorf(ctx, nullptr, "Unrecognized cmd type %T cmd=%v", cmd, cmd)};
}

}  // namespace orvo::connectionpool
