# The library's routines in R's idiom: matrices in, matrices out. R stores
# matrices column-major, as the library reads them, so nothing is
# transposed. Outputs are allocated zeroed where a routine adds into them.
#
# Indices follow R: rows, columns, pairs, table indices and mode numbers are
# 1-based here and converted for the library. Symbol codes are data, not
# indices: they stay 0 .. q-1.
#
# The by-reference routines are called through .C, as they were designed to
# be. contactDist and buildHess go through .Call shims that hand R's own
# memory to the routine (src/shims.c), as does MIJ, which takes its
# arguments by value.

.tv_methods <- c(ormi = "computeORMI", sumi = "computeSUMI", esmi = "computeESMI",
                 demi = "computeDEMI")

# Bytes of scratch memory a coupling call obtains, as the header states them.
.tv_coupling_scratch <- function(q, nrow, ncol) {
  q <- as.double(q); nrow <- as.double(nrow); ncol <- as.double(ncol)
  64 * q * q + nrow * ncol + 8 * q * ncol + 24 * nrow
}

# Stops naming the first code outside [0, q) (NA included).
.tv_check_codes <- function(symbols, q) {
  if (anyNA(symbols)) .tv_stop("symbols: codes must not be NA")
  codes <- range(symbols)
  if (codes[1] < 0 || codes[2] >= q)
    .tv_stop("symbols: codes must lie in [0, q) = [0, ", q, "), found ",
             if (codes[1] < 0) codes[1] else codes[2])
}

mutual_information <- function(symbols, q, excluded = 0,
                               method = c("ormi", "sumi", "esmi", "demi"), log = FALSE) {
  method <- match.arg(method)
  if (!is.matrix(symbols) || !(is.numeric(symbols) || is.logical(symbols)))
    .tv_stop("symbols: a matrix of integer codes is expected")
  q <- .tv_count(q, "q", 1)
  g <- .tv_count(excluded, "excluded", 0, q)
  if (method == "ormi" && g != 0)
    .tv_stop("excluded: 'ormi' scores over all q codes and takes no excluded codes")
  log <- .tv_flag(log, "log")
  symbols <- .tv_whole(symbols, "symbols")
  n <- ncol(symbols)
  rows <- nrow(symbols)
  .tv_flat_limit(n, "symbols")
  routine <- switch(method, ormi = C_computeORMI, sumi = C_computeSUMI,
                    esmi = C_computeESMI, demi = C_computeDEMI)
  scores <- if (method == "ormi") {
    .C(routine, symbols, n, rows, scores = double(n * n), q, as.integer(log),
       NAOK = TRUE)$scores
  } else {
    .C(routine, symbols, n, rows, scores = double(n * n), g, q, as.integer(log),
       NAOK = TRUE)$scores
  }
  # The routine checks the codes in the pass that counts them and fills the
  # scores with NaN when one lies outside [0, q) or when its scratch memory
  # cannot be obtained; which of the two is told here, after the fact, so a
  # valid call pays for no second pass. A valid call scores each diagonal
  # element with an entropy, never NaN; only 'ormi' over zero rows gives NaN
  # (0 * Inf) in every element.
  if (n > 0 && is.nan(scores[1]) && all(is.nan(scores)) && !(method == "ormi" && rows == 0)) {
    .tv_check_codes(symbols, q)
    mb <- .tv_coupling_scratch(q, rows, n) / 1e6
    .tv_stop("symbols: about ", format(signif(mb, 3), big.mark = ",", scientific = FALSE),
             " MB of scratch memory for ", rows, " rows x ", n, " columns and q = ", q,
             " could not be obtained")
  }
  dim(scores) <- c(n, n)
  dimnames(scores) <- list(colnames(symbols), colnames(symbols))
  scores
}

contact_network <- function(coords, cutoff) {
  if (!is.matrix(coords) || !is.numeric(coords) || ncol(coords) != 3)
    .tv_stop("coords: an N x 3 numeric matrix is expected")
  cutoff <- .tv_real(cutoff, "cutoff")
  if (is.na(cutoff) || cutoff < 0) .tv_stop("cutoff: a non-negative distance is expected")
  .Call(C_tv_contact_network, .tv_double(coords), cutoff * cutoff)
}

hessian <- function(network, springs = 1) {
  fields <- c("contacts", "diff_x", "diff_y", "diff_z", "sq_dist")
  if (!is.list(network) || !all(fields %in% names(network)))
    .tv_stop("network: the list contact_network() returns is expected")
  n <- .tv_square(network$contacts, "network$contacts")
  for (f in fields[-1]) .tv_square(network[[f]], paste0("network$", f), n)
  contacts <- network$contacts
  if (!is.integer(contacts)) contacts <- .tv_whole(contacts, "network$contacts")
  if (is.matrix(springs)) {
    .tv_square(springs, "springs", n)
  } else if (length(springs) != 1 || !is.numeric(springs)) {
    .tv_stop("springs: one spring constant or an N x N matrix is expected")
  }
  .Call(C_tv_hessian, contacts, .tv_double(springs), .tv_double(network$diff_x),
        .tv_double(network$diff_y), .tv_double(network$diff_z), .tv_double(network$sq_dist))
}

