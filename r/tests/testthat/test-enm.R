# Elastic networks: the reader and the models against the Python package's
# bits (enm-bits.txt, written by python/tests/test_enm_r_bits.py from the
# same 1ubq.pdb), against the library's own pseudo-inverse, and their errors.

extdata <- function(file) system.file("extdata", file, package = "tolvanex", mustWork = TRUE)
table_file <- test_path("enm-bits.txt")
python <- read_known_bits(table_file)$ubq
lapack <- sub("^# lapack ", "", grep("^# lapack ", readLines(table_file), value = TRUE))
eigen_md5 <- sub("^# eigen ", "", grep("^# eigen ", readLines(table_file), value = TRUE))
nmd20_md5 <- sub("^# nmd20 ", "", grep("^# nmd20 ", readLines(table_file), value = TRUE))

# The eigenpairs depend on the LAPACK build and the CPU it picks its kernels
# for: the table's eigen-dependent rows hold where the dense entry gives the
# 1UBQ ANM Hessian's eigenpairs the table was written with (the same MD5
# over the ascending values, then the vectors, as
# python/tests/test_enm_r_bits.py computes it).
eigen_fingerprint <- function() {
  s <- read_structure(extdata("1ubq.pdb"))
  e <- tolvanex:::.tv_eigen(hessian(contact_network(s$coords, 15)))
  path <- tempfile()
  on.exit(unlink(path))
  writeBin(c(e$values, as.vector(e$vectors)), path, size = 8, endian = "little")
  unname(tools::md5sum(path))
}
same_lapack <- identical(eigen_fingerprint(), eigen_md5)

# A PDB file of C-alpha atoms 3.8 apart along x; `edit` changes its lines.
toy_pdb <- function(n = 10, edit = identity) {
  x <- sprintf("%8.3f", 3.8 * (seq_len(n) - 1))
  lines <- sprintf("ATOM  %5d  CA  ALA A%4d    %s%8.3f%8.3f  1.00 20.00           C",
                   seq_len(n), seq_len(n), x, 1, 2)
  path <- tempfile(fileext = ".pdb")
  writeLines(edit(lines), path)
  path
}

test_that("read_structure reads the coordinates Python reads, bit for bit", {
  s <- read_structure(extdata("1ubq.pdb"))
  expect_bits(as.vector(s$coords), python$coords)
  expect_equal(length(s$bfactors), 76)
  expect_equal(substr(s$sequence, 1, 10), "MQIFVKTLTG")
  expect_equal(nrow(s$gaps), 0)
})

test_that("the B-factor line follows the bulk of the residues, with Python's bits", {
  # A plain transcription: medians 3 and 14, MADs 1 and 2, so the line is
  # 8 + 2 f; the free fifth residue does not flatten it.
  fit <- tolvanex:::.tv_bfactor_fit(c(1, 2, 3, 4, 100), c(10, 12, 14, 16, 18))
  expect_identical(unname(fit[c("offset", "scale")]), c(8, 2))
  expect_equal(fit[["r"]], cor(c(1, 2, 3, 4, 100), c(10, 12, 14, 16, 18)), tolerance = 1e-14)
  # More than half equal (a MAD of zero): the means and standard deviations.
  f <- c(1, 1, 1, 2, 5)
  b <- c(3, 4, 5, 6, 9)
  sd_fit <- tolvanex:::.tv_bfactor_fit(f, b)
  expect_equal(sd_fit[["scale"]], sd(b) / sd(f), tolerance = 1e-14)
  expect_equal(sd_fit[["offset"]], mean(b) - sd(b) / sd(f) * mean(f), tolerance = 1e-14)
  s <- read_structure(extdata("1ubq.pdb"))
  d <- sweep(s$coords, 2, s$coords[1, ])
  sq <- (d[, 1] * d[, 1] + d[, 2] * d[, 2]) + d[, 3] * d[, 3]
  expect_bits(unname(tolvanex:::.tv_bfactor_fit(sq, s$bfactors)), python$fit_sqdist)
  # Fluctuations level to rounding: the factor through the origin, no r.
  level <- tolvanex:::.tv_bfactor_fit(0.1 + sq * 1e-18, s$bfactors)
  expect_true(is.nan(level[["r"]]))
  expect_bits(unname(level[c("offset", "scale")]), python$fit_level)
})

