# Argument checks shared by the package's functions. Every error names the
# argument at fault; nothing is passed to a routine that would read or write
# outside the arrays it is given.
#
# The conventions of every file: the library's routines in R's idiom,
# matrices in, matrices out. R stores matrices column-major, as the library
# reads them, so nothing is transposed. Outputs are allocated zeroed where a
# routine adds into them. Indices follow R: rows, columns, pairs, table
# indices and mode numbers are 1-based here and converted for the library.
# Symbol codes are data, not indices: they stay 0 .. q-1.
#
# Where each routine's wrapper lives: coupling.R (mutual information),
# network.R (contact network, Hessian, pseudo-inverse, B-factor sums),
# assembly.R (pair term, coupling and interaction matrices), analysis.R
# (chains of routines, such as the ANM fluctuations), alignment.R (aligned
# sequences to codes).

.tv_stop <- function(...) stop(paste0(...), call. = FALSE)

# The library's failures as conditions a caller can catch by kind (the
# Python package's NetworkInPieces and JobTooLarge): class
# c("tolvanex_<kind>", "tolvanex_error", "error", "condition"), one line
# of message, no call, and the fields given (need and budget of a job too
# large, the loose nodes of a network not rigid). ?tolvanex_errors lists
# the kinds.
.tv_error_kinds <- c("bad_argument", "not_rigid", "out_of_memory", "too_large", "io_error",
                     "cancelled", "numerical", "internal")

.tv_signal <- function(kind, message, ...) {
  stopifnot(kind %in% .tv_error_kinds)
  stop(structure(c(list(message = message, call = NULL), list(...)),
                 class = c(paste0("tolvanex_", kind), "tolvanex_error", "error", "condition")))
}

# The one reading of a shim's answer: a failure (class tolvanex_failure,
# from src/context.c, which names the kind) is signalled as that kind with
# what the library reported (the estimate and budget of a job too large,
# the loose nodes of a network not rigid); anything else is returned.
.tv_check <- function(answer, prefix = "") {
  if (!inherits(answer, "tolvanex_failure")) return(answer)
  kind <- if (answer$kind %in% .tv_error_kinds) answer$kind else "internal"
  fields <- switch(kind,
    too_large = list(need = answer$estimate, budget = answer$budget, source = answer$source),
    not_rigid = list(loose = answer$loose),
    list())
  do.call(.tv_signal, c(list(kind, paste0(prefix, answer$message)), fields))
}

# A count and its noun, singular for exactly one: "1 residue", "2 residues".
.tv_plural <- function(count, noun, many = paste0(noun, "s")) {
  paste(count, if (length(count) == 1 && !is.na(count) && count == 1) noun else many)
}

# One whole number in [low, high], as an integer.
.tv_count <- function(x, name, low = -.Machine$integer.max, high = .Machine$integer.max) {
  if (length(x) != 1 || !is.numeric(x) || is.na(x) || x != round(x))
    .tv_stop(name, ": a whole number is expected")
  if (x < low) .tv_stop(name, ": must be at least ", low, ", got ", x)
  if (x > high) .tv_stop(name, ": must be at most ", high, ", got ", x)
  as.integer(x)
}

.tv_real <- function(x, name) {
  if (length(x) != 1 || !is.numeric(x)) .tv_stop(name, ": one number is expected")
  as.double(x)
}

.tv_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) .tv_stop(name, ": TRUE or FALSE is expected")
  x
}

# The order of a square numeric matrix (checked against `order` when given).
.tv_square <- function(m, name, order = NULL) {
  if (!is.matrix(m) || !(is.numeric(m) || is.logical(m)))
    .tv_stop(name, ": a numeric matrix is expected")
  if (nrow(m) != ncol(m))
    .tv_stop(name, ": a square matrix is expected, got ", nrow(m), " x ", ncol(m))
  if (!is.null(order) && nrow(m) != order)
    .tv_stop(name, ": a ", order, " x ", order, " matrix is expected, got ", nrow(m), " x ", ncol(m))
  nrow(m)
}

# m as a double matrix: returned as it is when it already is one (so the
# .Call shims read R's own memory), converted otherwise.
.tv_double <- function(m) {
  if (!is.double(m)) storage.mode(m) <- "double"
  m
}

# Whole numbers as integers; `name` is blamed for anything else.
.tv_whole <- function(x, name) {
  if (is.integer(x)) return(x)
  if (!(is.numeric(x) || is.logical(x))) .tv_stop(name, ": whole numbers are expected")
  if (length(x) && (anyNA(x) || any(x != round(x)) || any(abs(x) > .Machine$integer.max)))
    .tv_stop(name, ": whole numbers are expected")
  storage.mode(x) <- "integer"
  x
}

# n x n element counts must stay addressable with 32-bit flat indices where
# a routine forms them so (MIJ); R's own matrices may be larger.
.tv_flat_limit <- function(n, name) {
  if (as.double(n) * n > .Machine$integer.max)
    .tv_stop(name, ": ", n, " x ", n, " elements exceed the 32-bit flat index")
}
