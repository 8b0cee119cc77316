# tolvanex.R - the Tolvanex library from R, through .C.
#
# Matrices in, matrices out. R stores matrices column-major, as the library
# reads them, so nothing is transposed: every argument is passed with
# as.integer / as.double, outputs are allocated zeroed (the routines that add
# expect zeros), and .C returns the copies the library wrote into.
#
# Indices follow R: rows, columns, pairs, table indices and mode numbers are
# 1-based here and converted for the library. Symbol codes are data, not
# indices: they stay 0 .. q-1.
#
# Load first:  source("R/tolvanex.R"); tolvanex_load()   # or tolvanex_load(path)
# The path defaults to $TOLVANEX_LIBRARY, else build/release/src/libTolvanex.so
# under the working directory, else the installed libTolvanex.so.0.1.

.tolvanex <- new.env(parent = emptyenv())

tolvanex_load <- function(path = Sys.getenv("TOLVANEX_LIBRARY", "")) {
  tried <- if (nzchar(path)) path else c(
    file.path(getwd(), "build", c("release", "default", "ci", "debug"), "src", "libTolvanex.so"),
    file.path(c("/usr/local/lib", "/usr/lib", "/usr/lib/x86_64-linux-gnu"), "libTolvanex.so.0.1"))
  found <- tried[file.exists(tried)]
  if (length(found) == 0)
    stop("libTolvanex not found; set TOLVANEX_LIBRARY or pass its path. Tried: ",
         paste(tried, collapse = ", "), call. = FALSE)
  .tolvanex$dll <- dyn.load(found[1])
  .tolvanex$path <- found[1]
  invisible(found[1])
}

# The routine's symbol in the loaded library (loading it on first use).
.tv_routine <- function(name) {
  if (is.null(.tolvanex$dll)) tolvanex_load()
  getNativeSymbolInfo(name, .tolvanex$dll)
}

.tv_stop <- function(...) stop(paste0(...), call. = FALSE)

.tv_count <- function(x, name, low = -.Machine$integer.max, high = .Machine$integer.max) {
  if (length(x) != 1 || !is.numeric(x) || is.na(x) || x != round(x))
    .tv_stop(name, ": an integer is expected")
  if (x < low) .tv_stop(name, ": must be at least ", low, ", got ", x)
  if (x > high) .tv_stop(name, ": must be at most ", high, ", got ", x)
  as.integer(x)
}

.tv_real <- function(x, name) {
  if (length(x) != 1 || !is.numeric(x)) .tv_stop(name, ": a real number is expected")
  as.double(x)
}

.tv_square <- function(m, name, order = NULL) {
  if (!is.matrix(m) || !is.numeric(m)) .tv_stop(name, ": a numeric matrix is expected")
  if (nrow(m) != ncol(m)) .tv_stop(name, ": a square matrix is expected, got ",
                                   nrow(m), " x ", ncol(m))
  if (!is.null(order) && nrow(m) != order)
    .tv_stop(name, ": order ", order, " expected, got ", nrow(m))
  nrow(m)
}

.tv_methods <- c(ormi = "computeORMI", sumi = "computeSUMI", esmi = "computeESMI",
                 demi = "computeDEMI")

