# The structural chain and the alignment encoder, against bio3d where it is
# installed.

extdata <- function(file) system.file("extdata", file, package = "tolvanex", mustWork = TRUE)

calpha <- function() {
  pdb <- readLines(extdata("1ubq.pdb"))
  ca <- pdb[startsWith(pdb, "ATOM") & substr(pdb, 13, 16) == " CA "]
  list(xyz = cbind(as.numeric(substr(ca, 31, 38)), as.numeric(substr(ca, 39, 46)),
                   as.numeric(substr(ca, 47, 54))),
       b = as.numeric(substr(ca, 61, 66)))
}

test_that("anm_fluctuations is the chain of the four functions", {
  ca <- calpha()
  n <- nrow(ca$xyz)
  f <- anm_fluctuations(ca$xyz)
  e <- eigen(hessian(contact_network(ca$xyz, 15)), symmetric = TRUE)
  up <- rev(seq_len(3 * n))
  d <- diag(pseudo_inverse(e$vectors, e$values[up], up, skip = 6))
  expect_bits(f, d[seq(1, 3 * n, 3)] + d[seq(2, 3 * n, 3)] + d[seq(3, 3 * n, 3)])
  # The value the library's own structure test and the examples give.
  expect_equal(round(cor(f, ca$b), 3), 0.571)
  expect_false(isTRUE(all.equal(anm_fluctuations(ca$xyz, cutoff = 10), f)))
})

test_that("anm_fluctuations equals bio3d's anisotropic network model", {
  skip_if_not_installed("bio3d")
  pdb <- bio3d::read.pdb(extdata("1ubq.pdb"))
  f <- anm_fluctuations(pdb)
  expect_bits(f, anm_fluctuations(calpha()$xyz))
  nm <- suppressMessages(capture.output(
    m <- bio3d::nma(pdb, ff = "anm", cutoff = 15, mass = FALSE, temp = NULL)))
  # nma() rounds the eigenvalues to 6 decimals before it forms the
  # fluctuations: with the smallest non-zero one at 0.0388 that moves them
  # by up to 1.3e-5 relative.
  expect_lt(max(abs(f - m$fluctuations) / m$fluctuations), 2e-5)
  # With bio3d's own modes and their eigenvalues unrounded (from bio3d's
  # Hessian), the two agree to rounding.
  sel <- bio3d::atom.select(pdb, "calpha", verbose = FALSE)
  h <- bio3d::build.hessian(pdb$xyz[1, sel$xyz], pfc.fun = bio3d::load.enmff("anm"))
  modes <- 7:ncol(m$U)
  u <- m$U[, modes]
  lambda <- colSums(u * (h %*% u))
  per_mode <- sweep(u^2, 2, lambda, "/")
  exact <- colSums(matrix(rowSums(per_mode), nrow = 3))
  expect_lt(max(abs(f - exact) / exact), 1e-9)
})

test_that("encode_alignment codes the 20 amino acids as 0..19 and all else as 20", {
  # Lower case reads as upper case, as in the Python package and the CLI.
  codes <- encode_alignment(c(a = "ACDEFGHIKLMNPQRSTVWY", b = "-Xacdefghiklmnpqrs.*"))
  expect_identical(unname(codes[1, ]), 0:19)
  expect_identical(unname(codes[2, ]), c(20L, 20L, 0:15, 20L, 20L))
  expect_identical(rownames(codes), c("a", "b"))
  cells <- rbind(c("A", "-", "Y"), c("w", NA, "W"))
  expect_identical(encode_alignment(cells)[, ], rbind(c(0L, 20L, 19L), c(18L, 20L, 18L)))
  expect_error(encode_alignment(character()), "x: no sequences to encode")
})

test_that("the shipped alignment encodes to what the coupling routines read", {
  fasta <- readLines(extdata("Pkinase_uniprot20k_hits.fasta"))
  header <- startsWith(fasta, ">")
  sequences <- tapply(fasta[!header], cumsum(header)[!header], paste, collapse = "")
  codes <- encode_alignment(sequences)
  expect_identical(dim(codes), c(445L, 259L))
  expect_identical(range(codes), c(0L, 20L))
  expect_equal(mean(codes == 20), 0.128, tolerance = 0.01)
  mi <- mutual_information(codes, q = 21, excluded = 1, method = "sumi")
  expect_bits(mi, t(mi))
  skip_if_not_installed("bio3d")
  ali <- bio3d::read.fasta(extdata("Pkinase_uniprot20k_hits.fasta"))$ali
  expect_identical(unname(encode_alignment(ali)), unname(codes))
})
