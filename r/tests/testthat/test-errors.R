# Mistakes visible before a call are R errors naming the argument; the
# library's NaN signal of scratch memory it could not obtain is one too.

set.seed(11)
symbols <- matrix(sample(0:5, 60, replace = TRUE), 12, 5)
coords <- matrix(rnorm(30), 10, 3)
net <- contact_network(coords, 2)
m4 <- matrix(1, 4, 4)

test_that("bad arguments stop with the argument's name", {
  cases <- list(
    list(quote(mutual_information(symbols, 5)), "symbols: codes must lie in \\[0, q\\) = \\[0, 5\\), found 5"),
    list(quote(mutual_information(symbols - 1, 6)), "symbols: codes must lie in .* found -1"),
    list(quote(mutual_information(replace(symbols, 3, NA), 6)), "symbols: codes must not be NA"),
    list(quote(mutual_information(symbols, 5, 1, "demi")), "symbols: codes must lie in .* found 5"),
    list(quote(mutual_information(symbols + 0.5, 7)), "symbols: whole numbers are expected"),
    list(quote(mutual_information(as.vector(symbols), 6)), "symbols: a matrix of integer codes"),
    list(quote(mutual_information(symbols, 6, 7, "sumi")), "excluded: must be at most 6"),
    list(quote(mutual_information(symbols, 6, -1, "sumi")), "excluded: must be at least 0"),
    list(quote(mutual_information(symbols, 6, 1)), "excluded: 'ormi' scores over all q codes"),
    list(quote(mutual_information(symbols, 0)), "q: must be at least 1"),
    list(quote(mutual_information(symbols, 6, log = NA)), "log: TRUE or FALSE"),
    list(quote(mutual_information(symbols, 6, method = "xy")), "'arg' should be one of"),
    list(quote(contact_network(coords[, 1:2], 2)), "coords: an N x 3 numeric matrix"),
    list(quote(contact_network(coords, -1)), "cutoff: a non-negative distance"),
    list(quote(contact_network(coords, c(1, 2))), "cutoff: one number"),
    list(quote(hessian(list(contacts = net$contacts))), "network: the list contact_network"),
    list(quote(hessian(replace(net, "sq_dist", list(m4)))), "network\\$sq_dist: a 10 x 10 matrix"),
    list(quote(hessian(net, m4)), "springs: a 10 x 10 matrix is expected, got 4 x 4"),
    list(quote(hessian(net, c(1, 2))), "springs: one spring constant or an N x N matrix"),
    list(quote(pseudo_inverse(m4, 1:3)), "eigenvalues: 4 values expected"),
    list(quote(pseudo_inverse(m4, 1:4, modes = c(0, 2:4), skip = 0)), "modes: mode numbers must lie in 1..4"),
    list(quote(pseudo_inverse(m4, 1:4, modes = 1:4, skip = -1)), "skip: must be at least 0"),
    list(quote(pseudo_inverse(m4, 1:4, right = diag(3))), "right: a 4 x 4 matrix"),
    list(quote(bfactor_sums(matrix(1, 2, 3))), "matrix: a square matrix is expected, got 2 x 3"),
    list(quote(pair_term(m4, m4, 5, 1)), "row: must be at most 4"),
    list(quote(pair_term(m4, diag(2), 1, 1)), "factors: a 4 x 4 matrix"),
    list(quote(coupling_matrix(rbind(c(0, 1)), m4, m4)), "pairs: indices must lie in 1..4"),
    list(quote(coupling_matrix(1:3, m4, m4)), "pairs: a P x 2 matrix"),
    list(quote(coupling_matrix(rbind(c(1, 2)), m4, m4, out = diag(2))), "out: a 4 x 4 matrix"),
    list(quote(interaction_matrix(c(1, 2, 5), m4, m4, 3)), "table_index: entries must lie in 1..4"),
    list(quote(interaction_matrix(c(1, 2, 3), m4, m4[1:3, ], 3)), "between: 4 rows expected"),
    list(quote(interaction_matrix(c(1, 2, 4), m4, m4[, 1:3], 3)), "within, between: at least 4 columns"),
    list(quote(interaction_matrix(1:3, m4, m4, c(2, 3))), "block_lengths: block 2 covers positions 3..5, outside 1..3"),
    list(quote(interaction_matrix(1:3, m4, m4, c(-1, 2))), "block_lengths: block 2 covers positions 0..1"),
    list(quote(encode_alignment(c("ACD", "AC"))), "x: aligned sequences of one length .* sequence 2 has 2"),
    list(quote(encode_alignment(1:3)), "x: a character vector"),
    list(quote(anm_fluctuations(coords[1:2, ])), "x: at least 3 nodes"),
    list(quote(anm_fluctuations(list())), "x: an N x 3 matrix of coordinates or a bio3d 'pdb'"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
})

test_that("pseudo_inverse tells the routine's bad-input signal from a NaN result", {
  v <- diag(4)
  # A used mode number outside 1..4 or NA: the routine marks the output NaN,
  # the error names the position.
  expect_error(pseudo_inverse(v, 1:4, modes = c(1, 2, 5, 4), skip = 0),
               "modes: mode numbers must lie in 1..4; position 3 holds 5")
  expect_error(pseudo_inverse(v, 1:4, modes = c(1, 2, 3, -2), skip = 2),
               "modes: mode numbers must lie in 1..4; position 4 holds -2")
  # Positions up to `skip` are never read, whatever they hold.
  expect_bits(pseudo_inverse(v, 1:4, modes = c(0, 9, 3, 4), skip = 2),
              pseudo_inverse(v, 1:4, modes = 1:4, skip = 2))
  # Zero eigenvalues over zero vectors: NaN everywhere, as the routine's
  # signal looks, yet a valid call's result and no error.
  expect_true(all(is.nan(pseudo_inverse(matrix(0, 4, 4), rep(0, 4), skip = 0))))
  # skip >= n adds nothing: the output starts zeroed.
  expect_bits(pseudo_inverse(v, 1:4, modes = rep(0, 4), skip = 4), matrix(0, 4, 4))
})

test_that("the pseudo-inverse shim rejects what the routine would read out of bounds", {
  call <- function(...) .Call(tolvanex:::C_tv_pseudo_inverse, ...)
  v <- diag(4)
  cases <- list(
    list(quote(call(v[, 1:3], 1:4 + 0, 1:4, 0L, v)), "vectors: a square double matrix"),
    list(quote(call(v, 1:4 + 0, 1:4, 0L, diag(3))), "right: a double 4 x 4 matrix"),
    list(quote(call(v, 1:4, 1:4, 0L, v)), "eigenvalues: 4 doubles"),
    list(quote(call(v, 1:4 + 0, 1:3, 0L, v)), "modes: 4 integers"),
    list(quote(call(v, 1:4 + 0, 1:4 + 0, 0L, v)), "modes: 4 integers"),
    list(quote(call(v, 1:4 + 0, 1:4, 0, v)), "skip: one integer"),
    list(quote(call(v, 1:4 + 0, 1:4, NA_integer_, v)), "skip: one integer"),
    list(quote(call(v, 1:4 + 0, 1:4, -1L, v)), "skip: must be at least 0, got -1"),
    list(quote(call(v, 1:4 + 0, c(1:3, NA), 0L, v)), "modes: .* position 4 is NA"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse1(case[[1]]))
})

test_that("blocks that write nothing need no valid table index", {
  expect_identical(interaction_matrix(c(9, 9), m4, m4, c(0, -3)), matrix(0, 2, 2))
})

test_that("scratch memory that cannot be obtained is an error saying how much", {
  # Under AddressSanitizer's allocator a refused allocation aborts instead of
  # returning NULL; the library's own tests cover that path there.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "ASan runtime preloaded")
  codes <- matrix(0L, 10, 3)
  # 64 q^2 bytes of count tables for q = 2^20: 2^46 bytes, refused at once.
  took <- system.time(
    expect_error(mutual_information(codes, q = 2^20), paste0(
      "symbols: about 64.0 TiB of scratch memory for 10 rows x 3 columns ",
      "and q = 1048576 could not be obtained")))
  expect_lt(took[["elapsed"]], 5)
  for (method in c("sumi", "esmi", "demi"))
    expect_error(mutual_information(codes, q = 2^20, excluded = 1, method = method),
                 "TiB of scratch memory .* could not be obtained")
  # ... and the next call works.
  expect_equal(mutual_information(codes, q = 2)[1, 1], 0)
})

test_that("fewer than two rows are refused, not scored (the library's NaN or zeros)", {
  for (rows in 0:1)
    expect_error(mutual_information(matrix(0L, rows, 3), q = 2), "at least 2 are needed")
  expect_identical(dim(mutual_information(matrix(0L, 5, 0), q = 2)), c(0L, 0L))
})

test_that("one thing is counted in the singular, more in the plural", {
  s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex", mustWork = TRUE))
  gnm <- elastic_network(s, "gnm")
  cases <- list(
    list(quote(pseudo_inverse(diag(1), numeric(0))), "eigenvalues: 1 value expected$"),
    list(quote(pseudo_inverse(diag(2), 1)), "eigenvalues: 2 values expected$"),
    list(quote(interaction_matrix(c(1L, 1L), matrix(1, 1, 1), matrix(1, 2, 1), 2L)),
         "between: 1 row expected \\(as within\\)"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_output(print(gnm), "550 contacts, 1 zero mode\n")
  expect_output(print(elastic_network(s)), "1416 contacts, 6 zero modes\n")
  expect_identical(tolvanex:::.tv_enm_title(elastic_network(s, "gnm", n_modes = 1)),
                   "1ubq: GNM, unit springs within 10 \u00c5, the 1 lowest non-zero mode")
})

# The library's failures carry a class of their own, so a caller can catch
# one kind and let the rest through.
caught <- function(code) tryCatch(code, error = function(e) e)

test_that("a network that is not rigid is a tolvanex_not_rigid condition on both solvers", {
  # 71 C-alpha atoms laid out as a nearly straight rod: at 18.294 A some
  # nodes are held by nearly collinear springs only.
  rod <- read_structure(test_path("rod71.pdb"))
  for (solver in c("dense", "sparse")) {
    e <- caught(elastic_network(rod, cutoff = 18.294, solver = solver))
    expect_identical(class(e), c("tolvanex_not_rigid", "tolvanex_error", "error", "condition"),
                     info = solver)
    expect_match(conditionMessage(e), "zero modes where the ANM has 6: the network at 18.294 A")
    expect_null(conditionCall(e))
    expect_gt(e$zero_modes, 6L)
    expect_identical(e$expected, 6L)
    expect_true(length(e$loose) > 0 && all(e$loose %in% seq_len(71)))
    # Caught by name; any other handler is not reached.
    expect_identical(tryCatch(elastic_network(rod, cutoff = 18.294, solver = solver),
                              tolvanex_too_large = function(e) "too large",
                              tolvanex_not_rigid = function(e) "not rigid"), "not rigid")
  }
  # Pieces far apart: the gap between them comes with the condition.
  apart <- rbind(diag(3) * 3.8, diag(3) * 3.8 + 100)
  e <- caught(elastic_network(apart, "gnm", 6))
  expect_s3_class(e, "tolvanex_not_rigid")
  expect_identical(e$loose, 4:6)
  expect_gt(e$gap, 100)
})

test_that("a job over the memory budget is a tolvanex_too_large condition with its estimate", {
  s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex", mustWork = TRUE))
  e <- caught(elastic_network(s, memory_limit = "64K", solver = "dense"))
  expect_identical(class(e), c("tolvanex_too_large", "tolvanex_error", "error", "condition"))
  expect_identical(e$budget, 65536)
  expect_gt(e$need, e$budget)
  expect_match(conditionMessage(e), "^the dense ANM of 76 nodes .*needs about")
  # Refused by the library itself (its status), on the sparse path and for
  # a coupling model.
  expect_s3_class(caught(elastic_network(s, memory_limit = "64K", solver = "sparse")),
                  "tolvanex_too_large")
  expect_s3_class(caught(direct_information(matrix(0:20, 3, 7), memory_limit = "1e3B")),
                  "tolvanex_too_large")
  # A mistake in the arguments stays a plain error naming the argument.
  e <- caught(elastic_network(s, cutoff = -1))
  expect_false(inherits(e, "tolvanex_error"))
  expect_match(conditionMessage(e), "^cutoff: ")
})