pseudo_inverse <- function(vectors, eigenvalues, modes = seq_len(nrow(vectors)), skip = 6,
                           right = vectors) {
  n <- .tv_square(vectors, "vectors")
  .tv_square(right, "right", n)
  if (!is.numeric(eigenvalues) || length(eigenvalues) != n)
    .tv_stop("eigenvalues: ", n, " values expected")
  if (length(modes) != n) .tv_stop("modes: ", n, " mode numbers expected")
  modes <- .tv_whole(modes, "modes")
  skip <- .tv_count(skip, "skip", 0)
  used <- modes[seq_len(n) > skip]
  if (length(used) && (anyNA(used) || min(used) < 1 || max(used) > n))
    .tv_stop("modes: mode numbers must lie in 1..", n)
  p <- .C(C_invHess, n, pinv = double(n * n), .tv_double(vectors), modes,
          .tv_double(eigenvalues), skip, .tv_double(right), NAOK = TRUE)$pinv
  dim(p) <- c(n, n)
  p
}

bfactor_sums <- function(matrix) {
  n <- .tv_square(matrix, "matrix")
  .C(C_getBfacs, n, .tv_double(matrix), sums = double(n), NAOK = TRUE)$sums
}

pair_term <- function(values, factors, row, col, weight = 1, flag = 0) {
  n <- .tv_square(values, "values")
  .tv_square(factors, "factors", n)
  .tv_flat_limit(n, "values")
  row <- .tv_count(row, "row", 1, n)
  col <- .tv_count(col, "col", 1, n)
  flag <- .tv_count(flag, "flag")
  .Call(C_tv_pair_term, row - 1L, col - 1L, (row - 1L) + (col - 1L) * n,
        .tv_real(weight, "weight"), .tv_double(values), .tv_double(factors), flag)
}

coupling_matrix <- function(pairs, values, factors, flags = NULL, weight = 1, scale = 1,
                            out = NULL) {
  n <- .tv_square(values, "values")
  .tv_square(factors, "factors", n)
  if (is.null(flags)) flags <- matrix(0L, n, n)
  .tv_square(flags, "flags", n)
  pairs <- if (length(pairs)) as.matrix(pairs) else matrix(0L, 0, 2)
  if (ncol(pairs) != 2) .tv_stop("pairs: a P x 2 matrix of index pairs is expected")
  pairs <- .tv_whole(pairs, "pairs")
  if (length(pairs) && (anyNA(pairs) || min(pairs) < 1 || max(pairs) > n))
    .tv_stop("pairs: indices must lie in 1..", n)
  if (is.null(out)) out <- matrix(0, n, n)
  .tv_square(out, "out", n)
  m <- .C(C_initM, pairs[, 1] - 1L, pairs[, 2] - 1L, n, nrow(pairs),
          .tv_whole(flags, "flags"), .tv_double(values), .tv_double(factors),
          .tv_real(weight, "weight"), .tv_real(scale, "scale"), out = .tv_double(out),
          NAOK = TRUE)$out
  dim(m) <- c(n, n)
  m
}

interaction_matrix <- function(table_index, within, between, block_lengths, out = NULL) {
  n <- length(table_index)
  if (!is.matrix(within) || !is.numeric(within)) .tv_stop("within: a numeric matrix is expected")
  if (!is.matrix(between) || !is.numeric(between))
    .tv_stop("between: a numeric matrix is expected")
  rows <- nrow(within)
  if (nrow(between) != rows) .tv_stop("between: ", rows, " rows expected (as within)")
  table_index <- .tv_whole(table_index, "table_index")
  block_lengths <- .tv_whole(block_lengths, "block_lengths")
  if (anyNA(block_lengths)) .tv_stop("block_lengths: whole numbers are expected")
  # Blocks as the routine walks them; a writing block must lie in 1..n.
  ends <- cumsum(as.double(block_lengths))
  starts <- ends - block_lengths
  writing <- block_lengths > 0
  outside <- which(writing & (starts < 0 | ends > n))
  if (length(outside))
    .tv_stop("block_lengths: block ", outside[1], " covers positions ", starts[outside[1]] + 1,
             "..", ends[outside[1]], ", outside 1..", n)
  if (any(writing) && n) {
    if (anyNA(table_index) || min(table_index) < 1 || max(table_index) > rows)
      .tv_stop("table_index: entries must lie in 1..", rows)
    if (max(table_index) > min(ncol(within), ncol(between)))
      .tv_stop("within, between: at least ", max(table_index), " columns expected")
  }
  if (is.null(out)) out <- matrix(0, n, n)
  .tv_square(out, "out", n)
  m <- .C(C_buildInteract, table_index - 1L, n, .tv_double(within), .tv_double(between),
          rows, block_lengths, length(block_lengths), out = .tv_double(out), NAOK = TRUE)$out
  dim(m) <- c(n, n)
  m
}
