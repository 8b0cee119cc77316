# Every routine against the bits of its literal version (the table written
# by the repository's generator), on every kernel path.

known <- read_known_bits()

test_that("the four coupling scores give the literal bits", {
  for (item in c("coupling", "coupling_q23")) {
    k <- known[[item]]
    shape <- k$shape
    symbols <- matrix(k$symbols, shape[1], shape[2])
    for_each_isa({
      for (method in c("ormi", "sumi", "esmi", "demi")) {
        excluded <- if (method == "ormi") 0 else shape[4]
        for (log in c(FALSE, TRUE)) {
          expected <- k[[paste0(method, if (log) "_log")]]
          expect_bits(mutual_information(symbols, shape[3], excluded, method, log), expected)
          # Codes passed as doubles are the same codes.
          expect_bits(mutual_information(symbols + 0, shape[3], excluded, method, log), expected)
        }
      }
    })
  }
})

test_that("contact_network and hessian give the literal bits", {
  k <- known$network
  n <- length(k$coords) %/% 3L
  coords <- matrix(k$coords, n, 3)
  # The table's coordinates hold a NaN, which the library answers in its
  # stated way; contact_network() refuses it before the call, so the shim
  # is called directly here.
  expect_error(contact_network(coords, k$cutoff), "non-finite coordinate")
  for_each_isa({
    net <- .Call(C_tv_contact_network, coords, k$cutoff * k$cutoff)
    expect_identical(net$contacts, matrix(k$contacts, n, n))
    for (f in c("diff_x", "diff_y", "diff_z", "sq_dist")) expect_bits(net[[f]], k[[f]])
    expect_bits(hessian(net, matrix(k$springs, n, n)), k$hessian)
    expect_bits(hessian(net), k$hessian_unit)
    expect_identical(dim(hessian(net)), c(3L * n, 3L * n))
  })
})

test_that("pseudo_inverse gives the literal bits", {
  k <- known$invhess
  n <- length(k$modes)
  left <- matrix(k$left, n, n)
  for_each_isa({
    expect_bits(pseudo_inverse(left, k$eigenvalues, k$modes, k$skip), k$symmetric)
    expect_bits(pseudo_inverse(left, k$eigenvalues, k$modes, k$skip, right = matrix(k$right, n, n)),
                k$two_sided)
  })
})

test_that("bfactor_sums gives the literal bits", {
  k <- known$getbfacs
  for_each_isa(expect_bits(bfactor_sums(matrix(k$matrix, 7, 7)), k$sums))
})

test_that("pair_term gives the literal bits of every case", {
  k <- known$mij
  values <- matrix(k$values, 5, 5)
  factors <- matrix(k$factors, 5, 5)
  terms <- vapply(seq_along(k$row), function(i)
    pair_term(values, factors, k$row[i] + 1, k$col[i] + 1, k$weight[i], k$flag[i]), 0)
  expect_bits(terms, k$term)
})

test_that("coupling_matrix gives the literal bits", {
  k <- known$initm
  n <- 6
  got <- coupling_matrix(cbind(k$first, k$second) + 1, matrix(k$values, n, n),
                         matrix(k$factors, n, n), matrix(k$flags, n, n),
                         weight = k$weight_scale[1], scale = k$weight_scale[2],
                         out = matrix(k$prior, n, n))
  expect_bits(got, k$matrix)
})

test_that("interaction_matrix gives the literal bits", {
  k <- known$buildinteract
  within <- matrix(k$within, 4)
  between <- matrix(k$between, 4)
  prior <- matrix(k$prior, 7)
  for (layout in c("blocks_a", "blocks_b"))
    expect_bits(interaction_matrix(k$table_index + 1, within, between, k[[layout]], out = prior),
                k[[paste0(layout, "_matrix")]])
})

test_that("the AVX2 kernels are built and selected where the CPU has AVX2", {
  # Otherwise the tests above would run the baseline path twice and never
  # the AVX2 one.
  skip_if_not(R.version$arch == "x86_64", "not x86-64")
  cpu <- tryCatch(readLines("/proc/cpuinfo"), error = function(e) character(), warning = function(w) character())
  skip_if_not(any(grepl("\\bavx2\\b", cpu)), "this CPU has no AVX2")
  expect_identical(.Call(tolvanex:::C_tv_isa), "avx2")
})
