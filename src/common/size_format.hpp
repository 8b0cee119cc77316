// Bytes as every message of this library states them: binary units, one
// decimal ("9.5 GiB", "512.0 MiB", "12 B"), the units its sizes are read in
// (size_text.cpp) and the hosts' own format, so that a refusal and the limit
// it names read alike from C, Python and R.
#pragma once

#include <cstdio>
#include <string>

namespace tolvanex::models {

inline std::string format_size(double bytes) {
  struct Unit {
    const char *name;
    double scale;
  };
  static constexpr Unit units[] = {{"TiB", 1099511627776.0}, {"GiB", 1073741824.0},
                                   {"MiB", 1048576.0}, {"KiB", 1024.0}};
  char text[64];
  for (const Unit &u : units)
    if (bytes >= u.scale) {
      std::snprintf(text, sizeof text, "%.1f %s", bytes / u.scale, u.name);
      return text;
    }
  std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  return text;
}

}  // namespace tolvanex::models
