# One rule per argument in every host: the cases of argument-cases.tsv
# (which python/tests/test_argument_rules.py runs through the Python API and
# the command line) through R.

cases <- local({
  lines <- readLines(test_path("argument-cases.tsv"))
  lines <- lines[nzchar(trimws(lines)) & !startsWith(lines, "#")]
  utils::read.delim(text = paste(lines, collapse = "\n"), colClasses = "character",
                    quote = "")
})

r_call <- function(case, value) {
  x <- as.numeric(value)
  xyz <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex"))$coords
  codes <- matrix(c(0L, 3L, 6L, 1L, 20L, 7L, 2L, 4L, 20L, 20L, 5L, 8L), 3, 4)
  switch(case,
    modes_not_whole = , modes_zero = function() elastic_network(xyz, n_modes = x),
    skip_beyond = function() pseudo_inverse(diag(6), rep(1, 6), skip = x),
    gaps_fraction = function() refine(codes, 20, max_gaps = x),
    identity_fraction = function() refine(codes, 20, max_identity = x),
    occupancy_fraction = function() refine(codes, 20, min_occupancy = x),
    coords_not_finite = function() contact_network(rbind(xyz[1:3, ], c(x, 0, 0)), 15),
    too_few_nodes = function() elastic_network(xyz[seq_len(x), , drop = FALSE]),
    one_sequence = function() mutual_information(rep("ACDEF", x), method = "sumi"),
    negative_springs = function() elastic_network(xyz, springs = x),
    q_for_m = function() refine(codes, x, max_gaps = 0.5),
    stop("no R call for case ", case))
}

test_that("every argument rule of the shared table holds in R", {
  expect_gt(nrow(cases), 5)
  for (k in seq_len(nrow(cases))) {
    row <- cases[k, ]
    err <- tryCatch({ r_call(row$case, row$value)(); NULL }, error = function(e) conditionMessage(e))
    expect_false(is.null(err), label = row$case)
    expect_true(startsWith(err, paste0(row$r, ": ")), label = paste(row$case, err))
    expect_true(grepl(row$error, err, fixed = TRUE), label = paste(row$case, err))
  }
})
