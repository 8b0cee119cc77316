// The atom records of a PDB file's first model, read by their fixed
// columns. Lines end at the file's own line breaks (a line feed, or a
// carriage return alone in a file without one) and are numbered as the
// bytes are, so that a copy of the file finds each record where it was.
#include <string>
#include <string_view>

#include "common/status.hpp"
#include "structure_files/atom_records.hpp"

namespace tolvanex::models::structure {
namespace {

std::string_view column(std::string_view line, size_t from, size_t to) {
  if (from >= line.size()) return {};
  return line.substr(from, std::min(to, line.size()) - from);
}

char one_character(std::string_view line, size_t at) {
  if (at >= line.size() || line[at] == ' ' || line[at] == '\t') return ' ';
  return line[at];
}

// A field without its blanks. Written character by character: GCC 12 warns
// (-Wrestrict, wrongly) on assigning these short views to a string.
void text_field(std::string &out, std::string_view line, size_t from, size_t to) {
  std::string_view v = trimmed(column(line, from, to));
  out.clear();
  for (char c : v) out.push_back(c);
}

void parse_record(std::string_view line, int64_t k, const std::string &label,
                  AtomRecord &atom) {
  const std::string where = label + ", line " + std::to_string(k + 1);
  if (line.size() < 54)
    throw Error(TVM_IO_ERROR,
                "%s: an atom record of %zu characters (at least 54 are needed for its "
                "coordinates)",
                where.c_str(), line.size());
  auto real = [&](size_t from, size_t to, const char *what, double blank) {
    std::string_view text = column(line, from, to);
    if (trimmed(text).empty() && blank == blank) return blank;
    double v = 0;
    if (!parse_real(text, v))
      throw Error(TVM_IO_ERROR, "%s: %s '%.*s' is not a number", where.c_str(), what,
                  static_cast<int>(trimmed(text).size()), trimmed(text).data());
    return v;
  };
  constexpr double required = __builtin_nan("");
  atom.x = real(30, 38, "coordinate", required);
  atom.y = real(38, 46, "coordinate", required);
  atom.z = real(46, 54, "coordinate", required);
  atom.occupancy = real(54, 60, "occupancy", 1.0);
  // A line cut short before the B-factor's columns, or blank there, has
  // none: NaN, not 0.0, so that no fit takes it for a rigid atom.
  atom.bfactor = trimmed(column(line, 60, 66)).empty() ? missing_bfactor
                                                        : real(60, 66, "B-factor", 0.0);
  std::string_view number = column(line, 22, 26);
  if (!parse_integer(number, atom.number))
    throw Error(TVM_IO_ERROR, "%s: residue number '%.*s' is not an integer", where.c_str(),
                static_cast<int>(trimmed(number).size()), trimmed(number).data());
  atom.hetero = line[0] == 'H';
  text_field(atom.name, line, 12, 16);
  atom.altloc = one_character(line, 16);
  text_field(atom.resname, line, 17, 20);
  text_field(atom.chain, line, 21, 22);
  atom.icode = one_character(line, 26);
  text_field(atom.element, line, 76, 78);
  atom.line = k;
}

}  // namespace

std::vector<AtomRecord> pdb_records(const std::string &text, const std::string &label) {
  const bool cr_only = text.find('\n') == std::string::npos &&
                       text.find('\r') != std::string::npos;
  const char sep = cr_only ? '\r' : '\n';
  std::vector<AtomRecord> atoms;
  int models = 0;
  size_t at = 0;
  for (int64_t k = 0; at <= text.size(); ++k) {
    size_t end = text.find(sep, at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view record = line.substr(0, std::min<size_t>(6, line.size()));
    if (record.starts_with("MODEL")) {
      if (++models > 1) break;
      continue;
    }
    if (record.starts_with("ENDMDL")) break;
    if (record != "ATOM  " && record != "HETATM") continue;
    parse_record(line, k, label, atoms.emplace_back());
  }
  return atoms;
}

}  // namespace tolvanex::models::structure
