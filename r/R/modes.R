# Normal modes for molecular viewers: NMD files (VMD's Normal Mode Wizard),
# line for line what the Python package's tolvanex.write_nmd writes.

# The shortest text that reads back as the same double (Python's repr for
# the values an NMD file holds): 15 significant digits when they round-trip
# (they then are the shortest digits), else 16, else 17; ".0" on whole
# numbers in fixed notation.
.tv_shortest <- function(v) {
  out <- sprintf("%.15g", v)
  redo <- as.numeric(out) != v
  out[redo] <- sprintf("%.16g", v[redo])
  redo <- as.numeric(out) != v
  out[redo] <- sprintf("%.17g", v[redo])
  plain <- !grepl("[.en]", out)
  out[plain] <- paste0(out[plain], ".0")
  out
}

.tv_words <- function(values, name, blank = NULL) {
  values <- as.character(values)
  if (!is.null(blank)) values[!nzchar(values)] <- blank
  bad <- which(!nzchar(values) | grepl("[[:space:]]", values))
  if (length(bad)) .tv_stop(name, ": every label must be one word without spaces, got '",
                            values[bad[1]], "'")
  values
}

write_nmd <- function(x, enm, file, n_modes = 20, title = "tolvanex") {
  if (!inherits(x, "tolvanex_structure")) .tv_stop("x: a structure from read_structure() is expected")
  if (!inherits(enm, "tolvanex_enm")) .tv_stop("enm: a result of elastic_network() is expected")
  if (is.null(enm$vectors))
    .tv_stop("enm: the modes are written; compute it with keep_vectors = TRUE")
  n <- nrow(x$coords)
  if (length(enm$fluctuations) != n)
    .tv_stop("enm: ", length(enm$fluctuations), " fluctuations for a structure of ", n, " residues")
  count <- min(.tv_count(n_modes, "n_modes", 1), ncol(enm$vectors))
  if (!is.character(title) || length(title) != 1) .tv_stop("title: one string is expected")
  heading <- paste(strsplit(trimws(title), "[[:space:]]+")[[1]], collapse = " ")
  if (!nzchar(heading)) heading <- "tolvanex"
  # The vectors are the summed modes in ascending order, after the zero modes.
  values <- enm$eigenvalues[enm$zero_modes + seq_len(count)]
  vectors <- enm$vectors[, seq_len(count), drop = FALSE]
  lines <- c(if (!grepl("[[:space:]]", file)) paste("nmwiz_load", file),
             paste("name", heading), paste("title", heading),
             paste("coordinates", paste(.tv_shortest(as.vector(t(x$coords))), collapse = " ")),
             paste("atomnames", paste(rep("CA", n), collapse = " ")),
             paste("resnames", paste(.tv_words(x$names, "x$names"), collapse = " ")),
             paste("resids", paste(as.integer(x$numbers), collapse = " ")),
             paste("chainids", paste(.tv_words(x$chains, "x$chains", "_"), collapse = " ")),
             # An NMD file has no word for a missing B-factor: then no line.
             if (all(is.finite(x$bfactors)))
               paste("bfactors", paste(.tv_shortest(x$bfactors), collapse = " ")))
  # SCALE = 1 / sqrt(eigenvalue): the mode's amplitude at unit temperature
  # and spring constant, so viewers draw the softer modes larger.
  for (k in seq_len(count))
    lines <- c(lines, paste("mode", k, .tv_shortest(1 / sqrt(values[k])),
                            paste(.tv_shortest(vectors[, k]), collapse = " ")))
  con <- file(file, "wb")
  tryCatch(writeLines(lines, con, sep = "\n"), finally = close(con))
  invisible(file)
}
