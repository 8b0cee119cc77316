# Coevolution analysis on score matrices and codes: filters, corrections,
# normalisations, column entropy, residue numbering and contact precision.
# Every number comes from the companion library (tvm_coev_*, through the
# shims of src/coevolution_shims.c), the entries the Python package's
# tolvanex.analysis calls too: both hosts give the same bits by
# construction. R checks its own arguments and shapes the results.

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

# The codes as the library reads them: an integer matrix (NA refused).
.tv_int_codes <- function(codes) {
  if (anyNA(codes)) .tv_stop("codes: NA is not a code")
  if (!is.integer(codes)) storage.mode(codes) <- "integer"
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
  .tv_check(.Call(C_tv_coev_gap_filter, .tv_int_codes(codes), m, max_fraction))
}

occupancy_filter <- function(codes, min_fraction, residues = NULL) {
  codes <- .tv_codes(codes)
  min_fraction <- .tv_fraction(min_fraction, "min_fraction")
  m <- .tv_residues(codes, residues)
  .tv_check(.Call(C_tv_coev_occupancy_filter, .tv_int_codes(codes), m, min_fraction))
}

identity_filter <- function(codes, threshold, residues = NULL) {
  codes <- .tv_codes(codes)
  threshold <- .tv_fraction(threshold, "threshold")
  # Greedy in row order; identity over the columns where both hold a
  # residue, compared in integers against the threshold in millionths.
  .tv_check(.Call(C_tv_coev_identity_filter, .tv_int_codes(codes), .tv_residues(codes, residues),
                  threshold))
}

# The warning of every ranking whose Meff (computed, or the sum of the
# weights it was given) is below the library's low-Meff line, in the command
# line's words: the pairs of so few independent sequences rank their shared
# history, not couplings.
.tv_warn_low_meff <- function(meff, nrow) {
  if (.Call(C_tv_coev_meff_is_low, as.double(meff)))
    warning(sprintf(paste("the effective number of sequences is %.2f (of %d), below %g: the",
                          "sequences are too alike for the ranked pairs to mean much"),
                    meff, as.integer(nrow), .Call(C_tv_coev_low_meff)), call. = FALSE)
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

# The scores as the library reads them: a square double matrix of order 2
# or more.
.tv_scores <- function(scores, least = 2) {
  n <- .tv_square(scores, "scores")
  if (n < least) .tv_stop("scores: a matrix of order ", least, " or more is expected")
  .tv_double(scores)
}

# The library's APC (kind 0) or ASC (1): column sums one row at a time in
# ascending order, their total in ascending order, then one operation per
# element (the order include/tolvanex_models.h states).
.tv_correct <- function(scores, kind) {
  s <- .tv_scores(scores)
  out <- .tv_check(.Call(C_tv_coev_correct, s, kind))
  dimnames(out) <- dimnames(scores)
  out
}

average_product_correction <- function(scores) .tv_correct(scores, 0L)

average_sum_correction <- function(scores) .tv_correct(scores, 1L)

normalise <- function(scores, how = c("joint", "min", "max"), entropy = NULL) {
  how <- match.arg(how)
  n <- .tv_square(scores, "scores")
  scores <- .tv_double(scores)
  h <- if (is.null(entropy)) NULL else as.double(entropy)
  if (!is.null(h) && length(h) != n)
    .tv_stop("entropy: ", .tv_plural(n, "value"), " expected, got ", length(h))
  out <- .tv_check(.Call(C_tv_coev_normalise, scores, match(how, c("joint", "min", "max")) - 1L,
                         h))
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
  s <- .tv_scores(scores, 0)
  if (!is.null(numbers)) {
    if (length(numbers) != nrow(s))
      .tv_stop("numbers: ", .tv_plural(nrow(s), "value"), " expected, got ", length(numbers))
    numbers <- as.double(numbers)
  }
  # The upper triangle, best first, equal scores in row-major order.
  pairs <- .tv_check(.Call(C_tv_coev_rank_pairs, s, max(0, as.double(separation)), numbers))
  colnames(pairs) <- c("i", "j")
  pairs
}

depth_counts <- function(length) {
  .tv_check(.Call(C_tv_coev_depth_counts, as.double(length)))
}

precision_at <- function(pair_scores, contact, counts) {
  if (length(contact) != length(pair_scores))
    .tv_stop("contact: ", .tv_plural(length(pair_scores), "value"), " expected, got ",
             length(contact))
  .tv_check(.Call(C_tv_coev_precision, as.double(pair_scores), as.logical(contact),
                  as.double(counts)))
}

mapped_pairs <- function(columns, numbers, separation) {
  # columns: residue index (1-based) of each alignment column, NA unmapped.
  mapped <- which(!is.na(columns))
  number <- numbers[columns[mapped]]
  pairs <- .tv_check(.Call(C_tv_coev_mapped_pairs, as.double(mapped), as.double(number),
                           as.double(separation)))
  colnames(pairs) <- c("i", "j")
  pairs
}

pairs_in_contact <- function(xyz, columns, pairs, cutoff) {
  if (!is.matrix(xyz) || ncol(xyz) != 3) .tv_stop("xyz: a matrix of 3 columns is expected")
  found <- .tv_check(.Call(C_tv_coev_pair_distances, .tv_double(xyz),
                           as.double(columns[pairs[, 1]]), as.double(columns[pairs[, 2]]),
                           as.double(cutoff)))
  found$contact
}
