# The sparse path of elastic_network() and the memory rule both paths share.
#
# The sparse path calls the companion's C functions (tolvanex_models.h)
# through the .Call shims of src/sparse_shims.c: contact pairs by cell lists,
# one spring constant per pair computed here with the dense path's
# functions, the grounded sparse Cholesky factor and its selected inverse
# (every non-zero mode, exactly) or shift-invert Lanczos for n_modes. The
# same file gives the Python package's bits: the same library calls on the
# same coordinates and the same spring constants.
#
# A job is refused before any work when its memory estimate exceeds the
# budget of the library's one rule (.tv_memory_budget). Sizes, there and in the variable, are read by
# the library's one grammar (.tv_parse_size).

.tv_sparse_from <- c(anm = 100, gnm = 100)   # nodes, as in Python; bench/enm_scaling.md
.tv_model_code <- c(anm = 1L, gnm = 2L)

# A memory size by the library's one grammar (tvm_parse_size), as every host
# reads it: a number with an optional unit B, K, M, G or T (KB, KiB alike:
# powers of 1024); a number without a unit, or an R number, is GiB; zero
# (0, "0", "0G") is 0, no limit.
.tv_parse_size <- function(x, name) {
  text <- if (is.numeric(x) && length(x) == 1) sprintf("%.17g", as.double(x)) else
    if (is.character(x) && length(x) == 1 && !is.na(x)) x else
      .tv_stop(name, ": a size such as \"4G\", \"512M\" or 4 (GiB) is expected")
  bytes <- .Call(C_tv_parse_size, text)
  if (is.character(bytes)) .tv_stop(name, ": ", bytes)
  bytes
}

# A routine's memory_limit as the library takes it: 0 (or "0") for no
# limit, else a size.
.tv_limit_bytes <- function(x, name = "memory_limit") .tv_parse_size(x, name)

# Bytes in the library's words ("9.5 GiB"), as its own refusals state them.
.tv_format_size <- function(bytes) .Call(C_tv_format_size, as.double(bytes))

# The budget, or NULL for none: the library's one rule (tvm_memory_budget:
# memory_limit, else TOLVANEX_MEMORY_LIMIT, else MemAvailable or what is
# left under the cgroup's limit, v1 or v2), so R refuses where Python and
# the command line do.
.tv_memory_budget <- function(memory_limit) {
  bytes <- if (is.null(memory_limit)) NA_real_ else .tv_parse_size(memory_limit, "memory_limit")
  budget <- .tv_check(.Call(C_tv_memory_budget, bytes))
  if (budget$bytes > 0) budget
}

.tv_refuse_if_too_large <- function(need, what, budget, hint = "") {
  if (!is.null(budget) && need > budget$bytes)
    .tv_signal("too_large", paste0(what, " needs about ", .tv_format_size(need), "; the budget is ",
                                   .tv_format_size(budget$bytes), " (", budget$source, ")",
                                   if (nzchar(hint)) paste0("; ", hint)),
               need = need, budget = budget$bytes, source = budget$source)
}

# The dense path's peak: the contact network's five N x N matrices and the
# springs while the matrix is built; .tv_eigen() then holds the matrix, its copy
# and the eigenvectors (and the pseudo-inverse for cross-correlations).
.tv_dense_memory <- function(n, model, n_modes, correlations) {
  m <- if (model == "anm") 3 * n else n
  nn <- n * n
  building <- 36 * nn + 16 * nn + 8 * m * m
  decomposing <- 4 * nn + 24 * m * m + 8 * 26 * m
  correlating <- if (correlations) 16 * m * m + 16 * nn else 0
  # BLAS's packing buffers and the small arrays, as in Python.
  max(building, decomposing, correlating) + min(16 * m * m, 2 * 2^20) + 64 * 2^10
}

.tv_sparse_refusal <- function(cutoff, pieces, keep_vectors, n_modes) {
  if (!is.finite(cutoff))
    return(paste("springs between every pair make a dense matrix: the sparse path needs a",
                 "finite cutoff (inverse-square and Hinsen's springs take one too)"))
  if (pieces == "allow") return("pieces = \"allow\" (a network in pieces) needs the dense path")
  if (keep_vectors && is.null(n_modes))
    return("keep_vectors without n_modes is every eigenvector, a dense matrix")
  NULL
}

