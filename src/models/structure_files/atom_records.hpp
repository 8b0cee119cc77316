// The atom records of a structure file's first model, as its text gives
// them: the reader's input stage, shared by the PDB and mmCIF paths.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanex::models {
class Run;
}

namespace tolvanex::models::structure {

// What a record without a B-factor gets: a value no fit can mistake for one.
inline constexpr double missing_bfactor = __builtin_nan("");

struct AtomRecord {
  double x = 0, y = 0, z = 0;
  double occupancy = 1, bfactor = missing_bfactor;
  int64_t number = 0;  // residue number
  int64_t line = -1;   // 0-based line of a PDB record; -1 for mmCIF
  std::string chain, resname, name, element;
  char altloc = ' ';   // ' ' for none
  char icode = ' ';
  bool hetero = false;
};

enum class Format { pdb = 0, mmcif = 1 };

struct FileContent {
  std::string bytes;  // uncompressed
  Format format = Format::pdb;
};

// The file's bytes, gunzipped when they are gzip data (every member of a
// multi-member file; a stream cut short is an error), and its format from
// the content. The run's budget bounds the estimate of what reading needs
// (reported as its estimate); the text is held in the run's accounting.
FileContent read_structure_file(const std::string &path, const std::string &label, Run &run);

// The records of the first model. Problems raise Error(TVM_IO_ERROR) with a
// message naming `label` and, for PDB, the line.
std::vector<AtomRecord> pdb_records(const std::string &text, const std::string &label);
std::vector<AtomRecord> mmcif_records(const std::string &text, const std::string &label);

// Text without the blanks around it.
inline std::string_view trimmed(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

// A real written in decimal (or inf, nan), blanks around it allowed: the
// correctly rounded double (from_chars), the value every host gets.
inline bool parse_real(std::string_view text, double &value) {
  std::string_view s = trimmed(text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

inline bool parse_integer(std::string_view text, int64_t &value) {
  std::string_view s = trimmed(text);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace tolvanex::models::structure
