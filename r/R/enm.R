# Elastic network models: a PDB reader of C-alpha atoms, the ANM and GNM on
# the library's routines with a choice of spring constants and modes, and
# the "tolvanex_enm" class that prints a summary and plots the fluctuations.
#
# The numbers are those of the Python package, bit for bit, on the same
# LAPACK: the coordinates are R's as.numeric() of the file's text, which is
# correctly rounded for every PDB coordinate field (%8.3f, checked over all
# 11 million values from -999.999 to 9999.999); the eigenpairs come from the
# companion's one dense entry (.tv_eigen, modes.R), the call the Python
# package makes, with the same driver for the same request and one sign rule;
# and the fluctuations are the
# pseudo-inverse's diagonal summed in the library's order (each element from
# 0, plus (v * v) / lambda for the positions in ascending order, one at a
# time), which is what invHess computes at those elements.

.tv_gap_distance <- 4.2

read_structure <- function(file, chain = NULL, altloc = "A", hetero = FALSE) {
  if (!is.character(file) || length(file) != 1 || is.na(file))
    .tv_stop("file: one file name is expected")
  if (!is.null(chain) && (!is.character(chain) || length(chain) != 1 || is.na(chain)))
    .tv_stop("chain: one chain id is expected")
  if (!is.character(altloc) || length(altloc) != 1 || is.na(altloc) ||
      !(altloc %in% c("A", "occupancy", "first") || nchar(altloc, "bytes") == 1))
    .tv_stop("altloc: \"A\", \"occupancy\", \"first\" or a location's letter is expected")
  hetero <- .tv_flag(hetero, "hetero")
  path <- path.expand(file)
  if (!file.exists(path)) .tv_stop("file: structure file not found: ", file)
  # The companion library reads the file, as the Python package does: the
  # same atoms and the same doubles; its one-line message names the file.
  policy <- switch(altloc, A = 0L, occupancy = 1L, first = 2L, 3L)
  a <- .Call(C_tv_read_structure, path, chain, policy, altloc, hetero)
  if (inherits(a, "tolvanex_failure")) a$message <- sub(path, file, a$message, fixed = TRUE)
  a <- .tv_check(a)
  ca <- a$ca
  r_chain <- a$chain[ca]
  coords <- cbind(a$x[ca], a$y[ca], a$z[ca])
  n <- length(ca)
  step <- sqrt(((coords[-1, 1] - coords[-n, 1])^2 + (coords[-1, 2] - coords[-n, 2])^2) +
                 (coords[-1, 3] - coords[-n, 3])^2)
  cut <- which(step > .tv_gap_distance & r_chain[-1] == r_chain[-n])
  numbers <- a$number[ca]
  gaps <- data.frame(chain = r_chain[cut], before = cut, after = cut + 1, distance = step[cut],
                     missing = pmax(numbers[cut + 1] - numbers[cut] - 1L, 0L),
                     stringsAsFactors = FALSE)
  lines <- NULL
  crlf <- FALSE
  if (a$format == "pdb") {
    # A copy with other B-factors (write_bfactors) starts from every line;
    # readLines() drops a CR before each LF: write_bfactors() puts it back.
    con <- gzfile(path, "rb")
    raw <- tryCatch(readBin(con, "raw", 65536L), finally = close(con))
    crlf <- any(raw == as.raw(13L))
    con <- gzfile(path, "r")
    lines <- tryCatch(readLines(con, warn = FALSE), finally = close(con))
  }
  counts <- a$counts
  structure(list(coords = coords, bfactors = a$bfactor[ca], chains = r_chain, numbers = numbers,
                 icodes = a$icode[ca], names = a$resname[ca], sequence = a$sequence,
                 gaps = gaps, altloc = altloc, alternates = counts[1], duplicates = counts[2],
                 hetero = counts[3], hetero_skipped = counts[4], dropped = counts[5],
                 duplicate_residues = a$notes[2], dropped_residues = a$notes[3],
                 format = a$format, file = file, lines = lines, crlf = crlf,
                 atom_lines = a$line,
                 member_lines = split(a$record_line, factor(a$record_residue, seq_len(n))),
                 atoms = data.frame(a[c("x", "y", "z", "bfactor", "occupancy", "number",
                                        "residue", "name", "resname", "chain", "element",
                                        "icode", "alt", "hetero")],
                                    stringsAsFactors = FALSE)),
            class = "tolvanex_structure")
}

