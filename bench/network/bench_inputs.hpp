// Inputs of the contact-network benchmarks, built once per size and shared
// by the library and literal runs.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace tolvanex::bench {

// N nodes uniform in a cube at about the C-alpha density of a folded
// protein (one node per 110 cubic angstroms): with the 15 angstrom cut-off
// each node has on the order of a hundred contacts.
struct Nodes {
  std::vector<double> x, y, z;
  double sqCutoff = 225.0;
};

inline const Nodes &nodes(std::int32_t n) {
  static std::map<std::int32_t, Nodes> cache;
  auto [it, fresh] = cache.try_emplace(n);
  if (fresh) {
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> u(0.0, std::cbrt(110.0 * n));
    for (auto *axis : {&it->second.x, &it->second.y, &it->second.z}) {
      axis->resize(n);
      for (auto &c : *axis) c = u(rng);
    }
  }
  return it->second;
}

// The outputs of contactDist for nodes(n), the input of buildHess.
struct Network {
  std::vector<std::int32_t> map;
  std::vector<double> dx, dy, dz, s, springs;
};

inline std::vector<double> uniform(std::size_t count, std::uint64_t seed, double lo, double hi) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(count);
  for (auto &x : v) x = u(rng);
  return v;
}

}  // namespace tolvanex::bench
