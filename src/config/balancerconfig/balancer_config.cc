/*
 * Looks up one cluster's balancer settings, keeping an absent entry apart from one that is empty.
 */
#include "config/balancerconfig/balancer_config.h"

namespace orvo::config::balancerconfig {

ClusterSettings Settings(const BalancerConfig* balancer, const std::string& cluster) {
  if (balancer == nullptr) return {};
  auto it = balancer->find(cluster);
  if (it == balancer->end()) return {};
  return {it->second, true};
}

}  // namespace orvo::config::balancerconfig