print.tolvanex_structure <- function(x, ...) {
  spans <- rle(x$chains)
  cat(x$file, ": ", .tv_plural(length(x$bfactors), "C-alpha atom"), ", chains ",
      paste0(spans$values, " (", spans$lengths, ")", collapse = ", "), "\n", sep = "")
  if (nrow(x$gaps))
    cat(.tv_plural(nrow(x$gaps), "gap"), if (nrow(x$gaps) == 1) "(the network spans it)\n"
        else "(the network spans them)\n")
  if (x$alternates)
    cat(paste0("alternate locations in ", .tv_plural(x$alternates, "residue"), ": kept"), x$altloc,
        "\n")
  if (isTRUE(x$dropped > 0))
    cat("left out", .tv_plural(x$dropped, "residue"),
        "whose C-alpha is only at other alternate locations:",
        x$dropped_residues, "\n")
  if (isTRUE(x$duplicates > 0))
    cat(paste0("duplicate atom records in ", .tv_plural(x$duplicates, "residue"),
               ", kept the first of each:"),
        x$duplicate_residues, "\n")
  if (x$hetero_skipped)
    cat("left out", .tv_plural(x$hetero_skipped, "amino acid"), "of HETATM records\n")
  invisible(x)
}

write_bfactors <- function(x, values, file) {
  if (!inherits(x, "tolvanex_structure")) .tv_stop("x: a structure from read_structure() is expected")
  if (!is.numeric(values) || length(values) != length(x$bfactors))
    .tv_stop("values: ", .tv_plural(length(x$bfactors), "value"), " expected (one per residue)")
  if (!is.character(file) || length(file) != 1 || is.na(file))
    .tv_stop("file: one file name is expected")
  column <- sprintf("%6.2f", pmin(pmax(values, -99.99), 999.99))
  if (.tv_wants_mmcif(file)) {
    .tv_check_writable(file)
    return(.tv_write_mmcif(x, values, file))
  }
  if (!is.null(x$lines)) {
    # Every record of a residue gets its value, at every alternate location
    # and in repeated records, so that a viewer colours it one way.
    lines <- x$lines
    for (k in seq_along(x$member_lines)) {
      at <- x$member_lines[[k]]
      l <- formatC(lines[at], width = -66)
      lines[at] <- paste0(substr(l, 1, 60), column[k], substring(l, 67))
    }
    sep <- if (isTRUE(x$crlf)) "\r\n" else "\n"
  } else {
    # An mmCIF input: its kept atoms as PDB records, where the columns hold
    # them (a .cif name gets mmCIF).
    a <- x$atoms
    reasons <- .tv_pdb_limits(a$chain, a$number, nrow(a), a$resname, a$name, c(a$x, a$y, a$z))
    if (length(reasons))
      .tv_stop(file, ": a PDB file cannot hold this structure (", paste(reasons, collapse = "; "),
               "); name a .cif file to write mmCIF")
    name <- ifelse(nchar(a$name) == 4, a$name, sprintf(" %-3s", a$name))
    blank <- function(v) ifelse(nzchar(v), substr(v, 1, 1), " ")
    lines <- c(sprintf("%s%5d %s%s%3s %s%4d%s   %8.3f%8.3f%8.3f%6.2f%s          %2s",
                       ifelse(a$hetero, "HETATM", "ATOM  "), seq_len(nrow(a)),
                       name, blank(a$alt), a$resname, blank(a$chain), a$number,
                       blank(a$icode), a$x, a$y, a$z, a$occupancy, column[a$residue],
                       substr(a$element, 1, 2)), "END")
    sep <- "\n"
  }
  .tv_write_lines(lines, file, sep)
  invisible(file)
}

# The expanded path of a file that can be written, or one error naming it.
.tv_check_writable <- function(file) {
  path <- path.expand(file)
  if (dir.exists(path)) .tv_stop("cannot write ", file, ": it is a directory")
  folder <- dirname(path)
  if (!dir.exists(folder)) .tv_stop("cannot write ", file, ": no folder ", dirname(file))
  if (file.access(folder, 2L) != 0L || (file.exists(path) && file.access(path, 2L) != 0L))
    .tv_stop("cannot write ", file, ": permission denied")
  path
}

