# Structure files written: mmCIF for a .cif or .mmcif name, and the limits of
# a PDB file's fixed columns (one character of chain id, five of atom
# serial, four of residue number). Past them a PDB writer cuts or wraps
# (chains AA and AB become A, atom 100000 becomes 0): such structures are
# refused as PDB, naming the reason, and written as mmCIF when asked.

.tv_wants_mmcif <- function(file) grepl("\\.(cif|mmcif)$", file, ignore.case = TRUE)

# What of a structure a PDB file cannot hold, one phrase per reason: the
# library's words (tvm_structure_pdb_limits), which the Python package
# prints too.
.tv_pdb_limits <- function(chains, numbers, atoms, residue_names = character(),
                           atom_names = character(), coordinates = numeric()) {
  .tv_check(.Call(C_tv_pdb_limits, as.character(chains), as.double(numbers), as.double(atoms),
                  as.character(residue_names), as.character(atom_names),
                  as.double(coordinates)))
}

# A copy of the structure as mmCIF with `values` (one per residue) as the
# B-factors, written by the library (the bytes the Python package writes):
# for a PDB input every atom record of the file, its text as read; for an
# mmCIF input the kept atoms, their numbers as their shortest text.
.tv_write_mmcif <- function(x, values, file) {
  values <- as.double(values)
  path <- path.expand(file)
  a <- x$atoms
  answer <- if (!is.null(x$lines)) {
    records <- unlist(x$member_lines, use.names = FALSE)
    residues <- rep(seq_along(x$member_lines), lengths(x$member_lines))
    .Call(C_tv_write_pdb_as_mmcif, path, x$file,
          charToRaw(paste(x$lines, collapse = "\n")), as.double(records),
          values[residues], as.double(x$atom_lines), as.character(a$element))
  } else {
    .Call(C_tv_write_mmcif, path, x$file, as.logical(a$hetero), a$element, a$name, a$alt,
          a$resname, a$chain, a$icode, as.double(a$number), as.vector(rbind(a$x, a$y, a$z)),
          as.double(a$occupancy), values[a$residue])
  }
  if (inherits(answer, "tolvanex_failure"))
    answer$message <- sub(path, file, answer$message, fixed = TRUE)
  .tv_check(answer)
  invisible(file)
}