test_that("each chain's line and r are Python's bits, made once with the result", {
  h <- read_structure(test_path("1hpv.pdb"))
  d <- sweep(h$coords, 2, h$coords[1, ])
  sq <- (d[, 1] * d[, 1] + d[, 2] * d[, 2]) + d[, 3] * d[, 3]
  per <- tolvanex:::.tv_chain_fits(sq, h$bfactors, h$chains)
  expect_identical(per$chain, c("A", "B"))
  expect_bits(as.vector(t(as.matrix(per[c("offset", "scale", "r")]))),
              read_known_bits(table_file)$hpv$chain_fits_sqdist)
  # Too few nodes with a B-factor for an r: the chain's line, no r.
  short <- tolvanex:::.tv_chain_fits(c(1, 2, 3, 1, 5), c(2, 4, 7, 1, NaN), c("A", "A", "A", "B", "B"))
  expect_identical(short$nodes, c(3, 1))
  expect_true(is.na(short$r[2]) && !is.na(short$r[1]))
})

test_that("elastic_network gives Python's bits from the same file", {
  skip_if_not(same_lapack, paste("this LAPACK (", La_library(), ") gives other eigenpairs than",
                                 "the table's (written with", lapack, ")"))
  s <- read_structure(extdata("1ubq.pdb"))
  anm <- elastic_network(s, cross_correlations = TRUE)
  expect_bits(anm$fluctuations, python$anm)
  expect_bits(as.vector(anm$cross_correlations[1:3, ]), python$anm_cross_rows)
  gnm <- elastic_network(s, "gnm", cross_correlations = TRUE)
  expect_bits(gnm$fluctuations, python$gnm)
  expect_bits(as.vector(gnm$cross_correlations[1:3, ]), python$gnm_cross_rows)
  expect_bits(elastic_network(s, springs = "hinsen")$fluctuations, python$anm_hinsen)
  expect_bits(elastic_network(s, "gnm", springs = "inverse-square")$fluctuations,
              python$gnm_inverse_square)
  expect_bits(elastic_network(s, n_modes = 20)$fluctuations, python$anm_20)
  expect_bits(elastic_network(s, n_modes = 20, eigensolver = "evr")$fluctuations,
              python$anm_20_evr)
  expect_bits(elastic_network(s, cutoff = 10)$fluctuations, python$anm_10A)
  expect_bits(anm_fluctuations(s$coords), python$anm)
})

test_that("20 modes and their NMD file have Python's bits, signs included", {
  skip_if_not(same_lapack, paste("this LAPACK (", La_library(), ") gives other eigenpairs than",
                                 "the table's (written with", lapack, ")"))
  s <- read_structure(extdata("1ubq.pdb"))
  e <- elastic_network(s, n_modes = 20, keep_vectors = TRUE)
  expect_equal(e$eigensolver, "subset")
  expect_bits(e$eigenvalues, python$anm_20_values)
  old <- setwd(tempdir())
  on.exit({
    unlink("ubq20.nmd")
    setwd(old)
  })
  write_nmd(s, e, "ubq20.nmd")
  expect_identical(unname(tools::md5sum("ubq20.nmd")), nmd20_md5)
})

test_that("subset without n_modes is every mode; an unknown eigensolver is an error", {
  xyz <- cbind(3.8 * (1:12), 2 * sin(1:12), 2 * cos(1:12))
  every <- elastic_network(xyz, keep_vectors = TRUE)
  subset <- elastic_network(xyz, eigensolver = "subset", keep_vectors = TRUE)
  expect_true(subset$all_modes)
  expect_bits(subset$eigenvalues, every$eigenvalues)
  expect_bits(subset$vectors, every$vectors)
  expect_bits(subset$fluctuations, every$fluctuations)
  expect_error(elastic_network(xyz, eigensolver = "qr"),
               "eigensolver: one of auto, evd, evr, subset is expected")
  expect_error(elastic_network(xyz, eigensolver = "evr", solver = "sparse"),
               "dense LAPACK driver")
})

test_that("the fluctuations are the library's pseudo-inverse at those elements", {
  s <- read_structure(extdata("1ubq.pdb"))
  n <- 76
  net <- contact_network(s$coords, 15)
  e <- eigen(hessian(net), symmetric = TRUE)
  up <- rev(seq_len(3 * n))
  d <- diag(pseudo_inverse(e$vectors, e$values[up], up, skip = 6))
  expect_bits(elastic_network(s)$fluctuations,
              d[seq(1, 3 * n, 3)] + d[seq(2, 3 * n, 3)] + d[seq(3, 3 * n, 3)])
  gnet <- contact_network(s$coords, 10)
  g <- eigen(kirchhoff(gnet), symmetric = TRUE)
  gup <- rev(seq_len(n))
  expect_bits(elastic_network(s, "gnm")$fluctuations,
              diag(pseudo_inverse(g$vectors, g$values[gup], gup, skip = 1)))
  # The k lowest modes: the plain sum over them.
  k <- 12
  low <- up[7:(6 + k)]
  part <- rowSums(e$vectors[, low]^2 %*% diag(1 / e$values[low]))
  f <- elastic_network(s, n_modes = k)
  expect_equal(f$modes, k)
  expect_false(f$all_modes)
  expect_equal(f$fluctuations, part[seq(1, 3 * n, 3)] + part[seq(2, 3 * n, 3)] +
                 part[seq(3, 3 * n, 3)], tolerance = 1e-12)
})