# Writes every line or fails with one error naming the file (a folder, a
# missing folder, no permission), before anything is written.
.tv_write_lines <- function(lines, file, sep) {
  path <- .tv_check_writable(file)
  con <- tryCatch(suppressWarnings(file(path, "wb")),
                  error = function(e) .tv_stop("cannot write ", file, ": ", conditionMessage(e)))
  tryCatch(writeLines(lines, con, sep = sep), finally = close(con))
}

# --- spring constants ----------------------------------------------------------

# A family's spring constants from libTolvanexModels (tvm_enm_springs), the
# call the Python package makes: the same operations, the same bits; the
# input's dimensions are kept.
.tv_spring_codes <- c(cutoff = 0L, constant = 1L, `inverse-square` = 2L, hinsen = 3L)

.tv_family_springs <- function(family, distance, squared = FALSE, parameter = 0) {
  if (!is.numeric(distance)) .tv_stop("distance: numbers are expected")
  storage.mode(distance) <- "double"
  .tv_check(.Call(C_tv_enm_springs, .tv_spring_codes[[family]], distance, as.integer(squared),
                  as.double(parameter)))
}

hinsen_springs <- function(distance, rmin = 2.9) .tv_family_springs("hinsen", distance, FALSE, rmin)

inverse_square_springs <- function(distance) .tv_family_springs("inverse-square", distance)

# One code per distinct chain id, for the library.
.tv_chain_codes <- function(chains) match(chains, unique(chains))

.tv_separations <- function(chains, n) {
  .tv_check(.Call(C_tv_enm_separations, as.integer(n), NULL, NULL,
                  if (!is.null(chains)) .tv_chain_codes(chains)))
}

.tv_springs <- function(network, springs, chains, labels = paste("node", seq_len(nrow(network$sq_dist)))) {
  n <- nrow(network$sq_dist)
  if (is.numeric(springs) && length(springs) == 1) {
    # A negative spring pushes its nodes apart: no energy's Hessian, and a
    # pseudo-inverse of numbers without a meaning.
    if (!is.finite(springs) || springs < 0)
      .tv_stop("springs: a finite, non-negative spring constant is expected, got ", springs)
    return(.tv_family_springs("constant", matrix(0, n, n), FALSE, springs))
  }
  g <- if (is.function(springs)) {
    springs(sqrt(network$sq_dist), .tv_separations(chains, n))
  } else if (identical(springs, "cutoff")) {
    return(.tv_family_springs("cutoff", matrix(0, n, n)))
  } else if (identical(springs, "inverse-square") || identical(springs, "hinsen")) {
    .tv_family_springs(springs, network$sq_dist, TRUE, 2.9)
  } else {
    .tv_stop("springs: \"cutoff\", \"inverse-square\", \"hinsen\", a number or a function ",
             "of distance and sequence separation is expected")
  }
  if (!is.matrix(g) || !identical(dim(g), c(n, n)))
    .tv_stop("springs: the function must return an ", n, " x ", n, " matrix")
  storage.mode(g) <- "double"
  diag(g) <- 0
  bad <- which(network$contacts == 1L & upper.tri(g) & !(is.finite(g) & g >= 0), arr.ind = TRUE)
  if (nrow(bad)) {
    bad <- bad[order(bad[, 1], bad[, 2]), , drop = FALSE]  # row by row, as Python lists them
    shown <- seq_len(min(3, nrow(bad)))
    pairs <- paste0(labels[bad[shown, 1]], " - ", labels[bad[shown, 2]], " (",
                    format(g[bad[shown, , drop = FALSE]], digits = 17), ")", collapse = ", ")
    .tv_stop("springs: spring constants must be finite and non-negative; ",
             if (nrow(bad) > 1) paste(nrow(bad), "contacts have") else "1 contact has",
             " one that is not: ", pairs,
             if (nrow(bad) > 3) paste(" and", nrow(bad) - 3, "more"))
  }
  g
}

