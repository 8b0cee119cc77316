// The chosen atoms packed into the result's columns (tvm_structure).
#pragma once

#include <string>
#include <vector>

#include "structure_files/atom_records.hpp"
#include "structure_files/selection.hpp"
#include "structure_files/structure_result.hpp"

namespace tolvanex::models::structure {

// Atom, residue and record columns, counts and notes of `selection` (only
// C-alpha atoms in the atom columns with calpha_only). A name too long for
// its column raises Error(TVM_IO_ERROR) naming `label`.
void pack_columns(const std::vector<AtomRecord> &records, const Selection &selection,
                  bool calpha_only, const std::string &label, tvm_structure &out);

}  // namespace tolvanex::models::structure
