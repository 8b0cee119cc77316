# The structure files the library writes for R: the same mmCIF bytes as the
# Python package (mmcif-copies.tsv, which its tests check too), and the
# limits of a PDB file's columns in its words.

test_that("mmCIF copies have the bytes the Python package writes", {
  lines <- readLines(test_path("mmcif-copies.tsv"))
  cases <- utils::read.delim(text = paste(lines[!startsWith(lines, "#")], collapse = "\n"),
                             colClasses = "character", quote = "")
  expect_gt(nrow(cases), 2)
  for (k in seq_len(nrow(cases))) {
    folder <- tempfile()
    dir.create(folder)
    hetero <- as.logical(cases$hetero[k])
    s <- read_structure(test_path(cases$input[k]), hetero = hetero)
    i <- seq_along(s$bfactors)
    values <- (i %% 7) * 1.25 + i / 3
    copy <- file.path(folder, "copy.cif")
    write_bfactors(s, values, copy)
    expect_identical(unname(tools::md5sum(copy)), cases$copy[k], label = cases$input[k])
    again <- file.path(folder, "again.cif")
    write_bfactors(read_structure(copy, hetero = hetero), values, again)
    expect_identical(unname(tools::md5sum(again)), cases$again[k], label = cases$input[k])
    unlink(folder, recursive = TRUE)
  }
})

test_that("the limits of a PDB file are worded as the Python package words them", {
  limits <- tolvanex:::.tv_pdb_limits
  expect_identical(limits(c("A", "B"), c(1, 9999), 2), character())
  expect_identical(
    limits(rep(c("AA", "AB", "AC", "AD", "B"), 2), c(-1000, 5, 12000), 100000,
           c("ALA", "LONG"), c("CA", "CA1234"), c(-3.8, 12345.678)),
    c("chain ids of several characters: AA, AB, AC, ... of 5 chains",
      "100,000 atoms, at most 99,999",
      "residue numbers -1000 to 12000, outside -999 to 9999",
      "coordinates from -3.8 to 12345.7 A, outside -999.999 to 9999.999",
      "residue names of more than 3 characters: LONG",
      "atom names of more than 4 characters: CA1234"))
  expect_identical(limits("AB", 1, 1), "chain ids of several characters: AB of 1 chain")
})

test_that("a file the reader refuses is a tolvanex_io_error naming the file as given", {
  folder <- tempfile()
  dir.create(folder)
  file <- file.path(folder, "rod71.pdb")
  file.copy(test_path("rod71.pdb"), file)
  err <- tryCatch(read_structure(file, chain = "Q"), error = identity)
  expect_s3_class(err, "tolvanex_io_error")
  expect_match(conditionMessage(err), paste0("^", file, ": no chain 'Q' \\(chains: "))
  unlink(folder, recursive = TRUE)
})