test_that("kirchhoff is minus the springs, their sums on the diagonal", {
  xyz <- cbind(c(0, 3, 6, 0, 3), c(0, 0, 0, 4, 4), 0)
  net <- contact_network(xyz, 4.5)
  g <- matrix(seq(0.5, by = 0.25, length.out = 25), 5)
  g <- g + t(g)
  k <- kirchhoff(net, g)
  for (i in 1:5) {
    total <- 0
    for (j in 1:5) {
      if (net$contacts[i, j] == 1L) {
        expect_identical(k[i, j], -g[i, j])
        total <- total + g[i, j]
      } else if (i != j) expect_identical(k[i, j], 0)
    }
    expect_identical(k[i, i], total)
  }
})

test_that("cross-correlations are the normalised covariance", {
  s <- read_structure(extdata("1ubq.pdb"))
  x <- elastic_network(s, cross_correlations = TRUE)
  e <- eigen(hessian(contact_network(s$coords, 15)), symmetric = TRUE)
  keep <- 1:(3 * 76 - 6)
  cov <- e$vectors[, keep] %*% diag(1 / e$values[keep]) %*% t(e$vectors[, keep])
  node <- 3 * (1:76)
  tr <- cov[node - 2, node - 2] + cov[node - 1, node - 1] + cov[node, node]
  expect_equal(x$cross_correlations, tr / sqrt(outer(diag(tr), diag(tr))), tolerance = 1e-10)
  expect_identical(x$cross_correlations, t(x$cross_correlations))
})

test_that("bad input is an error naming what is wrong", {
  s <- read_structure(extdata("1ubq.pdb"))
  expect_error(elastic_network(s, cutoff = 0), "cutoff: a positive distance")
  expect_error(elastic_network(s, cutoff = -3), "cutoff: a positive distance")
  expect_error(elastic_network(s, cutoff = 5), "zero modes where the ANM has 6.*MET 1 \\(chain A\\)")
  expect_error(elastic_network(s, cutoff = 2), "228 zero modes")
  expect_error(elastic_network(s, "gnm", cutoff = 2), "falls into 76 pieces")
  expect_error(elastic_network(s, n_modes = 300), "n_modes")
  expect_error(elastic_network(s, springs = "morse"), "springs")
  expect_error(elastic_network(s$coords[1:2, ]), "the ANM needs at least 3 nodes, got 2")
  expect_error(elastic_network(s$coords[1, , drop = FALSE], "gnm"), "the GNM needs at least 2 nodes")
  xyz <- s$coords
  xyz[12, 2] <- NaN
  expect_error(elastic_network(xyz), "node 12 has a non-finite coordinate")
  xyz <- s$coords
  xyz[12, ] <- xyz[5, ]
  expect_error(elastic_network(xyz), "node 5 and node 12 are at the same position .*no direction")
  expect_error(elastic_network(xyz, "gnm", springs = "inverse-square"), "node 5 and node 12 .*infinite")
  bad <- toy_pdb(edit = function(l) { substr(l[7], 39, 46) <- "     nan"; l })
  expect_error(read_structure(bad), "atom CA of ALA 7 in chain A has a non-finite coordinate")
  # The reader reads any number of atoms; the model says how many it needs.
  expect_identical(nrow(read_structure(toy_pdb(5))$coords), 5L)
  expect_error(elastic_network(read_structure(toy_pdb(2))), "the ANM needs at least 3 nodes, got 2")
  # Allowed: two copies far apart move each as it would alone.
  two <- rbind(s$coords, s$coords + 1000)
  both <- elastic_network(two, pieces = "allow")
  expect_equal(both$zero_modes, 12)
  expect_equal(both$loose, 77:152)
  expect_equal(both$fluctuations, rep(elastic_network(s)$fluctuations, 2), tolerance = 1e-8)
})

