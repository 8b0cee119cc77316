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

hinsen_springs <- function(distance, rmin = 2.9) {
  r <- pmax(distance, rmin)
  t <- r / 10                    # in nm, the unit of the published constants
  t2 <- t * t
  # Products, not a power: the Python package computes the same operations.
  ifelse(r < 4, (8.6e5 * t - 2.39e5) * 1e-2, (128 / ((t2 * t2) * t2)) * 1e-2)
}

inverse_square_springs <- function(distance) 1 / (distance * distance)

.tv_separations <- function(chains, n) {
  s <- abs(outer(seq_len(n), seq_len(n), "-")) + 0
  if (!is.null(chains)) s[outer(chains, chains, "!=")] <- Inf
  s
}

.tv_springs <- function(network, springs, chains, labels = paste("node", seq_len(nrow(network$sq_dist)))) {
  n <- nrow(network$sq_dist)
  if (is.numeric(springs) && length(springs) == 1) {
    # A negative spring pushes its nodes apart: no energy's Hessian, and a
    # pseudo-inverse of numbers without a meaning.
    if (!is.finite(springs) || springs < 0)
      .tv_stop("springs: a finite, non-negative spring constant is expected, got ", springs)
    return(matrix(as.double(springs), n, n))
  }
  d <- sqrt(network$sq_dist)
  g <- if (is.function(springs)) {
    springs(d, .tv_separations(chains, n))
  } else if (identical(springs, "cutoff")) {
    return(matrix(1, n, n))
  } else if (identical(springs, "inverse-square")) {
    inverse_square_springs(d)
  } else if (identical(springs, "hinsen")) {
    hinsen_springs(d)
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

# Equal to rounding: a spread (max - min) at most 1e-12 of the mean
# magnitude, as the Python package's is_constant(); a correlation with such
# a side would be one of rounding noise.
.tv_constant <- function(x) diff(range(x)) <= 1e-12 * mean(abs(x))

kirchhoff <- function(network, springs = 1) {
  n <- nrow(network$contacts)
  if (length(springs) == 1) springs <- matrix(as.double(springs), n, n)
  linked <- network$contacts == 1L
  w <- ifelse(linked, springs, 0)
  degree <- numeric(n)
  for (j in seq_len(n)) degree <- degree + w[, j]  # one column at a time: a fixed order
  k <- ifelse(linked, -springs, 0)
  diag(k) <- degree
  k
}

# --- the model -------------------------------------------------------------------

# The B-factor line and Pearson r of the Python package's bfactor_fit, bit
# for bit: every sum left to right from 0, one double addition at a time
# (sum() and mean() accumulate in long double, numpy's sum is pairwise), and
# the medians from the sorted values.
.tv_ordered_sum <- function(v) Reduce(`+`, v, 0)

.tv_median <- function(v) {
  s <- sort(v)
  n <- length(s)
  h <- n %/% 2L
  if (n %% 2L) s[h + 1L] else (s[h] + s[h + 1L]) / 2
}

.tv_pearson <- function(x, y) {
  dx <- x - .tv_ordered_sum(x) / length(x)
  dy <- y - .tv_ordered_sum(y) / length(y)
  .tv_ordered_sum(dx * dy) / sqrt(.tv_ordered_sum(dx * dx) * .tv_ordered_sum(dy * dy))
}

# offset + scale * f gives the prediction the B-factors' median and median
# absolute deviation (a least-squares line is pulled flat by the few free
# termini, and hides the profile); their mean and standard deviation where a
# MAD is zero; with fluctuations equal to rounding, least squares through 0
# (and no r); with B-factors all equal, no line at all: they carry no
# information to scale by.
.tv_fit_kind <- function(f, b) {
  if (.tv_constant(b)) return("none")
  if (.tv_constant(f)) return("origin")
  mf <- .tv_median(f)
  mb <- .tv_median(b)
  if (.tv_median(abs(f - mf)) > 0 && .tv_median(abs(b - mb)) > 0) "median/MAD" else "mean/SD"
}

.tv_bfactor_fit <- function(f, b) {
  kind <- .tv_fit_kind(f, b)
  if (kind == "none") return(c(offset = 0, scale = NaN, r = NaN))
  if (kind == "origin") {
    norm <- .tv_ordered_sum(f * f)
    return(c(offset = 0, scale = if (norm > 0) .tv_ordered_sum(f * b) / norm else NaN, r = NaN))
  }
  if (kind == "median/MAD") {
    mf <- .tv_median(f)
    mb <- .tv_median(b)
    scale <- .tv_median(abs(b - mb)) / .tv_median(abs(f - mf))
  } else {
    mf <- .tv_ordered_sum(f) / length(f)
    mb <- .tv_ordered_sum(b) / length(b)
    df <- f - mf
    db <- b - mb
    scale <- sqrt(.tv_ordered_sum(db * db) / .tv_ordered_sum(df * df))
  }
  c(offset = mb - scale * mf, scale = scale, r = .tv_pearson(f, b))
}

.tv_structure_name <- function(file) {
  name <- sub("\\.gz$", "", basename(file), ignore.case = TRUE)
  sub("\\.(pdb|ent|cif|mmcif)$", "", name, ignore.case = TRUE)
}

.tv_diagonal <- function(vectors, columns, values) {
  acc <- numeric(nrow(vectors))
  for (m in seq_along(columns)) {
    v <- vectors[, columns[m]]
    acc <- acc + (v * v) / values[m]
  }
  acc
}

.tv_pieces <- function(contacts, model) {
  n <- nrow(contacts)
  label <- rep(0L, n)
  piece <- 0L
  for (seed in seq_len(n)) {
    if (label[seed]) next
    piece <- piece + 1L
    label[seed] <- piece
    frontier <- seed
    while (length(frontier)) {
      reached <- which(rowSums(contacts[, frontier, drop = FALSE] == 1L) > 0 & label == 0L)
      label[reached] <- piece
      frontier <- reached
    }
  }
  if (piece > 1) {
    largest <- which.max(tabulate(label))
    return(list(loose = which(label != largest), pieces = piece))
  }
  list(loose = if (model == "anm") which(colSums(contacts == 1L) < 3) else integer(0),
       pieces = 1L)
}

# The nodes the zero modes beyond the rigid motions move most (at least a
# quarter of the largest squared amplitude).
.tv_free_motion_nodes <- function(coords, model, zero_vectors) {
  n <- nrow(coords)
  rigid <- if (model == "anm") {
    q <- sweep(coords, 2, colMeans(coords))
    r <- matrix(0, 3 * n, 6)
    x <- 3L * seq_len(n) - 2L
    for (a in 1:3) r[x + a - 1L, a] <- 1
    r[x + 1L, 4] <- -q[, 3]; r[x + 2L, 4] <- q[, 2]
    r[x, 5] <- q[, 3]; r[x + 2L, 5] <- -q[, 1]
    r[x, 6] <- -q[, 2]; r[x + 1L, 6] <- q[, 1]
    r
  } else matrix(1, n, 1)
  basis <- qr.Q(qr(rigid))
  free <- zero_vectors - basis %*% crossprod(basis, zero_vectors)
  amplitude <- rowSums(free^2)
  if (model == "anm") amplitude <- colSums(matrix(amplitude, 3))
  which(amplitude >= 0.25 * max(amplitude))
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
  # The path: the sparse one for larger networks or where the dense one does
  # not fit, unless only the dense one can give what is asked.
  refusal <- .tv_sparse_refusal(cutoff, pieces, keep_vectors, n_modes)
  if (is.null(refusal) && !is.null(eigensolver))
    refusal <- paste0("eigensolver \"", eigensolver, "\" is a dense LAPACK driver")
  if (solver == "sparse" && !is.null(refusal)) .tv_stop("solver: ", refusal)
  budget <- .tv_memory_budget(memory_limit)
  dense_need <- .tv_dense_memory(n, model, n_modes, cross_correlations)
  dense_fits <- is.null(budget) || dense_need <= budget$bytes
  auto <- solver == "auto"
  if (auto)
    solver <- if (!is.null(refusal) || (n < .tv_sparse_from[[model]] && dense_fits))
      "dense" else "sparse"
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
                            if (keep_vectors && is.null(n_modes) && is.finite(cutoff) &&
                                pieces == "error" && is.null(eigensolver))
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
  # eigenpair from dsyevr by default, only the modes summed ("subset": the
  # zero modes and the n_modes lowest others) with n_modes.
  if (is.null(eigensolver)) eigensolver <- if (is.null(n_modes)) "evr" else "subset"
  wanted <- if (eigensolver == "subset" && !is.null(n_modes)) n_modes + rigid else order
  # A subset judges its zero modes against the true largest eigenvalue, from
  # the library as in Python, like every eigenpair and the sparse path: a
  # bound on it would call soft modes near the threshold zero.
  e <- .tv_eigen(matrix, wanted, if (eigensolver == "evd") "evd" else "evr",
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
  flat <- !is.null(b) && (!any(known) || .tv_constant(b[known]))
  if (flat) warning("the B-factors are all equal: they carry no information, so no ",
                    "correlation is reported and the prediction is left unscaled", call. = FALSE)
  fit <- if (!is.null(b) && any(known)) .tv_bfactor_fit(msf[known], b[known]) else
    if (!is.null(b)) c(offset = 0, scale = NaN, r = NaN) else c(offset = NA, scale = NA, r = NA)
  structure(list(fluctuations = msf, eigenvalues = values, contacts = contacts,
                 zero_modes = zero, model = model, cutoff = cutoff, springs = spring_name,
                 modes = modes, all_modes = all_modes, vectors = vectors, solver = solver,
                 eigensolver = eigensolver, residual = residual, memory = memory,
                 factor_nonzeros = factor_nonzeros, condition = condition,
                 accuracy = accuracy, cross_correlations = correlations,
                 loose = loose, bfactors = b, offset = fit[["offset"]], scale = fit[["scale"]],
                 r = fit[["r"]],
                 fit = if (!is.null(b))
                   if (any(known)) .tv_fit_kind(msf[known], b[known]) else "none",
                 predicted_b = if (!is.null(b)) {
                   if (flat) msf else fit[["offset"]] + fit[["scale"]] * msf
                 },
                 name = if (inherits(x, "tolvanex_structure")) .tv_structure_name(x$file),
                 icodes = if (inherits(x, "tolvanex_structure")) x$icodes else rep("", n),
                 gaps = if (inherits(x, "tolvanex_structure")) x$gaps,
                 chains = if (inherits(x, "tolvanex_structure")) x$chains else rep("", n),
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

# Per chain: (chain, residues, r), r NA where undefined.
.tv_chain_r <- function(x) {
  chains <- unique(x$chains)
  r <- vapply(chains, function(ch) {
    k <- which(x$chains == ch & is.finite(x$bfactors))
    if (length(k) > 2 && !.tv_fit_kind(x$fluctuations[k], x$bfactors[k]) %in% c("origin", "none"))
      .tv_pearson(x$fluctuations[k], x$bfactors[k]) else NA_real_
  }, numeric(1))
  data.frame(chain = chains, residues = as.vector(table(factor(x$chains, chains))), r = r,
             stringsAsFactors = FALSE)
}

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
