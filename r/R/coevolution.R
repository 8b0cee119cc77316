# Coevolution analysis on score matrices and codes: filters, corrections,
# normalisations, column entropy, residue numbering and contact precision.
# The same functions, in the same order of operations, as the Python
# package's tolvanex.analysis: every sum below is written as a loop in the
# stated order (R's sum() accumulates in long double, which the Python side
# does not), so both give the same bits.

.tv_fraction <- function(x, name) {
  if (length(x) != 1 || !is.numeric(x) || is.na(x) || x < 0 || x > 1)
    .tv_stop(name, ": a fraction in [0, 1] is expected")
  as.double(x)
}

.tv_codes <- function(codes) {
  if (!is.matrix(codes) || !(is.numeric(codes) || is.logical(codes)))
    .tv_stop("codes: a matrix of integer codes is expected")
  codes
}

# The number of ordinary codes: given, else from an encoded alignment's
# attributes, else 20 (protein).
.tv_residues <- function(codes, residues) {
  if (!is.null(residues)) return(.tv_count(residues, "residues", 0))
  q <- attr(codes, "q"); g <- attr(codes, "excluded")
  if (!is.null(q) && !is.null(g)) return(as.integer(q - g))
  20L
}

# Refuses q where m = q - g is meant: residues equal to a shipped alphabet's
# q (21 protein, 5 DNA and RNA) while the codes reach residues - 1, that
# alphabet's excluded code; the filters would count every gap as a residue.
.tv_check_residues <- function(codes, m) {
  for (a in .tv_shipped_alphabets()) {
    if (m == a$q && length(codes) && max(codes) == a$q - 1)
      .tv_stop("residues: ", m, " is q, the size of the ", a$name, " alphabet; the filters ",
               "take m = q - g = ", a$q - a$excluded, ", the ordinary codes (with ", m,
               ", the excluded code ", a$q - 1, " would count as a residue)")
  }
}

gap_filter <- function(codes, max_fraction, residues = NULL) {
  codes <- .tv_codes(codes)
  max_fraction <- .tv_fraction(max_fraction, "max_fraction")
  m <- .tv_residues(codes, residues)
  # The share itself against the fraction (0.57 * 100 rounds below 57).
  rowSums(codes >= m) / ncol(codes) <= max_fraction
}

occupancy_filter <- function(codes, min_fraction, residues = NULL) {
  codes <- .tv_codes(codes)
  min_fraction <- .tv_fraction(min_fraction, "min_fraction")
  m <- .tv_residues(codes, residues)
  colSums(codes < m) / nrow(codes) >= min_fraction
}

# The threshold as the whole number of millionths nearest to it: every
# identity rule compares integers against it (same * 10^6 > N * length), so
# that a tie is never above; floor(t 10^6 + 1/2), as the library computes it.
.tv_millionths <- function(threshold) floor(threshold * 1e6 + 0.5)

# Which pairs of sequences are more than `threshold` identical, identity the
# share of identical residues over the columns where both hold one (never
# for a pair without any). The counts are whole numbers (exact in double,
# as are their products with 10^6), so the comparison is one of integers.
.tv_more_identical <- function(codes, m, threshold) {
  residue <- codes < m
  r <- residue * 1
  both <- tcrossprod(r)
  same <- matrix(0, nrow(codes), nrow(codes))
  for (k in seq_len(m) - 1L) {
    x <- (codes == k) * 1
    if (any(x != 0)) same <- same + tcrossprod(x)
  }
  both > 0 & same * 1e6 > .tv_millionths(threshold) * both
}

identity_filter <- function(codes, threshold, residues = NULL) {
  codes <- .tv_codes(codes)
  threshold <- .tv_fraction(threshold, "threshold")
  above <- .tv_more_identical(codes, .tv_residues(codes, residues), threshold)
  kept <- logical(nrow(codes))
  for (k in seq_len(nrow(codes))) kept[k] <- !any(above[k, kept])
  kept
}

# Below this effective number of sequences a ranking is warned: the pairs of
# so few independent sequences rank their shared history, not couplings.
.tv_low_meff <- 5

