# Direct couplings of an alignment: sequence weights, the mean-field model's
# direct information, OMES and SCA. Each calls the companion's C entry
# point through a .Call shim (src/direct_coupling.c), the one the Python
# package calls, so the same codes give the same bits in both; a failure
# comes back as the library's kind (.tv_check).

# A code matrix with every code in [0, ncodes), as integers.
.tv_dca_codes <- function(codes, ncodes) {
  if (!is.matrix(codes)) .tv_stop("codes: a matrix of codes (sequences x columns) is expected")
  codes <- .tv_whole(codes, "codes")
  if (nrow(codes) < 1 || ncol(codes) < 1)
    .tv_stop("codes: at least one sequence and one column are needed")
  if (min(codes) < 0 || max(codes) >= ncodes)
    .tv_stop("codes: codes must lie in [0, ", ncodes, "), found ", min(codes), "..", max(codes))
  codes
}

.tv_dca_jobs <- function(jobs) {
  jobs <- .tv_count(jobs, "jobs", -1)
  if (jobs == 0) .tv_stop("jobs: a positive thread count or -1 (every core) is expected")
  jobs
}

.tv_dca_shares <- function(shares, q) {
  if (is.null(shares)) return(list(ncodes = q, shares = NULL))
  if (!is.matrix(shares) || !is.numeric(shares) || ncol(shares) != q)
    .tv_stop("shares: a k x ", q, " numeric matrix is expected")
  list(ncodes = q + nrow(shares), shares = .tv_double(shares))
}

sequence_weights <- function(codes, threshold = 0.8, q = 21, jobs = 1) {
  q <- .tv_count(q, "q", 1, 65535)
  codes <- .tv_dca_codes(codes, q)
  threshold <- .tv_real(threshold, "threshold")
  if (is.na(threshold) || threshold < 0 || threshold > 1)
    .tv_stop("threshold: must be in [0, 1], got ", threshold)
  .tv_check(.Call(C_tv_sequence_weights, codes, q, threshold, .tv_dca_jobs(jobs)))
}

mean_field_memory <- function(nrow, ncol, q = 21) {
  .tv_check(.Call(C_tv_mean_field_memory, as.double(nrow), as.double(ncol),
                      .tv_count(q, "q", 2, 1024)))
}

direct_information <- function(codes, q = 21, weights = NULL, threshold = 0.8,
                               pseudocount = 0.5, reference = q - 2, jobs = 1, lapack_jobs = 1,
                               memory_limit = 0) {
  q <- .tv_count(q, "q", 2, 1024)
  codes <- .tv_dca_codes(codes, q)
  if (is.null(weights)) {
    w <- sequence_weights(codes, threshold, q, jobs)
    weights <- w$weights
    meff <- w$meff
  } else {
    if (!is.numeric(weights) || length(weights) != nrow(codes))
      .tv_stop("weights: ", .tv_plural(nrow(codes), "weight"), " (one per sequence) expected, got ",
               length(weights))
    weights <- as.double(weights)
    if (anyNA(weights) || any(!is.finite(weights)) || any(weights < 0) || !(sum(weights) > 0))
      .tv_stop("weights: finite, non-negative and not all zero are expected")
    meff <- sum(weights)
  }
  pseudocount <- .tv_real(pseudocount, "pseudocount")
  if (is.na(pseudocount) || pseudocount <= 0 || pseudocount >= 1)
    .tv_stop("pseudocount: must be in (0, 1), got ", pseudocount)
  reference <- .tv_count(reference, "reference", 0, q - 1)
  lapack <- .tv_dca_jobs(lapack_jobs)
  memory_limit <- .tv_limit_bytes(memory_limit)
  scores <- .tv_check(.Call(C_tv_direct_information, codes, q, reference, weights,
                            pseudocount, .tv_dca_jobs(jobs), as.integer(lapack),
                            memory_limit))
  .tv_warn_low_meff(meff, nrow(codes))
  scores
}

omes <- function(codes, q = 21, shares = NULL, jobs = 1) {
  q <- .tv_count(q, "q", 1, 1024)
  s <- .tv_dca_shares(shares, q)
  codes <- .tv_dca_codes(codes, s$ncodes)
  .tv_check(.Call(C_tv_omes, codes, q, as.integer(s$ncodes), s$shares, .tv_dca_jobs(jobs)))
}

.tv_sca_background <- c(0.073, 0.025, 0.050, 0.061, 0.042, 0.072, 0.023, 0.053, 0.064, 0.089,
                        0.023, 0.043, 0.052, 0.040, 0.052, 0.073, 0.056, 0.063, 0.013, 0.033)

sca <- function(codes, q = 21, shares = NULL, background = .tv_sca_background, jobs = 1) {
  q <- .tv_count(q, "q", 1, 1024)
  s <- .tv_dca_shares(shares, q)
  codes <- .tv_dca_codes(codes, s$ncodes)
  if (!is.numeric(background) || length(background) > q)
    .tv_stop("background: at most ", q, " frequencies are expected")
  bg <- double(q)
  bg[seq_along(background)] <- background
  .tv_check(.Call(C_tv_sca, codes, q, as.integer(s$ncodes), s$shares, bg,
                  .tv_dca_jobs(jobs)))
}

protein_ambiguity <- function(sequences, codes) {
  codes <- .tv_whole(codes, "codes")
  if (!is.matrix(codes)) .tv_stop("codes: a matrix of codes is expected")
  sequences <- as.character(sequences)
  if (length(sequences) != nrow(codes) || any(nchar(sequences) != ncol(codes)))
    .tv_stop("sequences: ", .tv_plural(nrow(codes), "sequence"), " of ",
             .tv_plural(ncol(codes), "letter"), " expected, as the codes")
  letters <- do.call(rbind, strsplit(toupper(sequences), ""))
  stand_for <- list(X = 0:19, B = c(2, 11), Z = c(3, 13), J = c(7, 9))
  shares <- matrix(0, length(stand_for), 21)
  for (k in seq_along(stand_for)) {
    codes[letters == names(stand_for)[k]] <- 20L + k
    shares[k, stand_for[[k]] + 1] <- 1 / length(stand_for[[k]])
  }
  list(codes = codes, shares = shares)
}