# Mutual information in bits between every pair of columns of `symbols`
# (N rows x ncol columns of codes 0 .. q-1). `excluded` = g: the last g codes
# are excluded (gap, unknown); "ormi" takes none. Methods as in the Python
# package: "ormi" all rows and codes, "sumi" rows where both columns are
# ordinary, "esmi" joint over those rows with per-column marginals, "demi"
# H_i + H_j - H_ij each over its own rows. log = TRUE stores ln(score).
mutual_information <- function(symbols, q, excluded = 0, method = c("ormi", "sumi", "esmi", "demi"),
                               log = FALSE) {
  method <- match.arg(method)
  if (!is.matrix(symbols) || !is.numeric(symbols))
    .tv_stop("symbols: a matrix of integer codes is expected")
  q <- .tv_count(q, "q", 1)
  g <- .tv_count(excluded, "excluded", 0, q)
  if (method == "ormi" && g != 0)
    .tv_stop("excluded: 'ormi' scores over all q codes and takes no excluded codes")
  if (!is.logical(log) || length(log) != 1 || is.na(log)) .tv_stop("log: TRUE or FALSE expected")
  if (length(symbols) && (anyNA(symbols) || any(symbols != round(symbols))))
    .tv_stop("symbols: integer codes are expected")
  if (length(symbols) && (min(symbols) < 0 || max(symbols) >= q))
    .tv_stop("symbols: codes must lie in [0, q) = [0, ", q, ")")
  n <- ncol(symbols)
  scores <- if (method == "ormi") {
    .C(.tv_routine(.tv_methods[[method]]), as.integer(symbols), n, nrow(symbols),
       scores = double(n * n), q, as.integer(log), NAOK = TRUE)$scores
  } else {
    .C(.tv_routine(.tv_methods[[method]]), as.integer(symbols), n, nrow(symbols),
       scores = double(n * n), g, q, as.integer(log), NAOK = TRUE)$scores
  }
  matrix(scores, n, n, dimnames = list(colnames(symbols), colnames(symbols)))
}

# Differences, squared distances and contacts (distance <= cutoff) of the N
# rows of `coords` (N x 3). A list of five N x N matrices.
contact_network <- function(coords, cutoff) {
  if (!is.matrix(coords) || !is.numeric(coords) || ncol(coords) != 3)
    .tv_stop("coords: an N x 3 numeric matrix is expected")
  cutoff <- .tv_real(cutoff, "cutoff")
  if (is.na(cutoff) || cutoff < 0) .tv_stop("cutoff: a non-negative distance is expected")
  n <- nrow(coords)
  out <- .C(.tv_routine("contactDist"), contacts = integer(n * n), diff_x = double(n * n),
            diff_y = double(n * n), diff_z = double(n * n), sq_dist = double(n * n), n,
            cutoff * cutoff, as.double(coords[, 1]), as.double(coords[, 2]),
            as.double(coords[, 3]), NAOK = TRUE)
  lapply(out[c("contacts", "diff_x", "diff_y", "diff_z", "sq_dist")], matrix, n, n)
}

# The 3N x 3N spring-network Hessian of a contact network; `springs` is one
# constant or an N x N matrix.
hessian <- function(network, springs = 1) {
  fields <- c("contacts", "diff_x", "diff_y", "diff_z", "sq_dist")
  if (!is.list(network) || !all(fields %in% names(network)))
    .tv_stop("network: the list contact_network() returns is expected")
  n <- .tv_square(network$contacts, "network$contacts")
  for (f in fields[-1]) .tv_square(network[[f]], paste0("network$", f), n)
  if (length(springs) == 1) springs <- matrix(as.double(springs), n, n)
  .tv_square(springs, "springs", n)
  h <- .C(.tv_routine("buildHess"), n, as.integer(network$contacts), hessian = double(9 * n * n),
          as.double(springs), as.double(network$diff_x), as.double(network$diff_y),
          as.double(network$diff_z), as.double(network$sq_dist), NAOK = TRUE)$hessian
  matrix(h, 3 * n, 3 * n)
}

# Sum over positions m = skip+1 .. n of v v' / eigenvalues[m], v the column
# modes[m] (1-based) of `vectors` (and of `right` for the column factor).
# eigen() lists eigenvalues in decreasing order, so pass the zero modes
# first: e <- eigen(H, symmetric = TRUE); k <- rev(seq_along(e$values));
# pseudo_inverse(e$vectors, e$values[k], modes = k, skip = 6).
pseudo_inverse <- function(vectors, eigenvalues, modes = seq_len(nrow(vectors)), skip = 6,
                           right = vectors) {
  n <- .tv_square(vectors, "vectors")
  .tv_square(right, "right", n)
  if (length(eigenvalues) != n) .tv_stop("eigenvalues: ", n, " values expected")
  if (length(modes) != n) .tv_stop("modes: ", n, " mode numbers expected")
  skip <- .tv_count(skip, "skip", 0)
  used <- modes[seq_len(n) > skip]
  if (length(used) && (anyNA(used) || min(used) < 1 || max(used) > n))
    .tv_stop("modes: mode numbers must lie in 1..", n)
  p <- .C(.tv_routine("invHess"), n, pinv = double(n * n), as.double(vectors),
          as.integer(modes), as.double(eigenvalues), skip, as.double(right), NAOK = TRUE)$pinv
  matrix(p, n, n)
}