test_that("alternate locations, hetero residues and gaps", {
  path <- toy_pdb(10, function(l) {
    a <- l[3]; b <- l[3]
    substr(a, 17, 17) <- "A"; substr(a, 55, 60) <- "  0.40"
    substr(b, 17, 20) <- "BSER"; substr(b, 31, 38) <- "   7.700"; substr(b, 55, 60) <- "  0.60"
    het <- l[5]
    substr(het, 1, 6) <- "HETATM"; substr(het, 18, 20) <- "MSE"
    c(l[1:2], a, b, l[4], het, l[6:10])
  })
  s <- read_structure(path)
  expect_equal(s$alternates, 1)
  expect_identical(s$coords[3, 1], 7.6)
  expect_equal(s$hetero_skipped, 1)
  expect_equal(length(s$bfactors), 9)
  expect_equal(s$gaps$missing, 1)             # residue 5 left out
  o <- read_structure(path, altloc = "occupancy", hetero = TRUE)
  expect_identical(o$coords[3, 1], 7.7)
  expect_identical(o$names[3], "SER")
  expect_equal(substr(o$sequence, 5, 5), "M")
  expect_equal(nrow(o$gaps), 0)
  expect_identical(read_structure(path, altloc = "B")$coords[3, 1], 7.7)
  expect_error(read_structure(path, altloc = "highest"), "altloc")
})

test_that("print, plot and write_bfactors", {
  s <- read_structure(extdata("1ubq.pdb"))
  x <- elastic_network(s)
  expect_output(print(x), "ANM, unit springs within 15 A: 76 nodes, 1416 contacts, 6 zero modes")
  expect_output(print(x), "Pearson r against the B-factors: 0.571")
  expect_output(print(x), "per chain: A 0.571")
  expect_output(print(x), "predicted B = -3.895 \\+ 43.94 x fluctuation \\(median and MAD")
  # Residues 40 on relabelled chain B: each chain's r is cor() over its rows.
  lines <- readLines(extdata("1ubq.pdb"))
  atom <- which(startsWith(lines, "ATOM"))
  atom <- atom[as.integer(substr(lines[atom], 23, 26)) >= 40L]
  substr(lines[atom], 22, 22) <- "B"
  path <- tempfile(fileext = ".pdb")
  writeLines(lines, path)
  two <- elastic_network(read_structure(path), "gnm")
  a <- two$chains == "A"
  expect_output(print(two), sprintf("per chain: A %.3f, B %.3f",
                                    cor(two$fluctuations[a], two$bfactors[a]),
                                    cor(two$fluctuations[!a], two$bfactors[!a])))
  expect_output(print(elastic_network(s, "gnm", n_modes = 10)), "the lowest non-zero modes \\(10\\)")
  pdf(NULL)
  expect_silent(plot(x))
  expect_error(plot(x, "cross_correlations"), "cross_correlations = TRUE")
  expect_silent(plot(elastic_network(read_structure(extdata("1ubq.pdb")), "gnm",
                                     cross_correlations = TRUE), "cross_correlations"))
  expect_silent(plot(two))
  # Residues 30 to 33 left out: a gap, its lines broken and shaded.
  lines <- readLines(extdata("1ubq.pdb"))
  cut <- which(startsWith(lines, "ATOM") & substr(lines, 23, 26) %in% sprintf("%4d", 30:33))
  writeLines(lines[-cut], path)
  gapped <- elastic_network(read_structure(path))
  expect_equal(gapped$gaps$missing, 4)
  expect_silent(plot(gapped))
  expect_silent(plot(elastic_network(s$coords), "fluctuations"))  # no B-factors: the profile
  dev.off()
  v <- elastic_network(s, n_modes = 5, keep_vectors = TRUE)$vectors
  expect_equal(dim(v), c(228, 5))
  expect_equal(crossprod(v), diag(5), tolerance = 1e-12)
  out <- tempfile(fileext = ".pdb")
  write_bfactors(s, seq_len(76) + 0.25, out)
  again <- read_structure(out)
  expect_identical(again$coords, s$coords)
  expect_identical(again$bfactors, seq_len(76) + 0.25)
  expect_equal(length(readLines(out)), length(readLines(extdata("1ubq.pdb"))))
  # Later models and every other record are copied: only the first model is read.
  atoms <- grep("^ATOM", readLines(extdata("1ubq.pdb")), value = TRUE)
  lines <- c("MODEL        1", atoms, "ENDMDL", "MODEL        2", atoms, "ENDMDL", "END")
  two <- tempfile(fileext = ".pdb")
  writeLines(lines, two)
  write_bfactors(read_structure(two), seq_len(76) + 0.25, out)
  first <- seq_along(atoms) + 1L
  expected <- lines
  expected[first] <- paste0(substr(lines[first], 1, 60),
                            sprintf("%6.2f", as.integer(substr(lines[first], 23, 26)) + 0.25),
                            substring(lines[first], 67))
  expect_identical(readLines(out), expected)
  # CRLF line breaks are kept.
  crlf <- tempfile(fileext = ".pdb")
  writeBin(charToRaw(paste0(paste(lines, collapse = "\r\n"), "\r\n")), crlf)
  write_bfactors(read_structure(crlf), seq_len(76) + 0.25, out)
  expect_identical(readBin(out, "raw", 1e6),
                   charToRaw(paste0(paste(expected, collapse = "\r\n"), "\r\n")))
})