# The GNM's Kirchhoff matrix from libTolvanexModels (tvm_enm_kirchhoff, the
# Python package's): -k at each contact, the node's springs summed in
# ascending column on the diagonal.
kirchhoff <- function(network, springs = 1) {
  n <- nrow(network$contacts)
  if (length(springs) == 1) springs <- matrix(as.double(springs), n, n)
  storage.mode(springs) <- "double"
  .tv_check(.Call(C_tv_enm_kirchhoff, network$contacts, springs))
}

# --- the model -------------------------------------------------------------------

# The B-factor line and Pearson r over the nodes with a B-factor, from
# libTolvanexModels (tvm_enm_bfactor_fit), the fit the Python package's
# bfactor_fit() is: offset + scale * f gives the prediction the B-factors'
# median and median absolute deviation (a least-squares line is pulled flat
# by the few free termini, and hides the profile); their mean and standard
# deviation where a MAD is zero; with fluctuations equal to rounding, least
# squares through 0 (and no r); with B-factors all equal, no line at all:
# they carry no information to scale by.
.tv_fit <- function(f, b) .tv_check(.Call(C_tv_enm_bfactor_fit, as.double(f), as.double(b)))

.tv_fit_kind <- function(f, b) .tv_fit(f, b)$kind

.tv_bfactor_fit <- function(f, b) {
  fit <- .tv_fit(f, b)
  c(offset = fit$offset, scale = fit$scale, r = fit$r)
}

# Per chain, in the order the chains first appear: (chain, residues, offset,
# scale, r, kind, nodes with a B-factor), r NA below the library's minimum
# of nodes.
.tv_chain_fits <- function(f, b, chains) {
  names <- unique(chains)
  fits <- .tv_check(.Call(C_tv_enm_chain_fits, as.double(f), as.double(b),
                          .tv_chain_codes(chains), length(names)))
  r <- vapply(fits, function(fit) fit$r, numeric(1))
  data.frame(chain = names, residues = as.vector(table(factor(chains, names))),
             offset = vapply(fits, function(fit) fit$offset, numeric(1)),
             scale = vapply(fits, function(fit) fit$scale, numeric(1)),
             r = ifelse(is.nan(r), NA_real_, r),
             kind = vapply(fits, function(fit) fit$kind, character(1)),
             nodes = vapply(fits, function(fit) fit$nodes, numeric(1)),
             stringsAsFactors = FALSE)
}

.tv_structure_name <- function(file) {
  name <- sub("\\.gz$", "", basename(file), ignore.case = TRUE)
  sub("\\.(pdb|ent|cif|mmcif)$", "", name, ignore.case = TRUE)
}

# The pseudo-inverse's diagonal over the listed columns, in invHess's order
# for those elements (tvm_enm_pseudo_inverse_diagonal, Python's too).
.tv_diagonal <- function(vectors, columns, values) {
  storage.mode(vectors) <- "double"
  .tv_check(.Call(C_tv_enm_pseudo_inverse_diagonal, vectors, as.integer(columns),
                  as.double(values)))
}

# The nodes outside the largest piece of the springs' graph (or, in one
# piece, the ANM nodes with fewer than three springs), and the pieces'
# count; the pieces from the library (tvm_enm_pieces), as in Python.
.tv_pieces <- function(contacts, model) {
  n <- nrow(contacts)
  linked <- which(contacts == 1L, arr.ind = TRUE)
  label <- .tv_check(.Call(C_tv_enm_pieces, as.integer(n), as.integer(linked[, 1]),
                           as.integer(linked[, 2])))
  piece <- max(label)
  if (piece > 1) {
    largest <- which.max(tabulate(label))
    return(list(loose = which(label != largest), pieces = piece))
  }
  list(loose = if (model == "anm") which(colSums(contacts == 1L) < 3) else integer(0),
       pieces = 1L)
}

# The nodes the zero modes beyond the rigid motions move most (at least a
# quarter of the largest squared amplitude), from the library
# (tvm_enm_free_motion_nodes), as in Python.
.tv_free_motion_nodes <- function(coords, model, zero_vectors) {
  storage.mode(coords) <- "double"
  storage.mode(zero_vectors) <- "double"
  .tv_check(.Call(C_tv_enm_free_motion_nodes, .tv_model_code[[model]], coords,
                  as.matrix(zero_vectors)))
}