# Each contact pair's spring constant: what .tv_springs() puts at those
# elements, by the same operations.
.tv_pair_springs <- function(i, j, sq_dist, springs, chains) {
  count <- length(i)
  if (is.numeric(springs) && length(springs) == 1) {
    if (!is.finite(springs)) .tv_stop("springs: a finite spring constant is expected")
    return(rep(as.double(springs), count))
  }
  if (identical(springs, "cutoff")) return(rep(1, count))
  d <- sqrt(sq_dist)
  g <- if (is.function(springs)) {
    s <- abs(i - j) + 0
    if (!is.null(chains)) s[chains[i] != chains[j]] <- Inf
    springs(d, s)
  } else if (identical(springs, "inverse-square")) {
    inverse_square_springs(d)
  } else if (identical(springs, "hinsen")) {
    hinsen_springs(d)
  } else {
    .tv_stop("springs: \"cutoff\", \"inverse-square\", \"hinsen\", a number or a function ",
             "of distance and sequence separation is expected")
  }
  if (!is.numeric(g) || length(g) != count)
    .tv_stop("springs: the function must work elementwise (", .tv_plural(count, "contact pair"),
             ", ", .tv_plural(length(g), "value"), " returned)")
  g <- as.double(g)
  bad <- which(!is.finite(g))
  if (length(bad)) .tv_stop("springs: a non-finite spring constant for the contact of nodes ",
                            i[bad[1]], " and ", j[bad[1]])
  g
}

# The one refusal of both paths for more zero modes than rigid motions, in
# Python's words. kind: "pieces" (the springs' graph is in pieces),
# "springs" (ANM nodes with fewer than three) or "motion" (a free motion of a
# network in one piece: a hinge, nodes nearly on a line or in a plane).
.tv_not_rigid <- function(model, zero, at_least, cutoff, pieces, kind, loose, gap, labels) {
  rigid <- if (model == "anm") 6L else 1L
  state <- switch(kind, pieces = paste("falls into", pieces, "pieces"),
                  springs = "holds some nodes by fewer than three springs",
                  motion = paste("has a free motion beyond its rigid-body ones (a hinge, or",
                                 "nodes nearly on a line or in a plane)"))
  which_ <- switch(kind, pieces = "outside the largest piece", springs = "loose",
                   motion = "moved most")
  # Pieces far apart are separate molecules: a longer cut-off would only tie
  # them together with springs that are not there.
  hint <- if (kind == "pieces" && is.finite(gap) && gap > 2 * cutoff)
    sprintf(paste("its pieces are %.0f A apart, far beyond the cutoff: analyse one piece",
                  "(chain) at a time"), gap) else "raise the cutoff"
  shown <- labels[loose[seq_len(min(12, length(loose)))]]
  .tv_signal("not_rigid",
             paste0(if (at_least) "at least ", zero, " zero modes where the ", toupper(model),
                    " has ", rigid, ": the network at ", if (is.finite(cutoff))
                      paste(cutoff, "A") else "every pair", " ", state,
                    ", so their fluctuations are unbounded",
                    if (length(loose)) paste0("; ", which_, ": ", paste(shown, collapse = ", "),
                                              if (length(loose) > 12)
                                                paste(" and", length(loose) - 12, "more")),
                    " (", hint, ")"),
             zero_modes = as.integer(zero), expected = rigid, loose = as.integer(loose),
             gap = gap)
}

# The smallest distance between the nodes outside the largest piece and
# the rest.
.tv_piece_gap <- function(coords, outside) {
  inside <- coords[-outside, , drop = FALSE]
  best <- Inf
  for (k in outside) {
    d <- (inside[, 1] - coords[k, 1])^2 + (inside[, 2] - coords[k, 2])^2 +
      (inside[, 3] - coords[k, 3])^2
    best <- min(best, d)
  }
  sqrt(best)
}

