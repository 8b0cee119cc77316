# plm_couplings gives the Python package's bits (plm-bits.txt, written by
# python/tests/test_pseudo_likelihood.py) on the same codes, for any thread
# count, and stops in one line on bad arguments.

plm <- read_known_bits(test_path("plm-bits.txt"))$kinase
codes <- matrix(plm$codes, plm$shape[1], plm$shape[2])

test_that("plm_couplings is the Python package's bits for any thread count", {
  for (threads in c(1, 3)) {
    fit <- plm_couplings(codes, threads = threads)
    expect_bits(fit$scores, plm$scores)
    expect_bits(fit$apc, plm$apc)
    expect_bits(fit$fields, plm$fields)
    expect_bits(fit$objective, plm$objective)
    expect_identical(fit$iterations, plm$iterations)
    expect_true(fit$converged)
  }
})

test_that("bad arguments and a fit over the memory limit stop in one line", {
  expect_error(plm_couplings(codes + 30L), "^codes: codes must lie in \\[0, 21\\)")
  expect_error(plm_couplings(codes[, 1, drop = FALSE]), "^codes: at least two columns")
  expect_error(plm_couplings(codes, q = 1), "^q: must be at least 2")
  expect_error(plm_couplings(codes, weights = 1), "^weights: 60 weights")
  expect_error(plm_couplings(codes, threads = 0), "^threads: a positive thread count")
  expect_error(plm_couplings(codes, tolerance = 0), "tolerance must be finite and > 0")
  expect_error(plm_couplings(codes, memory_limit = "1e5B"),
               paste("^the pseudo-likelihood fit of 16 columns, q = 21, needs about [0-9.]+ MiB;",
                     "the budget is 97.7 KiB \\(memory_limit\\)$"))
})
