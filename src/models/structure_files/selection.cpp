// The selection policy of tvm_structure_read: the chain, one location per
// atom (alternate locations and repeated records), and the residues kept
// (a C-alpha each; HETATM ones only for amino acids, with hetero).
#include "structure_files/selection.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/status.hpp"
#include "structure_files/columns.hpp"
#include "structure_files/real_text.hpp"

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

void append_note(std::string &note, int &listed, const std::string &label) {
  if (listed < 3) note += (listed ? ", " : "") + label;
  else if (listed == 3) note += ", ...";
  ++listed;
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

void check_finite(const AtomRecord &a, const std::string &label) {
  if (std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z)) return;
  std::string where = a.resname + " " + std::to_string(a.number);
  if (a.icode != ' ') where += a.icode;
  if (!a.chain.empty()) where += " in chain " + a.chain;
  throw Error(TVM_IO_ERROR, "%s: atom %s of %s has a non-finite coordinate (%s, %s, %s)",
              label.c_str(), a.name.c_str(), where.c_str(), real_text(a.x).c_str(),
              real_text(a.y).c_str(), real_text(a.z).c_str());
}

// The notes and counts of what the policy left out or repeated: duplicates
// and dropped residues named in file order.
void note_left_out(const std::vector<AtomRecord> &records, const tvm_structure_options &options,
                   Choice &choice, Selection &s) {
  for (char alternates : choice.has_alternates)
    if (alternates) ++s.altloc_residues;
  int listed_duplicates = 0, listed_dropped = 0;
  for (int64_t r : s.selected) {
    const int64_t residue = s.residue_of_record[r];
    if (choice.has_duplicates[residue] == 1) {
      choice.has_duplicates[residue] = 2;
      ++s.duplicate_residues;
      append_note(s.duplicates, listed_duplicates, residue_label(records[r]));
    }
    if (choice.dropped_ca[residue] == r) {
      const AtomRecord &a = records[r];
      if (!a.hetero || (one_letter(a.resname) && options.hetero)) {
        ++s.altloc_dropped;
        append_note(s.dropped, listed_dropped, residue_label(a));
      }
    }
  }
}

}  // namespace

std::string residue_label(const AtomRecord &a) {
  std::string s = a.resname + " " + std::to_string(a.number);
  if (a.icode != ' ') s += a.icode;
  if (!a.chain.empty()) s += " (chain " + a.chain + ")";
  return s;
}


Selection select_atoms(const std::vector<AtomRecord> &records,
                       const tvm_structure_options &options, const std::string &label) {
  Selection s;
  s.selected = records_of_chain(records, options, label);
  s.altloc_letters = letters_used(records, s.selected);
  const char keep_letter = kept_letter(options, s.altloc_letters, label);
  Grouping grouping = group_records(records, s.selected);
  Choice choice = choose_locations(records, grouping, options.altloc_policy, keep_letter);
  s.residue_of_record = std::move(grouping.residue_of_record);
  note_left_out(records, options, choice, s);

  // Each residue's chosen atoms, in the order of their atoms' first records;
  // residues in the order of their first chosen atom.
  std::vector<int64_t> residue_order;
  std::vector<std::vector<int64_t>> members(grouping.residues);
  for (size_t atom = 0; atom < choice.chosen.size(); ++atom) {
    if (choice.chosen[atom] < 0) continue;
    const int64_t residue = grouping.residue_of_atom[atom];
    if (members[residue].empty()) residue_order.push_back(residue);
    members[residue].push_back(choice.chosen[atom]);
  }
  s.rank.assign(grouping.residues, -1);
  for (int64_t residue : residue_order) {
    auto &atoms = members[residue];
    int64_t ca = -1;
    for (int64_t r : atoms)
      if (records[r].name == "CA") ca = r;
    if (ca < 0) continue;
    const AtomRecord &c = records[ca];
    const char letter = one_letter(c.resname);
    if (c.hetero) {
      if (!letter) continue;  // a calcium ion, a ligand's carbon
      if (!options.hetero) {
        ++s.hetero_skipped;
        continue;
      }
      ++s.hetero_taken;
    }
    // In the order the file's problems were always reported: the
    // residue's coordinates, then the names of the atoms its columns get.
    for (int64_t r : atoms) check_finite(records[r], label);
    for (int64_t r : atoms)
      if (!options.calpha_only || r == ca) check_text_widths(records[r], label);
    s.rank[residue] = static_cast<int64_t>(s.kept.size());
    s.kept.push_back({residue, ca, letter ? letter : 'X', std::move(atoms)});
  }
  return s;
}

void check_calpha_count(const Selection &s, const tvm_structure_options &options,
                        const std::string &label) {
  const int64_t n = static_cast<int64_t>(s.kept.size());
  const std::string where =
      options.chain != nullptr ? std::string(" in chain ") + options.chain : "";
  const int64_t skipped = s.hetero_skipped;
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

}  // namespace tolvanex::models::structure