.tv_sparse_failure <- function(result, model, n, i, j, cutoff, labels, coords = NULL) {
  if (identical(result$kind, "not_rigid")) {   # the loose nodes, by residue
    rigid <- if (model == "anm") 6L else 1L
    loose <- result$loose
    label <- .tv_pair_pieces(n, i, j)
    pieces <- length(unique(label))
    gap <- NA_real_
    degree_loose <- if (model == "anm") which(tabulate(c(i, j), n) < 3) else integer(0)
    if (pieces > 1) {
      loose <- which(label != as.integer(names(which.max(table(label)))))
      if (!is.null(coords)) gap <- .tv_piece_gap(coords, loose)
      kind <- "pieces"
      zero <- rigid * pieces
    } else if (length(degree_loose)) {
      kind <- "springs"
      loose <- degree_loose
      zero <- rigid + 1L
    } else {
      kind <- "motion"
      counted <- regmatches(result$message, regexec("at least ([0-9]+) zero modes",
                                                    result$message))[[1]]
      zero <- if (length(counted)) as.integer(counted[2]) else rigid + 1L
    }
    .tv_not_rigid(model, zero, TRUE, cutoff, pieces, kind, loose, gap, labels)
  }
  .tv_check(result, switch(result$kind, out_of_memory = "out of memory: ",
                           too_large = "too large: ", ""))
}

# Each node's piece of the contact graph (its smallest node), by repeated
# relabelling to the smaller label.
.tv_pair_pieces <- function(n, i, j) {
  label <- seq_len(n)
  repeat {
    low <- pmin(label[i], label[j])
    next_label <- label
    next_label[i] <- pmin(next_label[i], low)
    lo <- tapply(low, i, min)
    next_label[as.integer(names(lo))] <- pmin(next_label[as.integer(names(lo))], lo)
    lo <- tapply(low, j, min)
    next_label[as.integer(names(lo))] <- pmin(next_label[as.integer(names(lo))], lo)
    next_label <- next_label[next_label]
    if (identical(next_label, label)) break
    label <- next_label
  }
  label
}