.tv_coords_of <- function(x) {
  if (inherits(x, "tolvanex_structure")) return(x$coords)
  if (inherits(x, "pdb")) return(.tv_calpha(x))
  if (!is.matrix(x) || !is.numeric(x) || ncol(x) != 3)
    .tv_stop("x: an N x 3 matrix of coordinates, a structure from read_structure() or a ",
             "bio3d 'pdb' object is expected")
  x
}

elastic_network <- function(x, model = c("anm", "gnm"), cutoff = NULL, springs = "cutoff",
                            n_modes = NULL, cross_correlations = FALSE,
                            pieces = c("error", "allow"), keep_vectors = FALSE,
                            solver = c("auto", "dense", "sparse"), memory_limit = NULL,
                            eigensolver = NULL) {
  model <- match.arg(model)
  pieces <- match.arg(pieces)
  solver <- match.arg(solver)
  coords <- .tv_coords_of(x)
  storage.mode(coords) <- "double"
  n <- nrow(coords)
  labels <- if (inherits(x, "tolvanex_structure")) {
    paste0(x$names, " ", x$numbers, x$icodes, ifelse(nzchar(x$chains),
                                                     paste0(" (chain ", x$chains, ")"), ""))
  } else paste("node", seq_len(n))
  bad <- which(!is.finite(rowSums(coords)))
  if (length(bad)) .tv_stop("x: ", labels[bad[1]], " has a non-finite coordinate (",
                            paste(coords[bad[1], ], collapse = ", "), ")")
  spring_name <- if (is.function(springs)) "function" else if (is.numeric(springs)) "constant"
                 else springs
  if (is.null(cutoff))
    cutoff <- if (spring_name %in% c("cutoff", "constant")) c(anm = 15, gnm = 10)[[model]] else Inf
  cutoff <- .tv_real(cutoff, "cutoff")
  if (is.na(cutoff) || cutoff <= 0) .tv_stop("cutoff: a positive distance is expected, got ", cutoff)
  rigid <- if (model == "anm") 6L else 1L
  order <- if (model == "anm") 3L * n else n
  least <- if (model == "anm") 3L else 2L  # two ANM nodes: five rigid motions, not six
  if (n < least) .tv_stop("x: the ", toupper(model), " needs at least ", least, " nodes, got ", n)
  if (!is.null(n_modes)) {
    n_modes <- .tv_count(n_modes, "n_modes", 1, order - rigid)
    if (n_modes == order - rigid) n_modes <- NULL
  }
  chosen <- NULL
  if (!is.logical(cross_correlations)) {
    chosen <- .tv_whole(cross_correlations, "cross_correlations")
    if (!length(chosen) || anyNA(chosen) || min(chosen) < 1 || max(chosen) > n ||
        anyDuplicated(chosen))
      .tv_stop("cross_correlations: TRUE, FALSE or distinct nodes in 1..", n, " are expected")
    cross_correlations <- TRUE
  }
  cross_correlations <- .tv_flag(cross_correlations, "cross_correlations")
  keep_vectors <- .tv_flag(keep_vectors, "keep_vectors")
  if (!is.null(eigensolver) && (!is.character(eigensolver) || length(eigensolver) != 1 ||
                                !(eigensolver %in% .tv_eigensolvers)))
    .tv_stop("eigensolver: one of ", paste(.tv_eigensolvers, collapse = ", "),
             " is expected, got ", deparse1(eigensolver))
  # The path, by the library's rule (tvm_enm_choose_solver, as in Python):
  # the sparse one for larger networks or where the dense one does not fit,
  # unless only the dense one can give what is asked.
  budget <- .tv_memory_budget(memory_limit)
  plan <- .tv_plan(model, n, cutoff, n_modes, solver, pieces, keep_vectors, eigensolver,
                   cross_correlations, budget)
  refusal <- .tv_sparse_refusal(plan$sparse_refusal, eigensolver)
  if (solver == "sparse" && !is.null(refusal)) .tv_stop("solver: ", refusal)
  dense_need <- plan$dense_bytes
  dense_fits <- plan$dense_fits
  auto <- solver == "auto"
  solver <- plan$chosen
  chains <- if (inherits(x, "tolvanex_structure")) x$chains
  b <- if (inherits(x, "tolvanex_structure")) x$bfactors else if (inherits(x, "pdb")) {
    pdb <- x
    pdb$atom$b[bio3d::atom.select(pdb, "calpha", verbose = FALSE)$atom]
  } else NULL
  if (solver == "sparse") {
    if (cross_correlations && is.null(chosen)) chosen <- seq_len(n)
    # auto takes the path that fits: where the sparse estimate is over the
    # budget and the dense one is not, the dense path (NULL from the sparse one).
    s <- .tv_sparse_network(coords, model, cutoff, springs, spring_name, n_modes, chosen,
                            keep_vectors, chains, labels, budget,
                            if (!dense_fits)
                              paste("the dense path needs about", .tv_format_size(dense_need))
                            else "", fall_back = auto && dense_fits)
    if (!is.null(s)) return(.tv_enm_result(s$fluctuations, s$eigenvalues, s$contacts, s$zero_modes, model,
                          cutoff, spring_name, s$modes, is.null(n_modes),
                          if (keep_vectors) s$vectors, "sparse", s$eigensolver,
                          s$cross_correlations, integer(0), b, x, n, s$residual, s$memory,
                          s$factor_nonzeros, s$condition, s$accuracy))
  }
  .tv_refuse_if_too_large(dense_need, paste0("the dense ", toupper(model), " of ", n,
                                             " nodes (", order, " x ", order, ")"), budget,
                          if (is.null(refusal)) "solver = \"sparse\" needs far less" else
                            if (plan$sparse_refusal == .tv_refusals[["every_vector"]])
                              paste("n_modes = K gives the K lowest modes' vectors on the",
                                    "sparse path, in far less memory") else "")
  network <- contact_network(coords, cutoff)
  if (model == "anm" || identical(springs, "inverse-square")) {
    # Two nodes at one position: the ANM's spring has no direction (0/0 in
    # the Hessian), a 1/r^2 spring is infinite.
    same <- which(network$sq_dist == 0 & upper.tri(network$sq_dist), arr.ind = TRUE)
    if (nrow(same)) {
      same <- same[order(same[, 1], same[, 2]), , drop = FALSE]
      .tv_stop("x: ", labels[same[1, 1]], " and ", labels[same[1, 2]],
               " are at the same position (", if (model == "anm")
               "the ANM's spring between them has no direction" else
               "the 1/r^2 spring between them is infinite", ")")
    }
  }
  contacts <- sum(network$contacts == 1L) %/% 2L
  g <- .tv_springs(network, springs, if (inherits(x, "tolvanex_structure")) x$chains, labels)
  matrix <- if (model == "anm") hessian(network, g) else kirchhoff(network, g)
  # A zero spring holds nothing: the pieces are those of the springs.
  contact_map <- network$contacts * (g != 0)
  rm(network, g)
  # Python's choice of driver for the same request, so the same bits: every
  # eigenpair by the spectrum's driver ("auto") by default, only the modes
  # summed ("subset": the zero modes and the n_modes lowest others) with
  # n_modes.
  if (is.null(eigensolver)) eigensolver <- if (is.null(n_modes)) "auto" else "subset"
  wanted <- if (eigensolver == "subset" && !is.null(n_modes)) n_modes + rigid else order
  # A subset judges its zero modes against the true largest eigenvalue, from
  # the library as in Python, like every eigenpair and the sparse path: a
  # bound on it would call soft modes near the threshold zero.
  e <- .tv_eigen(matrix, wanted, if (eigensolver %in% c("auto", "evd")) eigensolver else "evr",
                 largest = wanted < order)
  rm(matrix)
  values <- e$values                      # ascending: the lowest modes first
  top <- if (wanted < order) e$largest else max(abs(values))
  # The rigidity rule of both paths, from the companion library.
  zero <- sum(abs(values) <= .Call(C_tv_zero_mode_tolerance) * top)
  skip <- rigid
  loose <- integer(0)
  if (zero != rigid) {
    found <- .tv_pieces(contact_map, model)
    loose <- found$loose
    if (zero < rigid) .tv_stop(zero, " zero modes where the ", toupper(model), " has ", rigid,
                               ": the coordinates are degenerate")
    kind <- if (found$pieces > 1) "pieces" else if (length(loose)) "springs" else "motion"
    if (kind == "motion")
      loose <- .tv_free_motion_nodes(coords, model, e$vectors[, seq_len(zero), drop = FALSE])
    at_least <- wanted < order && zero >= wanted
    if (pieces == "error" || at_least)
      .tv_not_rigid(model, zero, at_least, cutoff, found$pieces, kind, loose,
                    if (kind == "pieces") .tv_piece_gap(coords, loose) else NA_real_, labels)
    skip <- zero
  }
  positions <- if (is.null(n_modes)) wanted else min(wanted, skip + n_modes)
  used <- seq.int(skip + 1L, length.out = positions - skip)
  columns <- used                          # the eigenvectors' columns, ascending eigenvalues
  d <- .tv_diagonal(e$vectors, columns, values[used])
  msf <- if (model == "anm") {
    node <- 3L * seq_len(n)
    d[node - 2L] + d[node - 1L] + d[node]
  } else d
  correlations <- NULL
  if (cross_correlations) {
    vectors <- e$vectors
    if (ncol(vectors) < order) {
      # The library sums the listed columns after `skip`: a subset's
      # columns beside zero pages that are never read (Python pads alike).
      vectors <- matrix(0, order, order)
      vectors[, seq_len(wanted)] <- e$vectors
    }
    rest <- setdiff(seq_len(order), columns)
    p <- pseudo_inverse(vectors, c(rep(1, length(rest)), values[used]), modes = c(rest, columns),
                        skip = length(rest))
    rm(vectors)
    traces <- if (model == "anm") {
      (p[node - 2L, node - 2L] + p[node - 1L, node - 1L]) + p[node, node]
    } else p
    rm(p)
    s <- sqrt(diag(traces))
    correlations <- traces / outer(s, s)
  }
  if (!is.null(chosen)) correlations <- correlations[chosen, chosen, drop = FALSE]
  condition <- if (skip < length(values) && values[skip + 1L] > 0) top / values[skip + 1L] else
    Inf
  .tv_enm_result(msf, values, contacts, zero, model, cutoff, spring_name, positions - skip,
                 is.null(n_modes), if (keep_vectors) e$vectors[, columns, drop = FALSE],
                 "dense", eigensolver, correlations, loose, b, x, n, NA_real_,
                 dense_need, 0, condition, .Call(C_tv_accuracy_bound, condition))
}

