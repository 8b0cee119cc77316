# Each function against what it computes, re-derived in plain R.

entropy <- function(counts) {
  p <- counts[counts > 0] / sum(counts)
  -sum(p * log2(p))
}

set.seed(20261222)
q <- 6L
g <- 1L
symbols <- matrix(sample.int(q, 90 * 7, replace = TRUE, prob = c(rep(0.16, 5), 0.2)) - 1L, 90, 7)
colnames(symbols) <- paste0("c", 1:7)

test_that("the coupling scores are the mutual informations they name", {
  ormi <- mutual_information(symbols, q)
  sumi <- mutual_information(symbols, q, g, "sumi")
  x <- symbols[, 2]
  y <- symbols[, 5]
  keep <- x < q - g & y < q - g
  joint <- table(x[keep], y[keep])
  expect_equal(sumi[2, 5], entropy(rowSums(joint)) + entropy(colSums(joint)) - entropy(joint),
               tolerance = 1e-12)
  expect_equal(ormi[2, 5], entropy(table(x)) + entropy(table(y)) - entropy(table(x, y)),
               tolerance = 1e-12)
  expect_equal(ormi[3, 3], entropy(table(symbols[, 3])), tolerance = 1e-12)
  expect_bits(sumi, t(sumi))
  expect_identical(dimnames(sumi), list(colnames(symbols), colnames(symbols)))
  expect_bits(mutual_information(symbols, q, g, "esmi", log = TRUE),
              log(mutual_information(symbols, q, g, "esmi")))
})

n <- 20L
coords <- matrix(rnorm(3 * n, sd = 5), n, 3)

test_that("contact_network holds the differences, squared distances and contacts", {
  net <- contact_network(coords, 8)
  d2 <- as.matrix(dist(coords))^2
  expect_equal(net$sq_dist, d2, tolerance = 1e-12, ignore_attr = TRUE)
  expect_identical(net$contacts == 1, d2 <= 64 & row(d2) != col(d2), ignore_attr = TRUE)
  # Both triangles hold x[p] - x[q] of the pair p < q.
  dx <- outer(coords[, 1], coords[, 1], "-")
  dx[lower.tri(dx)] <- t(dx)[lower.tri(dx)]
  expect_identical(net$diff_x, dx)
  # Integer coordinates are the same coordinates.
  expect_identical(contact_network(round(coords) + 0L, 8), contact_network(round(coords), 8))
})

test_that("hessian is the spring network's", {
  net <- contact_network(coords, 8)
  springs <- matrix(runif(n * n, 0.5, 2), n, n)
  h <- hessian(net, springs)
  ref <- matrix(0, 3 * n, 3 * n)
  for (r in 1:n) for (c in 1:n) if (net$contacts[r, c] == 1) {
    u <- coords[r, ] - coords[c, ]
    block <- -springs[r, c] * outer(u, u) / sum(u * u)
    ref[3 * r - 2:0, 3 * c - 2:0] <- block
    ref[3 * r - 2:0, 3 * r - 2:0] <- ref[3 * r - 2:0, 3 * r - 2:0] - block
  }
  expect_equal(h, ref, tolerance = 1e-12)
  expect_bits(hessian(net, 2.5), hessian(net, matrix(2.5, n, n)))
})

test_that("pseudo_inverse inverts on the non-zero modes", {
  k <- 8L
  b <- matrix(rnorm(k * 6), k, 6)
  a <- b %*% t(b)                       # rank 6: two zero modes
  e <- eigen(a, symmetric = TRUE)
  up <- rev(seq_len(k))
  p <- pseudo_inverse(e$vectors, e$values[up], modes = up, skip = 2)
  ref <- e$vectors[, 1:6] %*% diag(1 / e$values[1:6]) %*% t(e$vectors[, 1:6])
  expect_equal(p, ref, tolerance = 1e-9)
  expect_bits(p, t(p))
})

test_that("bfactor_sums is its closed form", {
  cm <- matrix(rnorm(100), 10, 10)
  closed <- sum(cm) - rowSums(cm) - colSums(cm) + diag(cm) - 18 * (rowSums(cm) - diag(cm))
  expect_equal(bfactor_sums(cm), closed, tolerance = 1e-10)
  expect_bits(bfactor_sums(matrix(c(1, 10, 100, 1000), 2)), c(800, -19))
})

test_that("coupling_matrix is built from the pair terms", {
  m <- 6L
  values <- matrix(rnorm(m * m), m, m)
  factors <- matrix(rnorm(m * m), m, m)
  flags <- matrix(sample(0:2, m * m, replace = TRUE), m, m)
  pairs <- rbind(c(1, 1), c(2, 3), c(3, 2), c(5, 1), c(4, 4), c(6, 5))
  prior <- matrix(rnorm(m * m), m, m)
  cmat <- coupling_matrix(pairs, values, factors, flags, weight = 1.3, scale = 0.7, out = prior)
  P <- function(x, y) pair_term(values, factors, x, y, 1.3, flags[x, y])
  expect_bits(cmat[5, 1], 0.7 * (-P(5, 1) - P(1, 5)))
  expect_bits(cmat[1, 5], cmat[5, 1])
  total <- 0
  for (j in 1:m) total <- total + (P(4, j) + P(j, 4))
  expect_bits(cmat[4, 4], 0.7 * total)
  total <- -10 / 0.7
  for (j in 1:m) total <- total + (P(1, j) + P(j, 1))
  expect_bits(cmat[1, 1], 0.7 * total)
  expect_bits(cmat[c(6, 2), c(6, 2)], prior[c(6, 2), c(6, 2)])   # unlisted entries kept
  expect_bits(pair_term(values, factors, 3, 4, 2, 1), values[3, 4] * 2)
  expect_bits(pair_term(values, factors, 3, 4, 2, 0), 0)
  expect_bits(pair_term(values, factors, 4, 3, 2, 1), 0)
  expect_bits(pair_term(values, factors, 2, 2), (values[2, 2] * factors[2, 2]) * 0.5)
})

test_that("interaction_matrix copies from its tables", {
  ti <- c(1, 3, 2, 2, 4, 1, 3)
  within <- matrix(rnorm(16), 4)
  between <- matrix(rnorm(16), 4)
  prior <- matrix(rnorm(49), 7)
  im <- interaction_matrix(ti, within, between, c(2, 0, 3), out = prior)
  block <- c(1, 1, 2, 2, 2, NA, NA)
  ref <- prior
  for (cc in 1:5) for (r in 1:7)
    ref[r, cc] <- if (!is.na(block[r]) && block[r] == block[cc]) within[ti[r], ti[cc]] else
      between[ti[r], ti[cc]]
  expect_bits(im, ref)
})