# Per-node B-factor sums of an N x N matrix.
bfactor_sums <- function(matrix) {
  n <- .tv_square(matrix, "matrix")
  .C(.tv_routine("getBfacs"), n, as.double(matrix), sums = double(n), NAOK = TRUE)$sums
}

# The pair term of element (row, col), 1-based. The library's MIJ takes its
# arguments by value, which .C cannot pass, so it is written here with the
# same operations in the same order (coupling_matrix() uses the library's).
pair_term <- function(values, factors, row, col, weight = 1, flag = 0) {
  n <- .tv_square(values, "values")
  .tv_square(factors, "factors", n)
  row <- .tv_count(row, "row", 1, n)
  col <- .tv_count(col, "col", 1, n)
  if (col == row + 1) return(if (flag == 1) values[row, col] * weight else 0)
  if (row == col + 1) return(0)
  (values[row, col] * factors[row, col]) * 0.5
}

# Assigns the listed entries (pairs: P x 2, 1-based) of an n x n coupling
# matrix and their mirrors; other entries keep `out` (default zeros).
coupling_matrix <- function(pairs, values, factors, flags = NULL, weight = 1, scale = 1,
                            out = NULL) {
  n <- .tv_square(values, "values")
  .tv_square(factors, "factors", n)
  if (is.null(flags)) flags <- matrix(0L, n, n)
  .tv_square(flags, "flags", n)
  pairs <- if (length(pairs)) as.matrix(pairs) else matrix(0L, 0, 2)
  if (ncol(pairs) != 2) .tv_stop("pairs: a P x 2 matrix of index pairs is expected")
  if (length(pairs) && (anyNA(pairs) || min(pairs) < 1 || max(pairs) > n))
    .tv_stop("pairs: indices must lie in 1..", n)
  if (is.null(out)) out <- matrix(0, n, n)
  .tv_square(out, "out", n)
  m <- .C(.tv_routine("initM"), as.integer(pairs[, 1] - 1), as.integer(pairs[, 2] - 1), n,
          nrow(pairs), as.integer(flags), as.double(values), as.double(factors),
          .tv_real(weight, "weight"), .tv_real(scale, "scale"), out = as.double(out),
          NAOK = TRUE)$out
  matrix(m, n, n)
}

# The N x N interaction matrix of consecutive blocks: in a block's column c,
# row r takes within[ti[r], ti[c]] inside the block and between[...] outside.
# table_index is 1-based; columns no block covers keep `out` (default zeros).
interaction_matrix <- function(table_index, within, between, block_lengths, out = NULL) {
  n <- length(table_index)
  if (!is.matrix(within) || !is.matrix(between)) .tv_stop("within, between: matrices expected")
  rows <- nrow(within)
  if (nrow(between) != rows) .tv_stop("between: ", rows, " rows expected (as within)")
  if (n && (anyNA(table_index) || min(table_index) < 1 || max(table_index) > rows))
    .tv_stop("table_index: entries must lie in 1..", rows)
  if (n && max(table_index) > min(ncol(within), ncol(between)))
    .tv_stop("within, between: at least ", max(table_index), " columns expected")
  start <- 0
  for (t in seq_along(block_lengths)) {
    end <- start + block_lengths[t]
    if (start < end && (start < 0 || end > n))
      .tv_stop("block_lengths: block ", t, " covers positions ", start + 1, "..", end,
               ", outside 1..", n)
    start <- end
  }
  if (is.null(out)) out <- matrix(0, n, n)
  .tv_square(out, "out", n)
  m <- .C(.tv_routine("buildInteract"), as.integer(table_index - 1), n, as.double(within),
          as.double(between), rows, as.integer(block_lengths), length(block_lengths),
          out = as.double(out), NAOK = TRUE)$out
  matrix(m, n, n)
}