# The result of either path: the fit to the B-factors and the structure's
# labels beside what the solver gave.
.tv_enm_result <- function(msf, values, contacts, zero, model, cutoff, spring_name, modes,
                           all_modes, vectors, solver, eigensolver, correlations, loose, b, x,
                           n, residual, memory, factor_nonzeros, condition = NA_real_,
                           accuracy = NA_real_) {
  # B-factors all equal carry no information: nothing to scale by, and the
  # prediction is the fluctuation itself.
  # A record without a B-factor (NaN from the reader) takes no part in the
  # fit or the correlation; its residue still gets a prediction.
  known <- if (!is.null(b)) is.finite(b)
  if (!is.null(b) && !all(known))
    warning("no B-factor for ", sum(!known), " of ", .tv_plural(n, "C-alpha atom"),
            " (a record without one): left out of the fit and the correlation", call. = FALSE)
  fit <- if (!is.null(b)) .tv_fit(msf, b) else list(offset = NA, scale = NA, r = NA, kind = NULL)
  flat <- !is.null(b) && fit$kind == "none"
  if (flat) warning("the B-factors are all equal: they carry no information, so no ",
                    "correlation is reported and the prediction is left unscaled", call. = FALSE)
  chains <- if (inherits(x, "tolvanex_structure")) x$chains else rep("", n)
  structure(list(fluctuations = msf, eigenvalues = values, contacts = contacts,
                 zero_modes = zero, model = model, cutoff = cutoff, springs = spring_name,
                 modes = modes, all_modes = all_modes, vectors = vectors, solver = solver,
                 eigensolver = eigensolver, residual = residual, memory = memory,
                 factor_nonzeros = factor_nonzeros, condition = condition,
                 accuracy = accuracy, cross_correlations = correlations,
                 loose = loose, bfactors = b, offset = fit$offset, scale = fit$scale,
                 r = fit$r, fit = fit$kind,
                 chain_fits = if (!is.null(b)) .tv_chain_fits(msf, b, chains),
                 predicted_b = if (!is.null(b)) {
                   if (flat) msf else fit$offset + fit$scale * msf
                 },
                 name = if (inherits(x, "tolvanex_structure")) .tv_structure_name(x$file),
                 icodes = if (inherits(x, "tolvanex_structure")) x$icodes else rep("", n),
                 gaps = if (inherits(x, "tolvanex_structure")) x$gaps,
                 chains = chains,
                 numbers = if (inherits(x, "tolvanex_structure")) x$numbers else seq_len(n)),
            class = "tolvanex_enm")
}