# The warning of every ranking whose Meff (computed, or the sum of the
# weights it was given) is below .tv_low_meff, in the command line's words.
.tv_warn_low_meff <- function(meff, nrow) {
  if (meff < .tv_low_meff)
    warning(sprintf(paste("the effective number of sequences is %.2f (of %d), below %g: the",
                          "sequences are too alike for the ranked pairs to mean much"),
                    meff, as.integer(nrow), .tv_low_meff), call. = FALSE)
  invisible(meff)
}

# Pair-columns (N^2 L) up to which a mutual-information ranking works Meff
# out for the warning alone (a second or two), as the command line does.
.tv_meff_pair_columns <- 1e10

# Meff is the sum of the library's sequence weights, the one rule of the DI
# and PLM weights (identity over all columns, a gap facing a gap a match).
effective_count <- function(codes, threshold = 0.8, q = NULL, jobs = 1) {
  codes <- .tv_codes(codes)
  threshold <- .tv_fraction(threshold, "threshold")
  if (is.null(q)) q <- attr(codes, "q")
  if (is.null(q)) q <- if (length(codes)) max(codes) + 1 else 21
  sequence_weights(codes, threshold, q, jobs)$meff
}

refine <- function(codes, residues = NULL, max_gaps = NULL, max_identity = NULL,
                             min_occupancy = NULL) {
  codes <- .tv_codes(codes)
  m <- .tv_residues(codes, residues)
  # Each fraction named as the caller wrote it (not as the filter calls it).
  if (!is.null(max_gaps)) .tv_fraction(max_gaps, "max_gaps")
  if (!is.null(max_identity)) .tv_fraction(max_identity, "max_identity")
  if (!is.null(min_occupancy)) .tv_fraction(min_occupancy, "min_occupancy")
  .tv_check_residues(codes, m)
  rows <- seq_len(nrow(codes))
  columns <- seq_len(ncol(codes))
  steps <- character()
  if (!is.null(max_gaps)) {
    rows <- rows[gap_filter(codes[rows, , drop = FALSE], max_gaps, m)]
    steps <- c(steps, sprintf("%d of %d sequences hold at most %s%% gaps and unknowns",
                              length(rows), nrow(codes), format(100 * max_gaps)))
  }
  if (!is.null(max_identity)) {
    before <- length(rows)
    rows <- rows[identity_filter(codes[rows, , drop = FALSE], max_identity, m)]
    steps <- c(steps, sprintf("%d of %d sequences kept, none more than %s%% identical to one kept",
                              length(rows), before, format(100 * max_identity)))
  }
  if (!is.null(min_occupancy)) {
    columns <- columns[occupancy_filter(codes[rows, , drop = FALSE], min_occupancy, m)]
    steps <- c(steps, sprintf("%d of %d columns hold residues in at least %s%% of the %d sequences",
                              length(columns), ncol(codes), format(100 * min_occupancy),
                              length(rows)))
  }
  list(rows = rows, columns = columns, steps = steps,
       codes = codes[rows, columns, drop = FALSE])
}

# Column sums of the scores with the diagonal as 0, one row added at a time
# in ascending order, and their total in ascending order.
.tv_off_diagonal_sums <- function(scores) {
  n <- .tv_square(scores, "scores")
  if (n < 2) .tv_stop("scores: a matrix of order 2 or more is expected")
  off <- .tv_double(scores)
  diag(off) <- 0
  sums <- off[1, ]
  for (k in seq_len(n)[-1]) sums <- sums + off[k, ]
  total <- 0
  for (value in sums) total <- total + value
  list(sums = unname(sums), total = total, n = n)
}

average_product_correction <- function(scores) {
  s <- .tv_off_diagonal_sums(scores)
  mean_col <- s$sums / (s$n - 1)
  overall <- s$total / (as.double(s$n) * (s$n - 1))
  out <- .tv_double(scores) - outer(mean_col, mean_col) / overall
  diag(out) <- NaN
  out
}

average_sum_correction <- function(scores) {
  s <- .tv_off_diagonal_sums(scores)
  mean_col <- s$sums / (s$n - 1)
  overall <- s$total / (as.double(s$n) * (s$n - 1))
  out <- .tv_double(scores) - (outer(mean_col, mean_col, "+") - overall)
  diag(out) <- NaN
  out
}

