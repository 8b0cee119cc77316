// The chosen atoms packed into the result's columns (tvm_structure).
#pragma once

#include <string>
#include <vector>

#include "structure_files/atom_records.hpp"
#include "structure_files/selection.hpp"
#include "structure_files/structure_result.hpp"

namespace tolvanex::models::structure {

// Atom, residue and record columns, counts and notes of `selection` (only
// C-alpha atoms in the atom columns with calpha_only).
void pack_columns(const std::vector<AtomRecord> &records, const Selection &selection,
                  bool calpha_only, tvm_structure &out);

// That a record's names fit their columns (TVM_TEXT_WIDTH - 1 bytes), else
// Error(TVM_IO_ERROR) naming `label` and the residue; the selection checks
// each atom it keeps for the columns.
void check_text_widths(const AtomRecord &a, const std::string &label);

}  // namespace tolvanex::models::structure
