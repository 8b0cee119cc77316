# write_nmd: read back with a plain parser of the format and compared with
# the structure and the modes written.

nmd_fields <- function(file) {
  lines <- strsplit(readLines(file), " ", fixed = TRUE)
  keys <- vapply(lines, `[`, "", 1)
  list(keys = keys, words = lapply(lines, `[`, -1))
}

test_that("write_nmd holds the coordinates, labels and modes as written", {
  s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex", mustWork = TRUE))
  e <- elastic_network(s, keep_vectors = TRUE, n_modes = 8)
  file <- tempfile(fileext = ".nmd")
  on.exit(unlink(file))
  write_nmd(s, e, file, n_modes = 5, title = "ubiquitin\n  ANM")
  nmd <- nmd_fields(file)
  expect_equal(nmd$keys, c("nmwiz_load", "name", "title", "coordinates", "atomnames",
                           "resnames", "resids", "chainids", "bfactors", rep("mode", 5)))
  field <- function(key) nmd$words[[match(key, nmd$keys)]]
  expect_equal(field("nmwiz_load"), file)
  expect_equal(field("title"), c("ubiquitin", "ANM"))
  expect_identical(as.numeric(field("coordinates")), as.vector(t(s$coords)))
  expect_identical(field("resnames"), s$names)
  expect_identical(as.integer(field("resids")), as.integer(s$numbers))
  expect_identical(as.numeric(field("bfactors")), s$bfactors)
  modes <- nmd$words[nmd$keys == "mode"]
  for (k in 1:5) {
    expect_equal(modes[[k]][1], as.character(k))
    expect_identical(as.numeric(modes[[k]][2]), 1 / sqrt(e$eigenvalues[6 + k]))
    expect_identical(as.numeric(modes[[k]][-(1:2)]), e$vectors[, k])
  }
  g <- elastic_network(s, "gnm", keep_vectors = TRUE, n_modes = 2)
  write_nmd(s, g, file)
  modes <- nmd_fields(file)$words[nmd_fields(file)$keys == "mode"]
  expect_equal(lengths(modes), c(78, 78))  # index, scale and one value per residue
})

test_that("numbers are written as Python's repr writes them", {
  # repr() of these doubles in Python, the text the Python writer gives.
  v <- c(20.513, 12, 1e-05, 0.1 + 0.2, -6.117, -0, 1 / 3, 2.5e-300)
  expect_equal(tolvanex:::.tv_shortest(v),
               c("20.513", "12.0", "1e-05", "0.30000000000000004", "-6.117", "-0.0",
                 "0.3333333333333333", "2.5e-300"))
  # Doubles whose 16 digits R's as.numeric() reads back as the same double,
  # though they are another (C's strtod and Python agree): 17 digits.
  expect_equal(tolvanex:::.tv_shortest(hex_to_double(c("3fadd657caf00a70", "bfa9452f76fec007"))),
               c("0.058275931856788143", "-0.04935596778466338"))
})

test_that("write_nmd refuses a result without modes and labels with spaces", {
  s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex", mustWork = TRUE))
  file <- tempfile(fileext = ".nmd")
  expect_error(write_nmd(s, elastic_network(s), file), "enm: .*keep_vectors = TRUE")
  e <- elastic_network(s, keep_vectors = TRUE, n_modes = 3)
  expect_error(write_nmd(s, e, file, n_modes = 0), "n_modes: must be at least 1")
  s$names[3] <- "A B"
  expect_error(write_nmd(s, e, file), "x\\$names: every label must be one word")
  expect_false(file.exists(file))
})