.tv_springs_text <- function(x, unit = "A") {
  springs <- switch(x$springs, cutoff = "unit springs",
                    `inverse-square` = if (unit == "A") "1/r^2 springs" else "1/r\u00b2 springs",
                    hinsen = "Hinsen's C-alpha springs", constant = "equal springs",
                    "springs of a given function")
  within <- if (is.finite(x$cutoff)) paste("within", x$cutoff, unit) else "between every pair"
  paste(springs, within)
}

# The title of a picture: the structure, the model, its springs and cut-off,
# and the modes summed.
.tv_enm_title <- function(x) {
  modes <- if (x$all_modes) paste0("every non-zero mode (", x$modes, ")") else
    paste0("the ", .tv_plural(x$modes, "lowest non-zero mode"))
  paste0(if (!is.null(x$name)) paste0(x$name, ": "), toupper(x$model), ", ",
         .tv_springs_text(x, "\u00c5"), ", ", modes)
}

# Per chain: (chain, residues, r), r NA where undefined: the library's fits,
# made once with the result.
.tv_chain_r <- function(x) x$chain_fits[c("chain", "residues", "r")]

print.tolvanex_enm <- function(x, ...) {
  cat(toupper(x$model), ", ", .tv_springs_text(x), ": ", .tv_plural(length(x$fluctuations), "node"),
      ", ", .tv_plural(x$contacts, "contact"), ", ", .tv_plural(x$zero_modes, "zero mode"), "\n",
      sep = "")
  cat("summed ", if (x$all_modes) "every non-zero mode" else "the lowest non-zero modes",
      " (", x$modes, "); solver ", x$solver, " (", x$eigensolver,
      if (x$solver == "sparse") paste0("; factor with ", x$factor_nonzeros, " non-zeros"),
      ")", if (!is.na(x$residual)) sprintf("; residual %.1e", x$residual),
      if (!is.null(x$accuracy) && !is.na(x$accuracy))
        sprintf("; condition %.1e, relative accuracy %.1e", x$condition, x$accuracy),
      "\n", sep = "")
  cat("fluctuations: ", paste(format(summary(x$fluctuations), digits = 4), collapse = " "),
      " (min, quartiles, mean, max)\n", sep = "")
  if (!is.na(x$r)) {
    cat(sprintf("Pearson r against the B-factors: %.3f\n", x$r))
    per <- .tv_chain_r(x)
    cat("per chain: ", paste0(ifelse(nzchar(per$chain), per$chain, "(blank)"), " ",
                              ifelse(is.na(per$r), "-", sprintf("%.3f", per$r)),
                              collapse = ", "), "\n", sep = "")
    cat(sprintf("predicted B = %.4g + %.4g x fluctuation (%s)\n", x$offset, x$scale,
                switch(x$fit, `median/MAD` = "median and MAD matched to the B-factors'",
                       `mean/SD` = "mean and SD matched to the B-factors'",
                       "least squares through 0")))
  } else if (!is.null(x$bfactors)) {
    cat(if (is.na(x$scale))
          "the B-factors are all equal: they carry no information (no r, prediction unscaled)\n"
        else "the fluctuations are all equal to rounding: no correlation is reported\n")
  }
  if (!is.null(x$cross_correlations)) cat("cross-correlations:", nrow(x$cross_correlations),
                                          "x", ncol(x$cross_correlations), "\n")
  invisible(x)
}
