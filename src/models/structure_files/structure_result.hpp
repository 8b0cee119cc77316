// The result of tvm_structure_read, owned by the library and read by the
// hosts through the accessors: the kept atoms' columns, counts and notes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvanex_models.h"

struct tvm_structure {
  std::vector<double> xyz, bfactor, occupancy;
  std::array<std::vector<int64_t>, 9> integers;  // TVM_ATOM_RESIDUE_NUMBER ...
  std::array<std::vector<char>, 8> text;          // TVM_CHAIN ...
  std::array<int64_t, 10> counts{};
  std::array<std::string, 3> notes;

  // The bytes its columns hold, for the call's peak.
  int64_t bytes() const noexcept {
    size_t n = (xyz.capacity() + bfactor.capacity() + occupancy.capacity()) * sizeof(double);
    for (const auto &column : integers) n += column.capacity() * sizeof(int64_t);
    for (const auto &column : text) n += column.capacity();
    return static_cast<int64_t>(n);
  }
};
