# The direct couplings give the Python package's bits (dca-bits.txt, written
# by python/tests/test_direct_coupling.py) on the same codes.

dca <- read_known_bits(test_path("dca-bits.txt"))$kinase
codes <- matrix(dca$codes, dca$shape[1], dca$shape[2])

test_that("sequence weights and Meff are the Python package's bits", {
  w <- sequence_weights(codes, 0.8)
  expect_bits(w$weights, dca$weights)
  expect_bits(w$meff, dca$meff)
  expect_bits(sequence_weights(codes, 0.8, jobs = 3)$weights, dca$weights)
})

test_that("DI, OMES and SCA are the Python package's bits for any thread count", {
  for (jobs in c(1, 4)) {
    expect_bits(direct_information(codes, jobs = jobs), dca$di)
    expect_bits(omes(codes, jobs = jobs), dca$omes)
    expect_bits(sca(codes, jobs = jobs), dca$sca)
  }
})

test_that("bad arguments and a model over the memory limit stop in one line", {
  expect_error(sequence_weights(codes, 1.5), "^threshold: must be in \\[0, 1\\]")
  expect_error(direct_information(codes, weights = 1), "^weights: 80 weights")
  expect_error(direct_information(codes, pseudocount = 1), "^pseudocount")
  expect_error(omes(codes + 30L), "^codes: codes must lie in \\[0, 21\\)")
  expect_error(direct_information(codes, memory_limit = "1e5B"),
               "^the mean-field model needs about [0-9.]+ MiB; the budget is 97.7 KiB \\(memory_limit\\)$")
})

test_that("the ambiguous letters share their counts", {
  a <- protein_ambiguity(c("AXB", "ACD"), matrix(c(0L, 0L, 20L, 1L, 20L, 2L), 2))
  expect_equal(a$codes[1, ], c(0L, 21L, 22L))
  expect_equal(a$shares[2, c(3, 12)], c(0.5, 0.5))
  expect_equal(sum(a$shares[1, ]), 1)
})
