// Column packing of tvm_structure_read: each kept atom's numbers and names
// in the result's arrays, residue by residue, the roles of each residue's
// backbone atoms, and every record of a kept residue for the hosts' copies.
#include "structure_files/columns.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "common/status.hpp"

namespace tolvanex::models::structure {
namespace {

// Widths were checked at selection (check_text_widths).
void put_text(std::vector<char> &column, std::string_view value) {
  // An entry takes TVM_TEXT_WIDTH bytes whatever its length, zero-filled before the copy, so entry
  // k starts at byte k * TVM_TEXT_WIDTH.
  size_t at = column.size();
  column.resize(at + TVM_TEXT_WIDTH, '\0');
  std::memcpy(column.data() + at, value.data(), value.size());
}

void check_width(std::string_view value, const char *what, const std::string &label,
                 const AtomRecord &a) {
  // The test is >= so that at least one '\0' follows the value in its column: TVM_TEXT_WIDTH - 1
  // bytes pass, one more throws.
  if (value.size() >= TVM_TEXT_WIDTH)
    throw Error(TVM_IO_ERROR, "%s: the %s '%.*s' of %s is longer than %d characters",
                label.c_str(), what, static_cast<int>(value.size()), value.data(),
                residue_label(a).c_str(), TVM_TEXT_WIDTH - 1);
}

// The atom columns run in parallel, so one call must add one entry to each of them (three doubles
// to xyz); a new atom column has to be filled here too.
void put_atom(const AtomRecord &a, int64_t residue, tvm_structure &out) {
  auto &ints = out.integers;
  auto &text = out.text;
  out.xyz.insert(out.xyz.end(), {a.x, a.y, a.z});
  out.bfactor.push_back(a.bfactor);
  out.occupancy.push_back(a.occupancy);
  ints[TVM_ATOM_RESIDUE_NUMBER].push_back(a.number);
  ints[TVM_ATOM_RESIDUE].push_back(residue);
  ints[TVM_ATOM_LINE].push_back(a.line);
  put_text(text[TVM_CHAIN], a.chain);
  put_text(text[TVM_RESIDUE_NAME], a.resname);
  put_text(text[TVM_ATOM_NAME], a.name);
  put_text(text[TVM_ELEMENT], a.element);
  text[TVM_INSERTION_CODE].push_back(a.icode);
  text[TVM_ALTLOC].push_back(a.altloc);
  text[TVM_RECORD_TYPE].push_back(a.hetero ? 'H' : 'A');
}

}  // namespace

// put_text copies without checking lengths, so an atom has to pass this check before pack_columns
// gets it.
void check_text_widths(const AtomRecord &a, const std::string &label) {
  check_width(a.chain, "chain id", label, a);
  check_width(a.resname, "residue name", label, a);
  check_width(a.name, "atom name", label, a);
  check_width(a.element, "element", label, a);
}

void pack_columns(const std::vector<AtomRecord> &records, const Selection &selection,
                  bool calpha_only, tvm_structure &out) {
  auto &ints = out.integers;
  for (const KeptResidue &residue : selection.kept) {
    // TVM_RESIDUE_CA grows only after the atoms are packed, so until then its size is the row of
    // the current residue.
    const int64_t index = static_cast<int64_t>(ints[TVM_RESIDUE_CA].size());
    out.text[TVM_ONE_LETTER].push_back(residue.letter);
    // Rows in the atom columns, not indices into records. -1 marks an atom the residue lacks; with
    // calpha_only the last three stay -1.
    std::array<int64_t, 4> roles{-1, -1, -1, -1};  // CA, N, C, CB
    for (int64_t r : residue.atoms) {
      const AtomRecord &a = records[r];
      if (calpha_only && r != residue.ca) continue;
      // Taken before put_atom grows the columns, so this is the row the atom is about to get.
      const int64_t at = static_cast<int64_t>(out.bfactor.size());
      // The C-alpha is known by the record index the selection chose, the other roles by atom
      // name.
      if (r == residue.ca) roles[0] = at;
      else if (a.name == "N") roles[1] = at;
      else if (a.name == "C") roles[2] = at;
      else if (a.name == "CB") roles[3] = at;
      put_atom(a, index, out);
    }
    ints[TVM_RESIDUE_CA].push_back(roles[0]);
    ints[TVM_RESIDUE_N].push_back(roles[1]);
    ints[TVM_RESIDUE_C].push_back(roles[2]);
    ints[TVM_RESIDUE_CB].push_back(roles[3]);
  }
  // This list ignores calpha_only, so it also covers atoms that were left out of the atom columns.
  // A negative rank marks a residue that was not kept.
  for (int64_t r : selection.selected) {
    const int64_t rank = selection.rank[selection.residue_of_record[r]];
    if (rank < 0) continue;
    ints[TVM_RECORD_LINE].push_back(records[r].line);
    ints[TVM_RECORD_RESIDUE].push_back(rank);
  }
  auto &counts = out.counts;
  // The sizes are final only after both loops, so the counts come last.
  counts[TVM_COUNT_RESIDUES] = static_cast<int64_t>(ints[TVM_RESIDUE_CA].size());
  counts[TVM_COUNT_ATOMS] = static_cast<int64_t>(out.bfactor.size());
  counts[TVM_COUNT_RECORDS_READ] = static_cast<int64_t>(records.size());
  counts[TVM_COUNT_RECORDS] = static_cast<int64_t>(ints[TVM_RECORD_LINE].size());
  counts[TVM_COUNT_ALTLOC_RESIDUES] = selection.altloc_residues;
  counts[TVM_COUNT_DUPLICATE_RESIDUES] = selection.duplicate_residues;
  counts[TVM_COUNT_HETERO_TAKEN] = selection.hetero_taken;
  counts[TVM_COUNT_HETERO_SKIPPED] = selection.hetero_skipped;
  counts[TVM_COUNT_ALTLOC_DROPPED] = selection.altloc_dropped;
  out.notes[TVM_NOTE_ALTLOC_LETTERS] = selection.altloc_letters;
  out.notes[TVM_NOTE_DUPLICATES] = selection.duplicates;
  out.notes[TVM_NOTE_DROPPED] = selection.dropped;
}

}  // namespace tolvanex::models::structure
