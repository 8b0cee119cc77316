// Which records of a structure file's first model become the atoms a host
// works with: the chain asked for, one location per atom by the
// alternate-location policy (duplicates counted, not kept), and the
// residues with a C-alpha (a HETATM one only for an amino acid, with
// hetero). The columns are packed from this choice (columns.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "structure_files/atom_records.hpp"
#include "tolvanex_models.h"

namespace tolvanex::models::structure {

struct KeptResidue {
  int64_t group = -1;           // the residue's index among every residue read
  int64_t ca = -1;              // its C-alpha record
  char letter = 'X';            // its one-letter code
  std::vector<int64_t> atoms;   // its chosen records, in the order of their atoms
};

struct Selection {
  std::vector<int64_t> selected;           // records of the chain, in file order
  std::vector<int64_t> residue_of_record;  // per record, -1 outside the chain
  std::vector<KeptResidue> kept;           // in the order of their first chosen atom
  std::vector<int64_t> rank;               // per residue read, its index in kept or -1
  int64_t altloc_residues = 0, duplicate_residues = 0, altloc_dropped = 0;
  int64_t hetero_taken = 0, hetero_skipped = 0;
  std::string altloc_letters, duplicates, dropped;  // the notes
};

// The choice; a missing chain, an altloc letter the file does not use, a
// non-finite coordinate of a kept atom and a name too long for its column
// raise Error naming `label` (residue by residue, in the file's order).
Selection select_atoms(const std::vector<AtomRecord> &records,
                       const tvm_structure_options &options, const std::string &label);

// Refuses a choice with no C-alpha atoms or fewer than min_calpha.
void check_calpha_count(const Selection &selection, const tvm_structure_options &options,
                        const std::string &label);

// "GLY 5A (chain B)": how messages name a record's residue.
std::string residue_label(const AtomRecord &a);

}  // namespace tolvanex::models::structure