test_that("read_structure: locations, duplicates and the copy's B-factors", {
  # Residue 3 at A and B, residue 5's C-alpha at B only, residue 7 twice.
  path <- toy_pdb(10, function(l) {
    a <- l[3]; b <- l[3]
    substr(a, 17, 17) <- "A"; substr(b, 17, 17) <- "B"; substr(b, 31, 38) <- "   7.700"
    substr(l[5], 17, 17) <- "B"
    c(l[1:2], a, b, l[4:7], l[7], l[8:10])
  })
  s <- read_structure(path)
  expect_equal(length(s$bfactors), 9)        # residue 5 left out, as ProDy and bio3d
  expect_false(5 %in% s$numbers)
  expect_equal(c(s$alternates, s$dropped, s$duplicates), c(2, 1, 1))
  expect_identical(s$dropped_residues, "ALA 5 (chain A)")
  expect_identical(s$duplicate_residues, "ALA 7 (chain A)")
  expect_equal(length(read_structure(path, altloc = "first")$bfactors), 10)
  expect_error(read_structure(path, altloc = "C"),
               "no alternate location 'C' \\(locations used: A, B\\)")
  out <- tempfile(fileext = ".pdb")
  write_bfactors(s, 50 + seq_len(9), out)
  b <- substr(readLines(out), 61, 66)
  expect_identical(b[3:4], rep(" 53.00", 2))  # both locations of residue 3
  expect_identical(b[8:9], rep(" 56.00", 2))  # both copies of residue 7
})

test_that("read_structure reads mmCIF as the PDB file it came from", {
  pdb <- readLines(extdata("1ubq.pdb"))
  at <- pdb[startsWith(pdb, "ATOM")]
  field <- function(a, b) { v <- trimws(substr(at, a, b)); ifelse(nzchar(v), v, ".") }
  cif <- tempfile(fileext = ".cif")
  writeLines(c("data_1ubq", "loop_",
               paste0("_atom_site.", c("group_PDB", "auth_atom_id", "label_alt_id",
                                       "auth_comp_id", "auth_asym_id", "auth_seq_id",
                                       "Cartn_x", "Cartn_y", "Cartn_z", "B_iso_or_equiv")),
               paste(field(1, 6), field(13, 16), field(17, 17), field(18, 20), field(22, 22),
                     field(23, 26), field(31, 38), field(39, 46), field(47, 54), field(61, 66))),
             cif)
  a <- read_structure(extdata("1ubq.pdb"))
  b <- read_structure(cif)
  expect_identical(b$coords, a$coords)
  expect_identical(b$bfactors, a$bfactors)
  expect_identical(b$sequence, a$sequence)
  out <- tempfile(fileext = ".pdb")
  write_bfactors(b, seq_len(76) + 0.25, out)
  again <- read_structure(out)
  expect_identical(again$coords, a$coords)
  expect_identical(again$bfactors, seq_len(76) + 0.25)
})

test_that("read_structure and write_bfactors fail with one error naming the file", {
  binary <- tempfile(fileext = ".pdb")
  writeBin(as.raw(rep(0:255, 8)), binary)
  cut <- tempfile(fileext = ".pdb.gz")
  con <- gzfile(cut, "wb"); writeLines(readLines(extdata("1ubq.pdb")), con); close(con)
  bytes <- readBin(cut, "raw", 1e6)
  writeBin(bytes[1:2000], cut)
  folder <- tempfile()
  dir.create(folder)
  for (case in list(c(binary, "no atom records"), c(cut, "truncated gzip data"),
                    c(folder, "is not a regular file"))) {
    err <- tryCatch(read_structure(case[1]), error = identity, warning = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case[2], fixed = TRUE)
    expect_match(conditionMessage(err), case[1], fixed = TRUE)
    expect_null(conditionCall(err))
  }
  s <- read_structure(extdata("1ubq.pdb"))
  for (path in c(folder, file.path(folder, "no", "such.pdb"))) {
    err <- tryCatch(write_bfactors(s, seq_len(76), path), error = identity,
                    warning = identity)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), paste("cannot write", path), fixed = TRUE)
  }
})

