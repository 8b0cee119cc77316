# One grammar of memory sizes in every host: the cases of size-cases.tsv
# (which the library's own test and the Python package read too) through
# memory_limit and the environment variable.

size_cases <- local({
  lines <- readLines(test_path("size-cases.tsv"))
  lines <- lines[nzchar(trimws(lines)) & !startsWith(lines, "#")]
  cases <- utils::read.delim(text = paste(lines, collapse = "\n"), colClasses = "character",
                             quote = "", na.strings = character())
  cases$text <- substr(cases$text, 2, nchar(cases$text) - 1)
  cases
})

test_that("every size of the shared table reads alike in R", {
  expect_gt(nrow(size_cases), 10)
  s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
  old <- Sys.getenv("TOLVANEX_MEMORY_LIMIT", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TOLVANEX_MEMORY_LIMIT") else
    Sys.setenv(TOLVANEX_MEMORY_LIMIT = old))
  for (k in seq_len(nrow(size_cases))) {
    text <- size_cases$text[k]
    if (size_cases$bytes[k] == "error") {
      pattern <- paste0("^memory_limit: .*", size_cases$message[k])
      expect_error(elastic_network(s, memory_limit = text), pattern, info = text)
      # the library's refusal as its kind, like every other failure of it
      expect_error(tolvanex:::.tv_parse_size(text, "memory_limit"), pattern,
                   class = "tolvanex_bad_argument", info = text)
      if (nzchar(text)) {
        Sys.setenv(TOLVANEX_MEMORY_LIMIT = text)
        expect_error(elastic_network(s), paste0("^TOLVANEX_MEMORY_LIMIT: .*",
                                                size_cases$message[k]), info = text)
        Sys.unsetenv("TOLVANEX_MEMORY_LIMIT")
      }
    } else {
      expected <- as.numeric(size_cases$bytes[k])
      expect_identical(tolvanex:::.tv_parse_size(text, "memory_limit"), expected, info = text)
      Sys.setenv(TOLVANEX_MEMORY_LIMIT = text)
      budget <- if (expected > 0) list(bytes = expected, source = "TOLVANEX_MEMORY_LIMIT")
      expect_identical(tolvanex:::.tv_memory_budget(NULL), budget, info = text)  # 0: none
      Sys.unsetenv("TOLVANEX_MEMORY_LIMIT")
      expect_identical(tolvanex:::.tv_memory_budget(text)$bytes,
                       if (expected > 0) expected, info = text)
    }
  }
})

test_that("an R number is a bare number: GiB", {
  expect_identical(tolvanex:::.tv_memory_budget(4)$bytes, 4 * 2^30)
  expect_identical(tolvanex:::.tv_memory_budget(4L)$bytes, 4 * 2^30)
  expect_identical(tolvanex:::.tv_memory_budget(0.5)$bytes, 2^29)
  s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
  expect_identical(elastic_network(s, memory_limit = 4)$solver, "dense")
  expect_error(elastic_network(s, memory_limit = 8e9), "a number without a unit is GiB")
  expect_error(elastic_network(s, memory_limit = NA), "memory_limit: a size such as")
  expect_error(elastic_network(s, memory_limit = TRUE), "memory_limit: a size such as")
  expect_error(elastic_network(s, memory_limit = c("1G", "2G")), "memory_limit: a size such as")
})

test_that("zero is no limit in elastic_network as in the coupling models", {
  # 0 was no limit to direct_information but "at least 1 byte" here.
  s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
  old <- Sys.getenv("TOLVANEX_MEMORY_LIMIT", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TOLVANEX_MEMORY_LIMIT") else
    Sys.setenv(TOLVANEX_MEMORY_LIMIT = old))
  Sys.setenv(TOLVANEX_MEMORY_LIMIT = "1K")  # what 0 overrides: every job refused
  expect_error(elastic_network(s), "over the limit|the budget is")
  for (zero in list(0, 0L, "0", "0G"))
    expect_identical(elastic_network(s, memory_limit = zero)$solver, "dense")
  expect_identical(elastic_network(s, solver = "sparse", memory_limit = 0)$solver, "sparse")
  Sys.setenv(TOLVANEX_MEMORY_LIMIT = "0")
  expect_null(tolvanex:::.tv_memory_budget(NULL))
})

test_that("auto takes the dense path where only it fits", {
  # 125 nodes at 40 A: every pair a spring, the factor nearly full, the
  # sparse estimate above the dense one. auto once took the sparse path by
  # size and refused.
  g <- as.matrix(expand.grid(0:4, 0:4, 0:4)) * 4.93
  set.seed(3)
  xyz <- g + matrix(runif(length(g), -1, 1), ncol = 3)
  dense <- tolvanex:::.tv_dense_memory(125, "anm", NULL, FALSE)
  sparse <- elastic_network(xyz, cutoff = 40, solver = "sparse")$memory
  expect_gt(sparse, dense)
  budget <- sprintf("%.0fB", (dense + sparse) / 2)
  expect_error(elastic_network(xyz, cutoff = 40, solver = "sparse", memory_limit = budget),
               "the sparse ANM of 125 nodes needs about")
  chosen <- elastic_network(xyz, cutoff = 40, memory_limit = budget)
  expect_identical(chosen$solver, "dense")
  expect_identical(chosen$fluctuations, elastic_network(xyz, cutoff = 40, solver = "dense")$fluctuations)
  expect_error(elastic_network(xyz, cutoff = 40, keep_vectors = TRUE,
                               memory_limit = sprintf("%.0fB", dense / 2)),
               "n_modes = K gives the K lowest modes' vectors")
})

test_that("the coupling models read memory_limit by the same grammar", {
  # They took bytes: memory_limit = 4 refused every model as 4 bytes.
  set.seed(5)
  codes <- matrix(sample(0:20, 240, replace = TRUE), 40, 6)
  for (fit in list(function(limit) direct_information(codes, memory_limit = limit),
                   function(limit) plm_couplings(codes, memory_limit = limit))) {
    expect_true(is.list(fit(4)) || is.matrix(fit(4)))   # 4 GiB
    expect_true(is.list(fit(0)) || is.matrix(fit(0)))   # 0: no limit
    expect_error(fit("1K"), "needs about")
    expect_error(fit("4 X"), "^memory_limit: a size such as 4G")
  }
})

test_that("sizes are worded as the library and the Python package word them", {
  lines <- readLines(test_path("size-words.tsv"))
  words <- utils::read.delim(text = paste(lines[!startsWith(lines, "#")], collapse = "\n"),
                             colClasses = "character", quote = "")
  expect_gt(nrow(words), 5)
  for (k in seq_len(nrow(words)))
    expect_identical(tolvanex:::.tv_format_size(as.numeric(words$bytes[k])), words$text[k])
})

test_that("a coupling model over its limit states both sizes in binary units", {
  # Once "needs about 10.2 GB, over the limit of 1.07 GB" for a limit of 1
  # GiB. 16000^2 doubles of DI are 1.9 GiB; PLM's nine vectors of 800
  # columns at 300 sequences, 9.5 GiB.
  expect_error(direct_information(matrix(0L, 20, 800), memory_limit = "1G"),
               "^the mean-field model needs about 1.9 GiB; the budget is 1.0 GiB \\(memory_limit\\)$")
  expect_error(plm_couplings(matrix(0L, 300, 800), memory_limit = 1),
               "needs about 9.5 GiB; the budget is 1.0 GiB \\(memory_limit\\)$")
})