.tv_sparse_network <- function(coords, model, cutoff, springs, spring_name, n_modes, chosen,
                               keep_vectors, chains, labels, budget, hint = "",
                               fall_back = FALSE) {
  n <- nrow(coords)
  d <- if (model == "anm") 3L else 1L
  rigid <- if (model == "anm") 6L else 1L
  xyz <- t(coords)
  limit <- if (is.null(budget)) 0 else budget$bytes
  pairs <- .tv_check(.Call(C_tv_sparse_contacts, xyz, as.double(cutoff), 1L, as.double(limit)))
  i <- pairs$i
  j <- pairs$j
  same <- which(pairs$sq_dist == 0)
  if (length(same) && (model == "anm" || identical(springs, "inverse-square")))
    .tv_stop("x: ", labels[i[same[1]]], " and ", labels[j[same[1]]],
             " are at the same position (", if (model == "anm")
               "the ANM's spring between them has no direction" else
               "the 1/r^2 spring between them is infinite", ")")
  k <- .tv_pair_springs(i, j, pairs$sq_dist, springs, chains)
  if (any(k < 0)) {
    p <- which(k < 0)[1]
    .tv_stop("springs: the sparse solver needs springs of at least 0, got ", k[p],
             " for the contact of ", labels[i[p]], " and ", labels[j[p]],
             " (solver = \"dense\" takes any)")
  }
  contacts <- length(i)
  keep <- k > 0
  i <- i[keep]; j <- j[keep]; k <- k[keep]; sq <- pairs$sq_dist[keep]
  order <- d * n
  # The host's arrays beside the library's estimate, as in Python.
  m <- if (is.null(chosen)) 0 else d * length(chosen)
  extra <- 40 * length(i) + 32 * n +
    (if (!is.null(n_modes)) 16 * order * n_modes else 0) +
    (if (m) 8 * m * order + 8 * m * m + 16 * length(chosen)^2 else 0)
  estimate <- .Call(C_tv_sparse_estimate, .tv_model_code[[model]], xyz, i, j)
  if (inherits(estimate, "tolvanex_failure"))
    .tv_sparse_failure(estimate, model, n, i, j, cutoff, labels, coords)
  need <- estimate[1] + extra
  if (fall_back && !is.null(budget) && need > budget$bytes) return(NULL)
  .tv_refuse_if_too_large(need, paste0("the sparse ", toupper(model), " of ", n, " nodes"), budget,
                          hint)
  r <- .Call(C_tv_sparse_enm, .tv_model_code[[model]], xyz, i, j, k, 1L,
             as.double(if (limit) max(limit - extra, 1) else 0),
             if (is.null(n_modes)) 0L else as.integer(n_modes), FALSE,
             if (!is.null(chosen) && is.null(n_modes)) as.integer(chosen) else NULL)
  if (inherits(r, "tolvanex_failure")) .tv_sparse_failure(r, model, n, i, j, cutoff, labels, coords)
  vectors <- NULL
  values <- numeric(0)
  if (is.null(n_modes)) {
    msf <- r$fluctuations
    residual <- r$residual
    eigensolver <- "selected inversion"
  } else {
    values <- r$eigenvalues
    vectors <- r$vectors
    dd <- .tv_diagonal(vectors, seq_along(values), values)
    msf <- if (model == "anm") {
      node <- 3L * seq_len(n)
      dd[node - 2L] + dd[node - 1L] + dd[node]
    } else dd
    residual <- .tv_mode_residual(model, i, j, k, coords, values, vectors)
    eigensolver <- "shift-invert Lanczos"
  }
  correlations <- NULL
  if (!is.null(chosen)) {
    block <- if (is.null(n_modes)) r$block else {
      rows <- as.vector(t(outer(d * (chosen - 1L), seq_len(d), "+")))
      v <- vectors[rows, , drop = FALSE]
      v %*% (t(v) / values)
    }
    traces <- if (d == 3L) {
      m <- length(chosen); at <- 3L * seq_len(m)
      (block[at - 2L, at - 2L] + block[at - 1L, at - 1L]) + block[at, at]
    } else block
    s <- sqrt(diag(traces))
    correlations <- traces / outer(s, s)
  }
  list(fluctuations = msf, eigenvalues = values, contacts = contacts, zero_modes = rigid,
       modes = if (is.null(n_modes)) order - rigid else n_modes, vectors = vectors,
       eigensolver = eigensolver, residual = residual, memory = need,
       factor_nonzeros = r$factor_nonzeros, cross_correlations = correlations,
       condition = r$condition, accuracy = r$accuracy)
}

# The largest |H v - lambda v| / |H| of the modes, H v from the springs alone
# (|H| bounded by twice the largest diagonal element).
.tv_mode_residual <- function(model, i, j, k, coords, values, vectors) {
  n <- nrow(coords)
  if (model == "gnm") {
    dg <- as.vector(tapply(c(k, k), factor(c(i, j), levels = seq_len(n)), sum, default = 0))
    worst <- 0
    for (c in seq_along(values)) {
      x <- vectors[, c]
      pull <- k * (x[i] - x[j])
      hv <- as.vector(tapply(c(pull, -pull), factor(c(i, j), levels = seq_len(n)), sum,
                             default = 0))
      worst <- max(worst, sqrt(sum((hv - values[c] * x)^2)))
    }
    return(worst / (2 * max(dg)))
  }
  u <- coords[i, , drop = FALSE] - coords[j, , drop = FALSE]
  u <- u / sqrt(rowSums(u * u))
  f <- factor(c(i, j), levels = seq_len(n))
  dg <- sapply(1:3, function(a) as.vector(tapply(c(k * u[, a]^2, k * u[, a]^2), f, sum,
                                                 default = 0)))
  worst <- 0
  for (c in seq_along(values)) {
    x <- matrix(vectors[, c], ncol = 3, byrow = TRUE)
    rel <- x[i, , drop = FALSE] - x[j, , drop = FALSE]
    pull <- (k * rowSums(u * rel)) * u
    hv <- sapply(1:3, function(a) as.vector(tapply(c(pull[, a], -pull[, a]), f, sum,
                                                   default = 0)))
    worst <- max(worst, sqrt(sum((as.vector(t(hv)) - values[c] * vectors[, c])^2)))
  }
  worst / (2 * max(dg))
}
