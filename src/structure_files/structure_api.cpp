// tvm_structure_read: the atoms a host works with, chosen from a structure
// file's records (one location per atom, the residues with a C-alpha), and
// the library-owned result the hosts read through accessors.
#include <array>
#include <memory>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/status.hpp"
#include "structure_files/atom_records.hpp"
#include "tolvanex_models.h"

using tolvanex::models::Error;
using tolvanex::models::guarded;
namespace st = tolvanex::models::structure;

struct tvm_structure {
  std::vector<double> xyz, bfactor, occupancy;
  std::array<std::vector<int64_t>, 9> integers;  // TVM_ATOM_RESIDUE_NUMBER ...
  std::array<std::vector<char>, 8> text;          // TVM_CHAIN ...
  std::array<int64_t, 10> counts{};
  std::array<std::string, 3> notes;
};

namespace tolvanex::models::structure {
namespace {

// One-letter codes of the standard amino acids and of the modified ones
// structures commonly carry (as their parent residue). A HETATM C-alpha is
// an amino acid's only when its residue is named here.
constexpr std::pair<std::string_view, char> one_letter_codes[] = {
    {"ALA", 'A'}, {"ARG", 'R'}, {"ASN", 'N'}, {"ASP", 'D'}, {"CYS", 'C'}, {"GLN", 'Q'},
    {"GLU", 'E'}, {"GLY", 'G'}, {"HIS", 'H'}, {"ILE", 'I'}, {"LEU", 'L'}, {"LYS", 'K'},
    {"MET", 'M'}, {"PHE", 'F'}, {"PRO", 'P'}, {"SER", 'S'}, {"THR", 'T'}, {"TRP", 'W'},
    {"TYR", 'Y'}, {"VAL", 'V'}, {"SEC", 'U'}, {"PYL", 'O'}, {"ASX", 'B'}, {"GLX", 'Z'},
    {"UNK", 'X'}, {"MSE", 'M'}, {"SEP", 'S'}, {"TPO", 'T'}, {"PTR", 'Y'}, {"HYP", 'P'},
    {"MLY", 'K'}, {"M3L", 'K'}, {"CSO", 'C'}, {"CSD", 'C'}, {"CME", 'C'}, {"CSS", 'C'},
    {"KCX", 'K'}, {"LLP", 'K'}, {"PCA", 'E'}, {"HIC", 'H'}, {"MLZ", 'K'}, {"ALY", 'K'},
    {"CGU", 'E'}, {"NLE", 'L'}, {"OCS", 'C'}, {"SAC", 'S'}, {"FME", 'M'}, {"DAL", 'A'},
    {"DLE", 'L'}, {"DVA", 'V'}, {"DPR", 'P'}, {"DSN", 'S'}, {"DTH", 'T'}, {"DPN", 'F'},
    {"DTY", 'Y'}, {"DTR", 'W'}, {"DCY", 'C'}, {"DAS", 'D'}, {"DGL", 'E'}, {"DHI", 'H'},
    {"DIL", 'I'}, {"DLY", 'K'}, {"DSG", 'N'}, {"DGN", 'Q'}, {"DAR", 'R'}, {"MVA", 'V'},
    {"HSD", 'H'}, {"HSE", 'H'}, {"HSP", 'H'}, {"HID", 'H'}, {"HIE", 'H'}, {"HIP", 'H'},
    {"CYX", 'C'}, {"ASH", 'D'}, {"GLH", 'E'}, {"LYN", 'K'}};

char one_letter(std::string_view resname) {
  for (auto [name, letter] : one_letter_codes)
    if (name == resname) return letter;
  return 0;
}

std::string residue_label(const AtomRecord &a) {
  std::string s = a.resname + " " + std::to_string(a.number);
  if (a.icode != ' ') s += a.icode;
  if (!a.chain.empty()) s += " (chain " + a.chain + ")";
  return s;
}

// Python's repr of a double, for messages that name a coordinate.
std::string real_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[64];
  const bool plain = v == 0 || (std::fabs(v) >= 1e-4 && std::fabs(v) < 1e16);
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v,
                                 plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string s(buffer, end);
  if (plain && s.find('.') == std::string::npos) s += ".0";
  return s;
}

void append_note(std::string &note, int &listed, const std::string &label) {
  if (listed < 3) note += (listed ? ", " : "") + label;
  else if (listed == 3) note += ", ...";
  ++listed;
}

void put_text(std::vector<char> &column, std::string_view value, const char *what,
              const std::string &label, const AtomRecord &a) {
  if (value.size() >= TVM_TEXT_WIDTH)
    throw Error(TVM_IO_ERROR, "%s: the %s '%.*s' of %s is longer than %d characters",
                label.c_str(), what, static_cast<int>(value.size()), value.data(),
                residue_label(a).c_str(), TVM_TEXT_WIDTH - 1);
  size_t at = column.size();
  column.resize(at + TVM_TEXT_WIDTH, '\0');
  std::memcpy(column.data() + at, value.data(), value.size());
}

std::string letters_used(const std::vector<AtomRecord> &records,
                         const std::vector<int64_t> &selected) {
  std::array<bool, 256> seen{};
  for (int64_t r : selected) seen[static_cast<unsigned char>(records[r].altloc)] = true;
  std::string letters;
  for (int c = 0; c < 256; ++c)
    if (c != ' ' && seen[c]) letters += static_cast<char>(c);
  return letters;
}

// The records of the chain asked for (every record without one).
std::vector<int64_t> records_of_chain(const std::vector<AtomRecord> &records,
                                      const tvm_structure_options &options,
                                      const std::string &label) {
  if (records.empty())
    throw Error(TVM_IO_ERROR,
                "%s: no C-alpha atoms found (no atom records; a protein structure is needed)",
                label.c_str());
  std::vector<int64_t> selected;
  selected.reserve(records.size());
  for (size_t r = 0; r < records.size(); ++r)
    if (options.chain == nullptr || records[r].chain == options.chain)
      selected.push_back(static_cast<int64_t>(r));
  if (options.chain != nullptr && selected.empty()) {
    // The chains there are, in file order, for the message.
    std::vector<std::string> chains;
    for (const AtomRecord &a : records) {
      bool known = false;
      for (const auto &k : chains) known = known || k == a.chain;
      if (!known) chains.push_back(a.chain);
    }
    std::string list;
    for (const auto &k : chains) list += (list.empty() ? "" : ", ") + k;
    throw Error(TVM_IO_ERROR, "%s: no chain '%s' (chains: %s)", label.c_str(), options.chain,
                list.empty() ? "none" : list.c_str());
  }
  return selected;
}

// The location letter kept besides blank under TVM_ALTLOC_A and
// TVM_ALTLOC_LETTER; a letter the file does not use is refused, naming
// those it does.
char kept_letter(const tvm_structure_options &options, const std::string &letters,
                 const std::string &label) {
  if (options.altloc_policy == TVM_ALTLOC_LETTER) {
    const char letter = options.altloc_letter;
    if (letter != 'A' && letters.find(letter) == std::string::npos) {
      std::string used;
      for (char c : letters) used += (used.empty() ? "" : ", ") + std::string(1, c);
      const std::string where = options.chain ? std::string(" in chain ") + options.chain : "";
      throw Error(TVM_IO_ERROR, "%s: no alternate location '%c'%s (%s)", label.c_str(), letter,
                  where.c_str(),
                  used.empty() ? "the file has no alternate locations"
                               : ("locations used: " + used).c_str());
    }
    return letter;
  }
  if (options.altloc_policy != TVM_ALTLOC_A && options.altloc_policy != TVM_ALTLOC_OCCUPANCY &&
      options.altloc_policy != TVM_ALTLOC_FIRST)
    throw Error(TVM_BAD_ARGUMENT, "altloc_policy: %d is not a TVM_ALTLOC_ value",
                options.altloc_policy);
  return 'A';
}

// Residues (chain, number, insertion code) and atoms (a residue's name),
// numbered in the order of their first record; an atom's records linked in
// file order.
struct Grouping {
  size_t residues = 0;
  std::vector<int64_t> residue_of_record;          // per record, -1 outside the chain
  std::vector<int64_t> first_record, next_record;  // per atom; per record (-1 ends)
  std::vector<int64_t> residue_of_atom;
};

Grouping group_records(const std::vector<AtomRecord> &records,
                       const std::vector<int64_t> &selected) {
  // A residue's atoms are found by a scan of its few names, and through a
  // hash once it has more than this many (a ligand, a solvent block).
  constexpr size_t scanned = 64;
  Grouping g;
  g.residue_of_record.assign(records.size(), -1);
  g.next_record.assign(records.size(), -1);
  std::unordered_map<std::string, int64_t> residue_ids, crowded_atoms;
  residue_ids.reserve(records.size() / 4 + 16);
  std::vector<int64_t> last_record;
  std::vector<std::vector<int64_t>> atoms_of_residue;
  std::string key, last_key;
  int64_t residue = -1;
  auto crowded_key = [](int64_t id, const std::string &name) {
    return std::string(reinterpret_cast<const char *>(&id), sizeof id) + name;
  };
  for (int64_t r : selected) {
    const AtomRecord &a = records[r];
    key.assign(a.chain).push_back('\0');
    key.append(reinterpret_cast<const char *>(&a.number), sizeof a.number).push_back(a.icode);
    if (residue < 0 || key != last_key) {
      auto [it, added] = residue_ids.try_emplace(key, static_cast<int64_t>(residue_ids.size()));
      if (added) atoms_of_residue.emplace_back();
      residue = it->second;
      last_key = key;
    }
    g.residue_of_record[r] = residue;
    auto &names = atoms_of_residue[residue];
    int64_t atom = -1;
    if (names.size() <= scanned) {
      for (int64_t k : names)
        if (records[g.first_record[k]].name == a.name) {
          atom = k;
          break;
        }
    } else if (auto it = crowded_atoms.find(crowded_key(residue, a.name));
               it != crowded_atoms.end()) {
      atom = it->second;
    }
    if (atom >= 0) {
      g.next_record[last_record[atom]] = r;
      last_record[atom] = r;
      continue;
    }
    atom = static_cast<int64_t>(g.first_record.size());
    g.first_record.push_back(r);
    last_record.push_back(r);
    g.residue_of_atom.push_back(residue);
    names.push_back(atom);
    if (names.size() == scanned + 1) {
      for (int64_t k : names) crowded_atoms.try_emplace(crowded_key(residue, records[g.first_record[k]].name), k);
    } else if (names.size() > scanned + 1) {
      crowded_atoms.try_emplace(crowded_key(residue, a.name), atom);
    }
  }
  g.residues = residue_ids.size();
  return g;
}

// One record per atom by the policy; which residues have alternate
// locations, repeated records, and a C-alpha the policy leaves out.
struct Choice {
  std::vector<int64_t> chosen;  // per atom, -1 when no location is kept
  std::vector<char> has_alternates, has_duplicates;
  std::vector<int64_t> dropped_ca;  // per residue, the C-alpha record left out
};

Choice choose_locations(const std::vector<AtomRecord> &records, const Grouping &g,
                        int32_t policy, char keep_letter) {
  Choice c;
  c.chosen.assign(g.first_record.size(), -1);
  c.has_alternates.assign(g.residues, 0);
  c.has_duplicates.assign(g.residues, 0);
  c.dropped_ca.assign(g.residues, -1);
  std::vector<int64_t> candidates;
  for (size_t atom = 0; atom < g.first_record.size(); ++atom) {
    const int64_t residue = g.residue_of_atom[atom];
    // A record at a location already listed for this atom repeats it.
    candidates.clear();
    for (int64_t r = g.first_record[atom]; r >= 0; r = g.next_record[r]) {
      bool repeat = false;
      for (int64_t k : candidates) repeat = repeat || records[k].altloc == records[r].altloc;
      if (repeat) c.has_duplicates[residue] = 1;
      else candidates.push_back(r);
      if (records[r].altloc != ' ') c.has_alternates[residue] = 1;
    }
    int64_t pick = -1;
    if (policy == TVM_ALTLOC_FIRST) {
      pick = candidates[0];
    } else if (policy == TVM_ALTLOC_OCCUPANCY) {
      pick = candidates[0];
      for (int64_t k : candidates)
        if (records[k].occupancy > records[pick].occupancy) pick = k;
    } else {
      for (int64_t k : candidates)
        if (records[k].altloc == ' ' || records[k].altloc == keep_letter) {
          pick = k;
          break;
        }
      if (pick < 0 && records[g.first_record[atom]].name == "CA")
        c.dropped_ca[residue] = g.first_record[atom];
    }
    c.chosen[atom] = pick;
  }
  return c;
}

void select_atoms(const std::vector<AtomRecord> &records, const tvm_structure_options &options,
                  const std::string &label, tvm_structure &out) {
  const std::vector<int64_t> selected = records_of_chain(records, options, label);
  out.notes[TVM_NOTE_ALTLOC_LETTERS] = letters_used(records, selected);
  const char keep_letter = kept_letter(options, out.notes[TVM_NOTE_ALTLOC_LETTERS], label);
  const Grouping grouping = group_records(records, selected);
  const size_t n_residues = grouping.residues;
  const std::vector<int64_t> &residue_of_record = grouping.residue_of_record;
  const std::vector<int64_t> &residue_of_atom = grouping.residue_of_atom;
  Choice choice = choose_locations(records, grouping, options.altloc_policy, keep_letter);
  const std::vector<int64_t> &chosen = choice.chosen;
  std::vector<char> &has_duplicates = choice.has_duplicates;
  const std::vector<char> &has_alternates = choice.has_alternates;
  const std::vector<int64_t> &dropped_ca = choice.dropped_ca;
  const bool by_chain = options.chain != nullptr;
  const std::string wanted_chain = by_chain ? options.chain : "";

  // Each residue's chosen atoms, in the order of their atoms' first records;
  // residues in the order of their first chosen atom.
  std::vector<int64_t> residue_order, residue_rank(n_residues, -1);
  std::vector<std::vector<int64_t>> members(n_residues);
  for (size_t g = 0; g < chosen.size(); ++g) {
    if (chosen[g] < 0) continue;
    const int64_t residue = residue_of_atom[g];
    if (members[residue].empty()) residue_order.push_back(residue);
    members[residue].push_back(chosen[g]);
  }

  auto &ints = out.integers;
  auto &text = out.text;
  auto &counts = out.counts;
  int listed_duplicates = 0, listed_dropped = 0;
  for (size_t residue = 0; residue < n_residues; ++residue) {
    if (has_alternates[residue]) ++counts[TVM_COUNT_ALTLOC_RESIDUES];
  }
  // Duplicates and dropped residues named in file order.
  for (int64_t r : selected) {
    const int64_t residue = residue_of_record[r];
    if (has_duplicates[residue] == 1) {
      has_duplicates[residue] = 2;
      ++counts[TVM_COUNT_DUPLICATE_RESIDUES];
      append_note(out.notes[TVM_NOTE_DUPLICATES], listed_duplicates,
                  residue_label(records[r]));
    }
    if (dropped_ca[residue] == r) {
      const AtomRecord &a = records[r];
      if (!a.hetero || (one_letter(a.resname) && options.hetero)) {
        ++counts[TVM_COUNT_ALTLOC_DROPPED];
        append_note(out.notes[TVM_NOTE_DROPPED], listed_dropped, residue_label(a));
      }
    }
  }

  for (int64_t residue : residue_order) {
    const auto &atoms = members[residue];
    int64_t ca = -1;
    for (int64_t r : atoms)
      if (records[r].name == "CA") ca = r;
    if (ca < 0) continue;
    const AtomRecord &c = records[ca];
    const char letter = one_letter(c.resname);
    if (c.hetero) {
      if (!letter) continue;  // a calcium ion, a ligand's carbon
      if (!options.hetero) {
        ++counts[TVM_COUNT_HETERO_SKIPPED];
        continue;
      }
      ++counts[TVM_COUNT_HETERO_TAKEN];
    }
    for (int64_t r : atoms) {
      const AtomRecord &a = records[r];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.z)) {
        std::string where = a.resname + " " + std::to_string(a.number);
        if (a.icode != ' ') where += a.icode;
        if (!a.chain.empty()) where += " in chain " + a.chain;
        throw Error(TVM_IO_ERROR, "%s: atom %s of %s has a non-finite coordinate (%s, %s, %s)",
                    label.c_str(), a.name.c_str(), where.c_str(), real_text(a.x).c_str(),
                    real_text(a.y).c_str(), real_text(a.z).c_str());
      }
    }
    const int64_t index = static_cast<int64_t>(ints[TVM_RESIDUE_CA].size());
    residue_rank[residue] = index;
    text[TVM_ONE_LETTER].push_back(letter ? letter : 'X');
    std::array<int64_t, 4> roles{-1, -1, -1, -1};  // CA, N, C, CB
    for (int64_t r : atoms) {
      const AtomRecord &a = records[r];
      if (options.calpha_only && r != ca) continue;
      const int64_t at = static_cast<int64_t>(out.bfactor.size());
      if (r == ca) roles[0] = at;
      else if (a.name == "N") roles[1] = at;
      else if (a.name == "C") roles[2] = at;
      else if (a.name == "CB") roles[3] = at;
      out.xyz.insert(out.xyz.end(), {a.x, a.y, a.z});
      out.bfactor.push_back(a.bfactor);
      out.occupancy.push_back(a.occupancy);
      ints[TVM_ATOM_RESIDUE_NUMBER].push_back(a.number);
      ints[TVM_ATOM_RESIDUE].push_back(index);
      ints[TVM_ATOM_LINE].push_back(a.line);
      put_text(text[TVM_CHAIN], a.chain, "chain id", label, a);
      put_text(text[TVM_RESIDUE_NAME], a.resname, "residue name", label, a);
      put_text(text[TVM_ATOM_NAME], a.name, "atom name", label, a);
      put_text(text[TVM_ELEMENT], a.element, "element", label, a);
      text[TVM_INSERTION_CODE].push_back(a.icode);
      text[TVM_ALTLOC].push_back(a.altloc);
      text[TVM_RECORD_TYPE].push_back(a.hetero ? 'H' : 'A');
    }
    ints[TVM_RESIDUE_CA].push_back(roles[0]);
    ints[TVM_RESIDUE_N].push_back(roles[1]);
    ints[TVM_RESIDUE_C].push_back(roles[2]);
    ints[TVM_RESIDUE_CB].push_back(roles[3]);
  }
  for (int64_t r : selected) {
    const int64_t rank = residue_rank[residue_of_record[r]];
    if (rank < 0) continue;
    ints[TVM_RECORD_LINE].push_back(records[r].line);
    ints[TVM_RECORD_RESIDUE].push_back(rank);
  }

  const int64_t n = static_cast<int64_t>(ints[TVM_RESIDUE_CA].size());
  counts[TVM_COUNT_RESIDUES] = n;
  counts[TVM_COUNT_ATOMS] = static_cast<int64_t>(out.bfactor.size());
  counts[TVM_COUNT_RECORDS_READ] = static_cast<int64_t>(records.size());
  counts[TVM_COUNT_RECORDS] = static_cast<int64_t>(ints[TVM_RECORD_LINE].size());
  const std::string where = by_chain ? " in chain " + wanted_chain : "";
  const int64_t skipped = counts[TVM_COUNT_HETERO_SKIPPED];
  const std::string left_out =
      skipped ? " (" + std::to_string(skipped) +
                    " more in HETATM records: hetero=True, or --hetero, takes them)"
              : "";
  if (n == 0)
    throw Error(TVM_IO_ERROR, "%s: no C-alpha atoms found%s%s", label.c_str(), where.c_str(),
                skipped ? left_out.c_str() : " (a protein structure is needed)");
  if (n < options.min_calpha)
    throw Error(TVM_IO_ERROR, "%s: %lld C-alpha atoms found%s; at least %d are needed%s",
                label.c_str(), static_cast<long long>(n), where.c_str(), options.min_calpha,
                left_out.c_str());
}

}  // namespace
}  // namespace tolvanex::models::structure

