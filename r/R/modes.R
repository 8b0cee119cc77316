# Normal modes: the dense eigendecomposition every host shares, and NMD files
# for molecular viewers (VMD's Normal Mode Wizard), line for line what the
# Python package's tolvanex.write_nmd writes.

.tv_eigensolvers <- c("auto", "evd", "evr", "subset")

# The `count` lowest eigenpairs of a symmetric matrix (its lower triangle),
# ascending, from the companion's one dense entry, the call the Python
# package makes: "auto" every pair by dsyevr's steps, or divide and conquer
# on dsyevr's reduction when the spectrum is one of repeated levels (a
# symmetric assembly's; fewer pairs as "evr"), "evr" LAPACK dsyevr (over
# every eigenpair when count is the order, else over the lowest count
# only), "evd" dsyevd (every pair).
# LAPACK runs on one OpenBLAS thread (its thread count changes the last
# bits) and each eigenvector's component of largest magnitude is positive
# (the first such on ties), so that a file written from them has the same
# bits in every host. With largest, e$largest is the largest eigenvalue
# (the sparse path's Lanczos estimate on the dense matrix, as Python's
# largest_eigenvalue()): the scale a subset's zero modes are judged against.
.tv_eigen <- function(matrix, count = nrow(matrix), driver = c("auto", "evr", "evd"), largest = FALSE) {
  driver <- match.arg(driver)
  storage.mode(matrix) <- "double"
  e <- .Call(C_tv_symmetric_eigen, matrix, as.integer(count),
             c(auto = 0L, evr = 1L, evd = 2L)[[driver]], isTRUE(largest))
  .tv_check(e, "eigendecomposition: ")
}

# The shortest text that reads back as the same double (Python's repr for
# the values an NMD file holds): 15 significant digits when they round-trip
# (they then are the shortest digits), else 16, else 17; ".0" on whole
# numbers in fixed notation. The round trip is checked with C's strtod
# (src/modes_shims.c): R's as.numeric() is not correctly rounded.
.tv_shortest <- function(v) .Call(C_tv_shortest, as.double(v))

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
    .tv_stop("enm: ", .tv_plural(length(enm$fluctuations), "fluctuation"), " for a structure of ",
             .tv_plural(n, "residue"))
  count <- min(.tv_count(n_modes, "n_modes", 1), ncol(enm$vectors))
  if (!is.character(title) || length(title) != 1) .tv_stop("title: one string is expected")
  heading <- paste(strsplit(trimws(title), "[[:space:]]+")[[1]], collapse = " ")
  if (!nzchar(heading)) heading <- "tolvanex"
  # The vectors are the summed modes in ascending order. The dense path's
  # eigenvalues begin with its zero modes (and may run past the summed
  # modes); the sparse solver returns only the non-zero modes it summed.
  skip <- if (identical(enm$solver, "sparse")) 0L else enm$zero_modes
  values <- enm$eigenvalues[skip + seq_len(count)]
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
  # UTF-8 bytes whatever the locale, as the other hosts write the file (a
  # title with an Angstrom sign is the same bytes everywhere).
  tryCatch(writeLines(enc2utf8(lines), con, sep = "\n", useBytes = TRUE),
           finally = close(con))
  invisible(file)
}
