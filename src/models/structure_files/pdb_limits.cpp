// tvm_structure_pdb_limits: what of a structure a PDB file's fixed columns
// cannot hold, in the words every host prints when it refuses PDB output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/context.hpp"
#include "common/status.hpp"
#include "structure_files/text_columns.hpp"
#include "structure_files/unicode_text.hpp"
#include "tolvanex_models.h"

using tolvanex::models::Error;
using tolvanex::models::guarded;
using tolvanex::models::Run;
namespace st = tolvanex::models::structure;

namespace {

// Builds one text of reasons, a line for each limit a structure breaks, and an empty text when it
// breaks none. The exported function checks the caller's columns first, since the helpers read the
// arrays without testing them again. The helpers then each look at one kind of column and give
// back a phrase, or an empty string that adds no line. The phrases are joined in a fixed order
// with line feeds and copied into the caller's buffer, with the length reported even when that
// buffer is too small.
constexpr int64_t max_atoms = 99999;
constexpr int64_t lowest_number = -999, highest_number = 9999;
constexpr double lowest_coordinate = -999.999, highest_coordinate = 9999.999;  // %8.3f

// "100,000": digits grouped by three.
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t k = 0; k < digits.size(); ++k) {
    // A comma goes in where the digits left are a multiple of three: in 100000 that is at k = 3,
    // with 3 left, and never before the first digit.
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return n < 0 ? "-" + out : out;
}

std::string plural(int64_t count, const char *noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// The values of a column longer than `most` characters, the first three
// different ones in order and ", ..." after them when there are more;
// empty when none is.
std::string first_long(const tvm_text_column &column, int64_t count, size_t most) {
  std::vector<std::string_view> seen;
  for (int64_t k = 0; k < count; ++k) {
    const std::string_view v = st::text_at(column, k);
    // Length is counted on the decoded text, not in bytes, so a multibyte character does not use
    // up the limit by itself.
    if (st::decode_utf8(v).size() <= most) continue;
    if (std::find(seen.begin(), seen.end(), v) != seen.end()) continue;
    seen.push_back(v);
    // The fourth different value is stored only as the sign that ", ..." is due; the scan can stop
    // there.
    if (seen.size() > 3) break;
  }
  std::string out;
  for (size_t k = 0; k < std::min<size_t>(seen.size(), 3); ++k)
    out.append(k ? ", " : "").append(seen[k]);
  if (seen.size() > 3) out += ", ...";
  return out;
}

// Sorting brings equal values together so that unique can count them. Short values count too:
// chains A, AA, AA are reported as "AA of 2 chains".
int64_t distinct(const tvm_text_column &column, int64_t count) {
  std::vector<std::string_view> values;
  values.reserve(static_cast<size_t>(count));
  for (int64_t k = 0; k < count; ++k) values.push_back(st::text_at(column, k));
  std::sort(values.begin(), values.end());
  return static_cast<int64_t>(std::unique(values.begin(), values.end()) - values.begin());
}

std::string number_reason(const int64_t *numbers, int64_t count) {
  bool outside = false;
  int64_t low = 0, high = 0;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t v = numbers[k];
    if (v >= lowest_number && v <= highest_number) continue;
    // Only values out of range enter the extremes, and the first of them sets both: 5, 10400 and
    // 12000 give "10400 to 12000".
    low = outside ? std::min(low, v) : v;
    high = outside ? std::max(high, v) : v;
    outside = true;
  }
  if (!outside) return "";
  return "residue numbers " + std::to_string(low) + " to " + std::to_string(high) +
         ", outside " + std::to_string(lowest_number) + " to " + std::to_string(highest_number);
}

