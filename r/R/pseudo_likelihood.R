# Direct couplings from the pseudo-likelihood Potts model (plmDCA): the
# companion's fit through a .Call shim (src/pseudo_likelihood.c), the entry
# point the Python package calls, so the same codes and options give the
# same bits in both (fit = "asymmetric": each column's conditional fitted on
# its own, for alignments whose symmetric fit does not fit in memory); then
# the average-product correction.

plm_couplings <- function(codes, q = 21, weights = NULL, threshold = 0.8, lambda_h = 0.01,
                          lambda_j = NULL, tolerance = 1e-3, max_iterations = 500,
                          threads = 1, gap = q - 1, history = 3, memory_limit = NULL,
                          fit = c("symmetric", "asymmetric")) {
  fit <- match.arg(fit)
  q <- .tv_count(q, "q", 2, 64)
  codes <- .tv_dca_codes(codes, q)
  if (ncol(codes) < 2) .tv_stop("codes: at least two columns are needed, got ", ncol(codes))
  threads <- .tv_count(threads, "threads", -1)
  if (threads == 0) .tv_stop("threads: a positive thread count or -1 (every core) is expected")
  if (is.null(weights)) {
    w <- sequence_weights(codes, threshold, q, threads)
    weights <- w$weights
    meff <- w$meff
  } else {
    if (!is.numeric(weights) || length(weights) != nrow(codes))
      .tv_stop("weights: ", nrow(codes), " weights (one per sequence) are expected, got ",
               length(weights))
    weights <- as.double(weights)
    if (anyNA(weights) || any(!is.finite(weights)) || any(weights < 0) || !(sum(weights) > 0))
      .tv_stop("weights: finite, non-negative and not all zero are expected")
    meff <- sum(weights)
  }
  lambda_h <- .tv_real(lambda_h, "lambda_h")
  # The asymmetric fit penalises each direction of a block on its own: half
  # the symmetric penalty, so that the two objectives agree on symmetric J.
  scale <- if (fit == "asymmetric") 0.005 else 0.01
  lambda_j <- if (is.null(lambda_j)) scale * (q - 1) * (ncol(codes) - 1) else .tv_real(lambda_j, "lambda_j")
  gap <- if (is.null(gap)) -1L else .tv_count(gap, "gap", 0, q - 1)
  # NULL: the library's budget rule (TOLVANEX_MEMORY_LIMIT, else what this
  # machine has available), which the shim passes on as NA.
  limit <- if (is.null(memory_limit)) NA_real_ else .tv_limit_bytes(memory_limit)
  shim <- if (fit == "asymmetric") C_tv_plm_fit_asymmetric else C_tv_plm_fit
  fit <- .Call(shim, codes, q, weights, lambda_h, lambda_j,
               .tv_real(tolerance, "tolerance"),
               .tv_count(max_iterations, "max_iterations", 0),
               .tv_count(history, "history", 1, 64), gap, threads, limit)
  fit <- .tv_check(fit)
  .tv_warn_low_meff(meff, nrow(codes))
  list(scores = fit$scores, apc = average_product_correction(fit$scores),
       objective = fit$objective, iterations = fit$iterations,
       gradient_norm = fit$gradient_norm, converged = fit$converged,
       fields = t(fit$fields), weights = weights, meff = meff, lambda_h = lambda_h,
       lambda_j = lambda_j)
}
