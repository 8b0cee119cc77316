# The package against the library built by CMake, on random inputs, when
# TOLVANEX_LIBRARY names it (the repository's CTest run does): the package's
# own compilation of the sources must give the library's bits.

library_path <- Sys.getenv("TOLVANEX_LIBRARY")

test_that("the package gives the bits of libTolvanex", {
  skip_if_not(nzchar(library_path), "TOLVANEX_LIBRARY not set")
  dll <- dyn.load(library_path)
  on.exit(dyn.unload(library_path))
  routine <- function(name) getNativeSymbolInfo(name, dll)
  set.seed(7)

  symbols <- matrix(sample(0:20, 300 * 40, replace = TRUE, prob = c(rep(1, 20), 6)), 300, 40)
  for (method in c("ormi", "sumi", "esmi", "demi")) {
    g <- if (method == "ormi") 0L else 1L
    args <- c(list(routine(tolvanex:::.tv_methods[[method]]), symbols, 40L, 300L,
                   scores = double(1600)),
              if (method == "ormi") list(21L) else list(g, 21L), list(0L))
    for_each_isa(expect_bits(mutual_information(symbols, 21, g, method),
                             do.call(.C, args)$scores))
  }

  n <- 150L
  coords <- matrix(runif(3 * n, 0, 40), n, 3)
  net <- contact_network(coords, 9)
  lib <- .C(routine("contactDist"), contacts = integer(n * n), dx = double(n * n),
            dy = double(n * n), dz = double(n * n), sq = double(n * n), n, 81, coords[, 1],
            coords[, 2], coords[, 3])
  expect_identical(as.vector(net$contacts), lib$contacts)
  expect_bits(net$diff_x, lib$dx)
  expect_bits(net$diff_y, lib$dy)
  expect_bits(net$diff_z, lib$dz)
  expect_bits(net$sq_dist, lib$sq)
  springs <- matrix(runif(n * n), n, n)
  expect_bits(hessian(net, springs),
              .C(routine("buildHess"), n, lib$contacts, h = double(9 * n * n), springs, lib$dx,
                 lib$dy, lib$dz, lib$sq)$h)

  k <- 120L
  vectors <- matrix(rnorm(k * k), k)
  values <- runif(k, 0.1, 3)
  modes <- sample.int(k)
  for_each_isa(expect_bits(pseudo_inverse(vectors, values, modes, skip = 6),
                           .C(routine("invHess"), k, p = double(k * k), vectors, modes, values,
                              6L, vectors)$p))
  cm <- matrix(rnorm(k * k), k)
  for_each_isa(expect_bits(bfactor_sums(cm), .C(routine("getBfacs"), k, cm, s = double(k))$s))

  m <- 30L
  values <- matrix(rnorm(m * m), m)
  factors <- matrix(rnorm(m * m), m)
  flags <- matrix(sample(0:1, m * m, replace = TRUE), m)
  pairs <- cbind(sample.int(m, 50, TRUE), sample.int(m, 50, TRUE))
  expect_bits(coupling_matrix(pairs, values, factors, flags, 0.9, 1.7),
              .C(routine("initM"), pairs[, 1] - 1L, pairs[, 2] - 1L, m, 50L, flags, values,
                 factors, 0.9, 1.7, o = double(m * m))$o)
  ti <- sample.int(5, m, TRUE)
  within <- matrix(rnorm(25), 5)
  between <- matrix(rnorm(25), 5)
  blocks <- c(4L, 7L, 0L, 10L, -3L, 6L)
  expect_bits(interaction_matrix(ti, within, between, blocks),
              .C(routine("buildInteract"), ti - 1L, m, within, between, 5L, blocks, 6L,
                 o = double(m * m))$o)
})