// A NaN makes the extremes unknown, and no reason is given for them.
std::string coordinate_reason(const double *xyz, int64_t count) {
  // An empty column may come with a null pointer, so this must precede the read of xyz[0].
  if (count == 0) return "";
  double low = xyz[0], high = xyz[0];
  for (int64_t k = 0; k < count; ++k) {
    if (std::isnan(xyz[k])) return "";
    low = std::min(low, xyz[k]);
    high = std::max(high, xyz[k]);
  }
  // Unlike the residue numbers, these extremes span every value: 1.5 and 12000 give "from 1.5 to
  // 12000".
  if (!(low < lowest_coordinate || high > highest_coordinate)) return "";
  char text[160];
  // The range is spelled out in this text, so a change to the coordinate constants has to be made
  // here too. %g keeps six significant digits: 12345.67 prints as 12345.7.
  std::snprintf(text, sizeof text, "coordinates from %g to %g A, outside -999.999 to 9999.999",
                low, high);
  return text;
}

std::vector<std::string> reasons_of(const tvm_pdb_columns &c) {
  std::vector<std::string> reasons;
  if (const std::string chains = first_long(c.chains, c.chain_count, 1); !chains.empty())
    reasons.push_back("chain ids of several characters: " + chains + " of " +
                      plural(distinct(c.chains, c.chain_count), "chain"));
  // 99999 atoms still pass; 100000 give "100,000 atoms, at most 99,999".
  if (c.atoms > max_atoms)
    reasons.push_back(grouped(c.atoms) + " atoms, at most " + grouped(max_atoms));
  if (std::string r = number_reason(c.numbers, c.number_count); !r.empty()) reasons.push_back(r);
  if (std::string r = coordinate_reason(c.coordinates, c.coordinate_count); !r.empty())
    reasons.push_back(r);
  if (const std::string names = first_long(c.residue_names, c.residue_name_count, 3);
      !names.empty())
    reasons.push_back("residue names of more than 3 characters: " + names);
  if (const std::string names = first_long(c.atom_names, c.atom_name_count, 4); !names.empty())
    reasons.push_back("atom names of more than 4 characters: " + names);
  return reasons;
}

void check(const tvm_pdb_columns &c) {
  st::check_column(c.chains, c.chain_count, "chains");
  st::check_column(c.residue_names, c.residue_name_count, "residue_names");
  st::check_column(c.atom_names, c.atom_name_count, "atom_names");
  // A null pointer is accepted with a count of zero, as the loops then read nothing.
  if (c.number_count < 0 || (c.number_count > 0 && c.numbers == nullptr))
    throw Error(TVM_BAD_ARGUMENT, "numbers: %lld residue numbers need data",
                static_cast<long long>(c.number_count));
  if (c.coordinate_count < 0 || (c.coordinate_count > 0 && c.coordinates == nullptr))
    throw Error(TVM_BAD_ARGUMENT, "coordinates: %lld coordinates need data",
                static_cast<long long>(c.coordinate_count));
}

}  // namespace

extern "C" TVM_API int tvm_structure_pdb_limits(const tvm_pdb_columns *columns, char *text,
                                                size_t capacity, int64_t *length,
                                                tvm_context *context) noexcept {
  return guarded(context, [&](Run &) {
    if (columns == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "columns: the structure's columns are needed");
    if (length == nullptr)
      throw Error(TVM_BAD_ARGUMENT, "length: a place for the length is needed");
    check(*columns);
    std::string joined;
    for (const std::string &reason : reasons_of(*columns))
      joined.append(joined.empty() ? "" : "\n").append(reason);
    *length = static_cast<int64_t>(joined.size());
    // The length is already stored here, so a caller refused for space can allocate length + 1
    // bytes and call again. A text of 25 bytes needs a capacity of 26 for its closing zero, and an
    // empty one still needs 1.
    if (text == nullptr || capacity <= joined.size())
      throw Error(TVM_BAD_ARGUMENT, "text: %zu bytes are needed, %zu given", joined.size() + 1,
                  text == nullptr ? size_t{0} : capacity);
    std::memcpy(text, joined.c_str(), joined.size() + 1);
  });
}
