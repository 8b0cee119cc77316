# Mutual information of every pair of columns: the four coupling routines,
# called through .C (they read the codes and write the n x n scores by
# reference), and the errors told after the fact from their NaN signal.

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
                               method = c("ormi", "sumi", "esmi", "demi"), log = FALSE,
                               alphabet = "protein") {
  method <- match.arg(method)
  # An alignment is ranked (aligned sequences, or codes that carry their
  # alphabet): warned when its sequences are too alike, where Meff is cheap.
  ranked <- .tv_is_alignment(symbols) || !is.null(attr(symbols, "q"))
  # Aligned sequences (a character vector or matrix, a bio3d alignment) are
  # encoded first; q and g then default to the alphabet's (alignment.R).
  if (.tv_is_alignment(symbols)) {
    symbols <- encode_alignment(symbols, alphabet)
    if (missing(q)) q <- attr(symbols, "q")
    if (missing(excluded) && method != "ormi") excluded <- attr(symbols, "excluded")
  }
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
  # One sequence varies nowhere: its scores would all be 0 by construction.
  # The Python package and the command line refuse it too.
  if (rows < 2)
    .tv_stop("symbols: ", .tv_plural(rows, "sequence"), " (rows), at least 2 are needed")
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
    .tv_stop("symbols: about ", .tv_format_size(.tv_coupling_scratch(q, rows, n)),
             " of scratch memory for ", rows, " rows x ", n, " columns and q = ", q,
             " could not be obtained")
  }
  dim(scores) <- c(n, n)
  dimnames(scores) <- list(colnames(symbols), colnames(symbols))
  if (ranked && as.double(rows)^2 * n <= .tv_meff_pair_columns)
    .tv_warn_low_meff(sequence_weights(symbols, 0.8, q)$meff, rows)
  scores
}