normalise <- function(scores, how = c("joint", "min", "max"), entropy = NULL) {
  how <- match.arg(how)
  n <- .tv_square(scores, "scores")
  scores <- .tv_double(scores)
  h <- if (is.null(entropy)) diag(scores) else as.double(entropy)
  if (length(h) != n) .tv_stop("entropy: ", .tv_plural(n, "value"), " expected, got ", length(h))
  denominator <- switch(how,
                        joint = outer(h, h, "+") - scores,
                        min = outer(h, h, pmin),
                        max = outer(h, h, pmax))
  out <- scores / denominator
  out[is.na(denominator) | denominator <= 0] <- 0
  dim(out) <- dim(scores)
  dimnames(out) <- dimnames(scores)
  out
}

score_variant <- function(scores, correction = NULL, normalisation = NULL, entropy = NULL) {
  out <- .tv_double(scores)
  if (!is.null(normalisation)) out <- normalise(out, normalisation, entropy)
  if (!is.null(correction)) {
    out <- switch(match.arg(correction, c("apc", "asc")),
                  apc = average_product_correction(out),
                  asc = average_sum_correction(out))
  }
  out
}

column_entropy <- function(codes, q = 21, excluded = 1) {
  codes <- .tv_codes(codes)
  method <- if (excluded > 0) "sumi" else "ormi"
  vapply(seq_len(ncol(codes)), function(k)
    mutual_information(codes[, k, drop = FALSE], q, excluded, method)[1, 1], numeric(1))
}

residue_numbers <- function(row, start = 1) {
  if (!is.character(row)) .tv_stop("row: an aligned sequence is expected")
  cells <- if (length(row) == 1) strsplit(row, "", fixed = TRUE)[[1]] else row
  residue <- !(cells %in% c("-", ".", "~"))
  numbers <- cumsum(residue) - 1L + as.integer(start)
  ifelse(residue, numbers, -1L)
}

# The first residue number of a sequence named "ID/start-end", else NA.
start_of <- function(name) {
  found <- regmatches(name, regexec("/(-?[0-9]+)-(-?[0-9]+)$", name))
  vapply(found, function(f) if (length(f)) as.integer(f[2]) else NA_integer_, integer(1))
}

ranked_pairs <- function(scores, separation = 1, numbers = NULL) {
  n <- .tv_square(scores, "scores")
  # Row-major upper triangle: (1, 2), (1, 3), ..., (2, 3), ...
  i <- rep(seq_len(n), times = rev(seq_len(n)) - 1L)
  j <- unlist(lapply(seq_len(n), function(k) seq_len(n)[seq_len(n) > k]))
  values <- scores[cbind(i, j)]
  keep <- is.finite(values)
  if (!is.null(numbers)) {
    keep <- keep & numbers[i] >= 0 & numbers[j] >= 0 & abs(numbers[j] - numbers[i]) >= separation
  } else {
    keep <- keep & (j - i) >= separation
  }
  i <- i[keep]; j <- j[keep]; values <- values[keep]
  o <- order(-values, method = "radix")  # stable: equal scores keep row-major order
  cbind(i = i[o], j = j[o])
}

depth_counts <- function(length) {
  pmax(1L, as.integer(length) %/% c(10L, 5L, 2L, 1L))
}

precision_at <- function(pair_scores, contact, counts) {
  finite <- which(is.finite(pair_scores))
  o <- finite[order(-pair_scores[finite], method = "radix")]
  hits <- cumsum(as.integer(contact[o]))
  vapply(counts, function(k) {
    taken <- min(as.integer(k), length(o))
    if (taken) hits[taken] / taken else NaN
  }, numeric(1))
}

mapped_pairs <- function(columns, numbers, separation) {
  # columns: residue index (1-based) of each alignment column, NA unmapped.
  mapped <- which(!is.na(columns))
  number <- numbers[columns[mapped]]
  n <- length(mapped)
  a <- rep(seq_len(n), times = rev(seq_len(n)) - 1L)
  b <- unlist(lapply(seq_len(n), function(k) seq_len(n)[seq_len(n) > k]))
  far <- abs(number[b] - number[a]) >= separation
  cbind(i = mapped[a[far]], j = mapped[b[far]])
}

pairs_in_contact <- function(xyz, columns, pairs, cutoff) {
  d <- xyz[columns[pairs[, 1]], , drop = FALSE] - xyz[columns[pairs[, 2]], , drop = FALSE]
  sqrt(rowSums(d * d)) <= cutoff
}
