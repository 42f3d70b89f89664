// BalancerConfig: the balancer settings of the cluster configuration document, a free-form
// settings map per sharded cluster, keyed by the cluster's name. Plain value; read from
// any thread while nobody changes it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "util/base/value.h"

namespace orvo::config::balancerconfig {

using BalancerConfig = std::map<std::string, std::shared_ptr<util::TextMap>>;

struct ClusterSettings {
  std::shared_ptr<util::TextMap> settings;  // the cluster's entry itself
  bool managed = false;                     // whether the cluster has an entry
};

/// The entry of exactly that cluster name; null and not managed when there is none or
/// when the balancer record is absent.
ClusterSettings Settings(const BalancerConfig* balancer, const std::string& cluster);

}  // namespace orvo::config::balancerconfig
