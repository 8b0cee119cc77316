# Structure files written: mmCIF for a .cif or .mmcif name, and the limits of
# a PDB file's fixed columns (one character of chain id, five of atom
# serial, four of residue number). Past them a PDB writer cuts or wraps
# (chains AA and AB become A, atom 100000 becomes 0): such structures are
# refused as PDB, naming the reason, and written as mmCIF when asked.

.tv_wants_mmcif <- function(file) grepl("\\.(cif|mmcif)$", file, ignore.case = TRUE)

.tv_first <- function(v, count = 3L) {
  v <- unique(v)
  paste0(paste(utils::head(v, count), collapse = ", "), if (length(v) > count) ", ...")
}

# What of a structure a PDB file cannot hold, one phrase per reason (the
# Python package's wording).
.tv_pdb_limits <- function(chains, numbers, atoms, residue_names = character(),
                           atom_names = character(), coordinates = numeric()) {
  reasons <- character()
  long <- chains[nchar(chains) > 1]
  if (length(long)) {
    count <- length(unique(chains))
    reasons <- c(reasons, paste0("chain ids of several characters: ", .tv_first(long), " of ",
                                 .tv_plural(count, "chain")))
  }
  if (atoms > 99999)
    reasons <- c(reasons, paste0(format(atoms, big.mark = ","), " atoms, at most 99,999"))
  outside <- numbers[numbers < -999 | numbers > 9999]
  if (length(outside))
    reasons <- c(reasons, paste0("residue numbers ", min(outside), " to ", max(outside),
                                 ", outside -999 to 9999"))
  if (length(coordinates) && (min(coordinates) < -999.999 || max(coordinates) > 9999.999))
    reasons <- c(reasons, paste0("coordinates from ", format(signif(min(coordinates), 6)),
                                 " to ", format(signif(max(coordinates), 6)),
                                 " A, outside -999.999 to 9999.999"))
  long <- residue_names[nchar(residue_names) > 3]
  if (length(long))
    reasons <- c(reasons, paste0("residue names of more than 3 characters: ", .tv_first(long)))
  long <- atom_names[nchar(atom_names) > 4]
  if (length(long))
    reasons <- c(reasons, paste0("atom names of more than 4 characters: ", .tv_first(long)))
  reasons
}

# One mmCIF value: bare where the grammar allows, else quoted; "." when empty.
.tv_cif_value <- function(v) {
  v <- as.character(v)
  out <- v
  empty <- !nzchar(v)
  quote <- !empty & (grepl("[[:space:]]", v) | grepl("^[_#$'\"[;]|^\\]", v) | v %in% c(".", "?") |
                       grepl("^(data_|loop_|save_|global_|stop_)", v, ignore.case = TRUE))
  single <- quote & !grepl("'", v, fixed = TRUE)
  double <- quote & !single & !grepl("\"", v, fixed = TRUE)
  field <- quote & !single & !double
  out[single] <- paste0("'", v[single], "'")
  out[double] <- paste0("\"", v[double], "\"")
  out[field] <- paste0("\n;", v[field], "\n;\n")
  out[empty] <- "."
  out
}

# The kept atoms as an mmCIF _atom_site loop, every value as read but the
# B-factors (`values`, one per residue), numbers as their shortest text.
.tv_mmcif_lines <- function(x, values) {
  a <- x$atoms
  unknown <- function(v) ifelse(nzchar(trimws(v)), .tv_cif_value(trimws(v)), "?")
  tags <- c("group_PDB", "id", "type_symbol", "label_atom_id", "label_alt_id", "label_comp_id",
            "label_asym_id", "label_seq_id", "pdbx_PDB_ins_code", "Cartn_x", "Cartn_y",
            "Cartn_z", "occupancy", "B_iso_or_equiv", "auth_seq_id", "auth_comp_id",
            "auth_asym_id", "auth_atom_id", "pdbx_PDB_model_num")
  rows <- paste(ifelse(a$hetero, "HETATM", "ATOM"), seq_len(nrow(a)), unknown(a$element),
                .tv_cif_value(a$name), .tv_cif_value(trimws(a$alt)), .tv_cif_value(a$resname),
                .tv_cif_value(a$chain), ".", unknown(a$icode), .tv_shortest(a$x),
                .tv_shortest(a$y), .tv_shortest(a$z), .tv_shortest(a$occupancy),
                .tv_shortest(as.numeric(values)[a$residue]), as.integer(a$number),
                .tv_cif_value(a$resname), .tv_cif_value(a$chain), .tv_cif_value(a$name), 1L)
  block <- gsub("[^A-Za-z0-9._-]", "_", sub("\\..*$", "", basename(x$file)))
  if (!nzchar(block)) block <- "tolvanex"
  c(paste0("data_", block), "#", paste("_entry.id", .tv_cif_value(block)), "#", "loop_",
    paste0("_atom_site.", tags), rows, "#")
}
