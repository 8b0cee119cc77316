# Bit-for-bit comparison and the table of known bits.

# Equal as 64-bit patterns (+0 and -0 differ); any NaN equals any NaN (R's
# NA is one of them).
bits_of <- function(x) {
  x <- as.double(x)
  x[is.na(x)] <- NaN
  matrix(writeBin(x, raw(), size = 8, endian = "big"), nrow = 8)
}

hex_of <- function(bits) paste(bits, collapse = "")

expect_bits <- function(actual, expected) {
  label <- deparse1(substitute(actual))
  a <- bits_of(actual)
  e <- bits_of(expected)
  if (ncol(a) != ncol(e)) {
    fail(sprintf("%s has %d elements, %d expected", label, ncol(a), ncol(e)))
    return(invisible(actual))
  }
  differs <- which(colSums(a != e) > 0)
  if (length(differs))
    fail(sprintf("%s differs from the expected bits in %d of %d elements; first at %d: %s, expected %s",
                 label, length(differs), ncol(a), differs[1], hex_of(a[, differs[1]]),
                 hex_of(e[, differs[1]])))
  else succeed()
  invisible(actual)
}

hex_to_double <- function(hex) {
  if (!length(hex)) return(double())
  bytes <- as.raw(strtoi(substring(rep(hex, each = 8), seq(1, 15, 2), seq(2, 16, 2)), 16L))
  readBin(bytes, "double", n = length(hex), size = 8, endian = "big")
}

# known-bits.txt, written by the repository's tests/hosts/r_known_bits.cpp
# from the literal versions of the routines: table[[item]][[array]].
read_known_bits <- function(path = test_path("known-bits.txt")) {
  lines <- readLines(path)
  lines <- lines[nzchar(lines) & !startsWith(lines, "#")]
  table <- list()
  for (fields in strsplit(lines, " ", fixed = TRUE)) {
    values <- fields[-(1:4)]
    v <- if (fields[3] == "i") as.integer(values) else hex_to_double(values)
    stopifnot(length(v) == as.integer(fields[4]))
    table[[fields[1]]][[fields[2]]] <- v
  }
  table
}

# Runs code on the kernel path this CPU selects and again with the baseline
# path forced: every path must give the same bits.
for_each_isa <- function(code) {
  code <- substitute(code)
  env <- parent.frame()
  old <- Sys.getenv("TOLVANEX_ISA", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TOLVANEX_ISA") else Sys.setenv(TOLVANEX_ISA = old))
  for (isa in c("selected", "baseline")) {
    if (isa == "baseline") Sys.setenv(TOLVANEX_ISA = "baseline") else Sys.unsetenv("TOLVANEX_ISA")
    eval(code, env)
  }
}
