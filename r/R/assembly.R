# Coupling-matrix assembly: the pair term (MIJ, by value, through a .Call
# shim), the coupling matrix (initM) and the interaction matrix
# (buildInteract), both through .C. Outputs start as zero matrices unless
# `out` is given, whose entries the routine does not assign are kept.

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
  if (nrow(between) != rows) .tv_stop("between: ", .tv_plural(rows, "row"), " expected (as within)")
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
      .tv_stop("within, between: at least ", .tv_plural(max(table_index), "column"), " expected")
  }
  if (is.null(out)) out <- matrix(0, n, n)
  .tv_square(out, "out", n)
  m <- .C(C_buildInteract, table_index - 1L, n, .tv_double(within), .tv_double(between),
          rows, block_lengths, length(block_lengths), out = .tv_double(out), NAOK = TRUE)$out
  dim(m) <- c(n, n)
  m
}