extern "C" {

TVM_API int tvm_structure_read(const char *path, const tvm_structure_options *options,
                               tvm_structure **result, tvm_status *status) noexcept {
  return guarded(status, [&] {
    if (result == nullptr) throw Error(TVM_BAD_ARGUMENT, "result: a place for the result is needed");
    *result = nullptr;
    if (path == nullptr) throw Error(TVM_BAD_ARGUMENT, "path: a file name is needed");
    if (options == nullptr) throw Error(TVM_BAD_ARGUMENT, "options: options are needed");
    const std::string label = path;
    st::FileContent content = st::read_structure_file(path, label, options->memory_limit);
    auto out = std::make_unique<tvm_structure>();
    {
      const std::vector<st::AtomRecord> records =
          content.format == st::Format::mmcif ? st::mmcif_records(content.bytes, label)
                                              : st::pdb_records(content.bytes, label);
      content.bytes = {};
      st::select_atoms(records, *options, label, *out);
    }
    out->counts[TVM_COUNT_FORMAT] = static_cast<int64_t>(content.format);
    *result = out.release();
  });
}

TVM_API void tvm_structure_free(tvm_structure *structure) noexcept { delete structure; }

TVM_API int64_t tvm_structure_count(const tvm_structure *s, int32_t which) noexcept {
  if (s == nullptr || which < 0 || which >= static_cast<int32_t>(s->counts.size())) return -1;
  return s->counts[which];
}

TVM_API const double *tvm_structure_reals(const tvm_structure *s, int32_t which) noexcept {
  if (s == nullptr) return nullptr;
  switch (which) {
    case TVM_COORDINATES: return s->xyz.data();
    case TVM_BFACTORS: return s->bfactor.data();
    case TVM_OCCUPANCIES: return s->occupancy.data();
    default: return nullptr;
  }
}

TVM_API const int64_t *tvm_structure_integers(const tvm_structure *s, int32_t which) noexcept {
  if (s == nullptr || which < 0 || which >= static_cast<int32_t>(s->integers.size()))
    return nullptr;
  return s->integers[which].data();
}

TVM_API const char *tvm_structure_text(const tvm_structure *s, int32_t which) noexcept {
  if (s == nullptr || which < 0 || which >= static_cast<int32_t>(s->text.size())) return nullptr;
  return s->text[which].data();
}

TVM_API const char *tvm_structure_note(const tvm_structure *s, int32_t which) noexcept {
  if (s == nullptr || which < 0 || which >= static_cast<int32_t>(s->notes.size())) return nullptr;
  return s->notes[which].c_str();
}

}  // extern "C"