test_that("negative or non-finite springs are an error naming the pairs; zero springs loosen", {
  s <- read_structure(extdata("1ubq.pdb"))
  # Once -1 gave fluctuations from -6.6e12 to 4.9e13 without a word.
  expect_error(elastic_network(s, springs = -1), "finite, non-negative spring constant is expected, got -1")
  expect_error(elastic_network(s, springs = Inf), "finite, non-negative")
  bonds <- function(d, sep) ifelse(sep == 1, -2, 1)
  for (model in c("anm", "gnm"))
    expect_error(elastic_network(s, model, springs = bonds),
                 paste("75 contacts have one that is not: MET 1 \\(chain A\\) - GLN 2",
                       "\\(chain A\\) \\(-2\\), GLN 2"))
  expect_error(elastic_network(s$coords, springs = function(d, sep) ifelse(sep == 3, NaN, 1)),
               "node 1 - node 4 \\(NaN\\)")
  expect_error(elastic_network(s, "gnm", springs = 0), "falls into 76 pieces")
})

test_that("equal B-factors give the unscaled prediction with a warning; no r of rounding noise", {
  s <- read_structure(extdata("1ubq.pdb"))
  for (value in c(0, 20)) {
    flat <- s
    flat$bfactors <- rep(value, 76)
    expect_warning(x <- elastic_network(flat), "the B-factors are all equal: they carry no information")
    expect_true(is.na(x$scale) && is.na(x$r))
    expect_identical(x$predicted_b, x$fluctuations)
    expect_output(print(x), "carry no information")
  }
  x <- elastic_network(s)
  expect_identical(x$predicted_b, x$offset + x$scale * x$fluctuations)
  # A complete graph: the GNM fluctuations are equal but for rounding (was r = 0.049).
  g <- elastic_network(s, "gnm", cutoff = 1e6)
  expect_true(diff(range(g$fluctuations)) > 0)
  expect_true(is.na(g$r))
  expect_output(print(g), "equal to rounding")
})

# The sparse path: built when the companion's sparse solvers answer.
sparse_built <- function() {
  ok <- tryCatch({
    elastic_network(cbind(c(0, 3.8, 7.6), c(0, 0, 1), 0), "gnm", solver = "sparse")
    TRUE
  }, error = function(e) !grepl("not built", conditionMessage(e)))
  ok
}

test_that("the sparse path gives Python's bits from the same file", {
  skip_if_not(sparse_built(), "the companion's sparse solvers are not built")
  skip_if(is.null(python$anm_sparse), "enm-bits.txt has no sparse rows yet")
  skip_if_not(same_lapack, paste("this BLAS (", La_library(), ") is not the table's"))
  s <- read_structure(extdata("1ubq.pdb"))
  expect_bits(elastic_network(s, solver = "sparse")$fluctuations, python$anm_sparse)
  expect_bits(elastic_network(s, "gnm", solver = "sparse")$fluctuations, python$gnm_sparse)
  expect_bits(elastic_network(s, springs = "hinsen", cutoff = 13, solver = "sparse")$fluctuations,
              python$anm_sparse_hinsen_13A)
  expect_bits(elastic_network(s, n_modes = 20, solver = "sparse")$fluctuations,
              python$anm_sparse_20)
  expect_bits(as.vector(elastic_network(s, n_modes = 20, solver = "sparse",
                                        cross_correlations = c(1, 10, 31, 76))$cross_correlations),
              python$anm_sparse_20_cross)
})

# NMD files the command line wrote on the sparse path (enm-bits.txt's
# "nmd_cli" lines: key, MD5, title); the structures are links to data/.
cli_nmd <- local({
  lines <- grep("^# nmd_cli ", readLines(table_file, encoding = "UTF-8"), value = TRUE)
  fields <- regmatches(lines, regexec("^# nmd_cli ([^ ]+) ([0-9a-f]{32}) (.*)$", lines))
  lapply(fields, function(f) list(key = f[2], md5 = f[3], title = f[4]))
})

test_that("NMD files on the sparse path are the command line's, byte for byte", {
  skip_if_not(sparse_built(), "the companion's sparse solvers are not built")
  skip_if(!length(cli_nmd), "enm-bits.txt has no command-line NMD files yet")
  skip_if_not(same_lapack, paste("this BLAS (", La_library(), ") is not the table's"))
  structures <- normalizePath(test_path(c("1iep.pdb", "1hpv.pdb")))
  names(structures) <- c("iep", "hpv")
  old <- setwd(tempdir())
  on.exit(setwd(old))
  for (case in cli_nmd) {
    # iep_anm: 1iep.pdb, the ANM; the file named as the command line named it.
    parts <- strsplit(case$key, "_", fixed = TRUE)[[1]]
    s <- read_structure(structures[[parts[1]]])
    e <- elastic_network(s, parts[2], n_modes = 20, keep_vectors = TRUE)
    expect_identical(e$solver, "sparse")
    file <- paste0(case$key, ".nmd")
    write_nmd(s, e, file, title = case$title)
    expect_identical(unname(tools::md5sum(file)), case$md5, label = case$key)
    unlink(file)
  }
})

