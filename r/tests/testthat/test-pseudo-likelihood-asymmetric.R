# plm_couplings(fit = "asymmetric") gives the Python package's bits
# (plm-asymmetric-bits.txt, written by python/tests/test_plm_asymmetric.py)
# on the codes of plm-bits.txt, for any thread count.

codes_of <- read_known_bits(test_path("plm-bits.txt"))$kinase
codes <- matrix(codes_of$codes, codes_of$shape[1], codes_of$shape[2])
asym <- read_known_bits(test_path("plm-asymmetric-bits.txt"))$kinase

test_that("the asymmetric fit is the Python package's bits for any thread count", {
  for (threads in c(1, 3)) {
    fit <- plm_couplings(codes, threads = threads, fit = "asymmetric")
    expect_bits(fit$scores, asym$scores)
    expect_bits(fit$apc, asym$apc)
    expect_bits(fit$fields, asym$fields)
    expect_bits(fit$objective, asym$objective)
    expect_identical(fit$iterations, asym$iterations)
    expect_true(fit$converged)
    expect_identical(fit$lambda_j, 0.005 * 20 * 15)
  }
})

test_that("an unknown fit and an asymmetric fit over the limit stop in one line", {
  expect_error(plm_couplings(codes, fit = "both"), "'arg' should be one of")
  expect_error(plm_couplings(codes, fit = "asymmetric", memory_limit = "1e4B"),
               paste("^the asymmetric pseudo-likelihood fit of 16 columns, q = 21, needs about",
                     "[0-9.]+ (KiB|MiB); the budget is 9.8 KiB \\(memory_limit\\)$"))
})