test_that("the sparse path is the dense one to 1e-10", {
  skip_if_not(sparse_built(), "the companion's sparse solvers are not built")
  s <- read_structure(extdata("1ubq.pdb"))
  for (model in c("anm", "gnm")) {
    d <- elastic_network(s, model, solver = "dense")
    p <- elastic_network(s, model, solver = "sparse", cross_correlations = c(1, 10, 76))
    expect_identical(p$solver, "sparse")
    expect_lt(max(abs(p$fluctuations / d$fluctuations - 1)), 1e-10)
    expect_lt(p$residual, 1e-9)
    full <- elastic_network(s, model, solver = "dense", cross_correlations = TRUE)
    expect_lt(max(abs(p$cross_correlations - full$cross_correlations[c(1, 10, 76), c(1, 10, 76)])),
              1e-10)
  }
  expect_error(elastic_network(s, solver = "sparse", cutoff = 4),
               "network at 4 A holds some nodes by fewer than three springs.*\\(chain A\\)")
})

test_that("solver and memory_limit: refusals before any work", {
  s <- read_structure(extdata("1ubq.pdb"))
  expect_error(elastic_network(s, springs = "hinsen", solver = "sparse"),
               "solver: springs between every pair make a dense matrix")
  expect_error(elastic_network(s, pieces = "allow", solver = "sparse"), "needs the dense path")
  expect_identical(elastic_network(s, springs = "hinsen")$solver, "dense")
  expect_error(elastic_network(s, memory_limit = "64K"),
               "the sparse ANM of 76 nodes needs about .*the dense path needs about")
  expect_error(elastic_network(s, memory_limit = "64K", solver = "dense"),
               "the dense ANM of 76 nodes \\(228 x 228\\) needs about .*; the budget is 64.0 KiB \\(memory_limit\\)")
  old <- Sys.getenv("TOLVANEX_MEMORY_LIMIT", unset = NA)
  Sys.setenv(TOLVANEX_MEMORY_LIMIT = "100K")
  on.exit(if (is.na(old)) Sys.unsetenv("TOLVANEX_MEMORY_LIMIT") else
    Sys.setenv(TOLVANEX_MEMORY_LIMIT = old))
  expect_error(elastic_network(s, solver = "dense"), "100.0 KiB \\(TOLVANEX_MEMORY_LIMIT\\)")
  expect_error(elastic_network(s, memory_limit = "lots"), "memory_limit: a size such as")
  expect_error(elastic_network(s, solver = "cholesky"), "should be one of")
})

test_that("write_bfactors writes mmCIF where a PDB file cannot hold the chains", {
  # 72 chains AA .. B9 of two alanines: as PDB they were chains A and B.
  ids <- c(paste0("A", c(LETTERS, 0:9)), paste0("B", c(LETTERS, 0:9)))
  k <- seq_len(144) - 1
  rows <- sprintf("ATOM %d C CA . ALA %s %d %.3f %.3f %.3f 1.00 %.2f", k + 1, rep(ids, each = 2),
                  rep(1:2, 72), 3.8 * (k %% 6), 3.8 * (k %/% 6 %% 6), 3.8 * (k %/% 36),
                  10 + k %% 7)
  cif <- tempfile(fileext = ".cif")
  writeLines(c("data_assembly", "loop_",
               paste0("_atom_site.", c("group_PDB", "id", "type_symbol", "auth_atom_id",
                                       "label_alt_id", "auth_comp_id", "auth_asym_id",
                                       "auth_seq_id", "Cartn_x", "Cartn_y", "Cartn_z",
                                       "occupancy", "B_iso_or_equiv")), rows), cif)
  s <- read_structure(cif)
  values <- seq_len(144) / 8
  pdb <- tempfile(fileext = ".pdb")
  expect_error(write_bfactors(s, values, pdb),
               "chain ids of several characters: AA, AB, AC, ... of 72 chains); name a .cif",
               fixed = TRUE)
  expect_false(file.exists(pdb))
  out <- tempfile(fileext = ".cif")
  write_bfactors(s, values, out)
  back <- read_structure(out)
  expect_identical(back$chains, rep(ids, each = 2))
  expect_identical(back$coords, s$coords)
  expect_identical(back$bfactors, values)
  # A PDB input named .cif gets mmCIF too, not PDB text.
  ubq <- tempfile(fileext = ".mmcif")
  write_bfactors(read_structure(extdata("1ubq.pdb")), seq_len(76) + 0.25, ubq)
  expect_identical(read_structure(ubq)$format, "mmcif")
  expect_identical(read_structure(ubq)$bfactors, seq_len(76) + 0.25)
})

test_that("a record without a B-factor is left out of the fit, with a warning", {
  path <- toy_pdb(12, function(l) { l[4] <- substr(l[4], 1, 54); l })
  s <- read_structure(path)
  expect_true(is.nan(s$bfactors[4]))
  s$bfactors[-4] <- 20 + sin(seq_len(11))
  expect_warning(e <- elastic_network(s, "gnm", cutoff = 8),
                 "no B-factor for 1 of 12 C-alpha atoms")
  expect_equal(e$r, cor(e$fluctuations[-4], s$bfactors[-4]), tolerance = 1e-12)
  expect_true(all(is.finite(e$predicted_b)))
})

# A rod: 40 nodes 3.8 A apart along x, jittered sideways (the same for both
# solvers). Nearly straight, it turns and bends freely though every node has
# springs enough; thicker, it holds but is soft.
rod <- function(jitter, n = 40) {
  set.seed(3)
  cbind(3.8 * (seq_len(n) - 1), jitter * (matrix(runif(2 * n), n) - 0.5))
}

test_that("both solvers refuse a free motion alike and state the accuracy of a soft network", {
  skip_if_not(sparse_built(), "the companion's sparse solvers are not built")
  for (solver in c("dense", "sparse"))
    expect_error(elastic_network(rod(0.05), cutoff = 16, solver = solver),
                 "zero modes where the ANM has 6: .*free motion beyond its rigid-body ones")
  dense <- elastic_network(rod(1.5), cutoff = 16, solver = "dense")
  sparse <- elastic_network(rod(1.5), cutoff = 16, solver = "sparse")
  expect_gt(sparse$condition, 1e5)
  expect_equal(sparse$condition, dense$condition, tolerance = 1e-3)
  expect_equal(dense$accuracy, max(1e-12, 100 * 2^-52 * dense$condition))
  expect_lte(max(abs(sparse$fluctuations - dense$fluctuations) / dense$fluctuations),
             sparse$accuracy + dense$accuracy)
  expect_output(print(sparse), "condition [0-9.e+]+, relative accuracy")
})

test_that("a subset counts the zero modes of every mode and of the sparse path near the threshold", {
  skip_if_not(sparse_built(), "the companion's sparse solvers are not built")
  # Against twice the largest diagonal element (1.47 times the largest
  # eigenvalue here) a subset called rod(0.54)'s mode 7 (1.20e-8 of the
  # largest) zero, and rod(0.33)'s mode 8 (1.32e-8) too.
  zero_modes <- function(jitter, ...) {
    tryCatch(elastic_network(rod(jitter), cutoff = 16, ...)$zero_modes, error = function(e)
      as.integer(sub("^(at least )?([0-9]+) zero modes.*", "\\2", conditionMessage(e))))
  }
  for (case in list(c(0.54, 6), c(0.33, 7))) {
    counts <- c(zero_modes(case[1], solver = "dense"),
                zero_modes(case[1], solver = "dense", n_modes = 10),
                zero_modes(case[1], solver = "sparse"))
    expect_identical(counts, rep(as.integer(case[2]), 3), info = paste("rod", case[1]))
  }
  every <- elastic_network(rod(0.54), cutoff = 16, solver = "dense")
  subset <- elastic_network(rod(0.54), cutoff = 16, solver = "dense", n_modes = 10)
  expect_equal(subset$condition, every$eigenvalues[length(every$eigenvalues)] /
                                   every$eigenvalues[7], tolerance = 1e-7)
  expect_equal(subset$accuracy, max(1e-12, 100 * 2^-52 * subset$condition))
})

test_that("pieces far apart are told to go one at a time, not to raise the cutoff", {
  skip_if_not(sparse_built(), "the companion's sparse solvers are not built")
  one <- rod(4, 30)
  far <- rbind(one, sweep(one, 2, c(0, 1000, 0), "+"))
  near <- rbind(one, sweep(one, 2, c(0, 15, 0), "+"))
  for (solver in c("dense", "sparse")) {
    expect_error(elastic_network(far, "gnm", solver = solver),
                 "falls into 2 pieces.*A apart, far beyond the cutoff: analyse one piece")
    expect_error(elastic_network(near, "gnm", solver = solver), "raise the cutoff")
  }
})
