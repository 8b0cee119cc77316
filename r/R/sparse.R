# The sparse path of elastic_network() and the memory rule both paths share.
#
# The sparse path calls the companion's C functions (tolvanex_models.h)
# through the .Call shims of src/sparse_shims.c: contact pairs by cell lists,
# one spring constant per pair from the library's spring families (the
# dense path's too), the grounded sparse Cholesky factor and its selected inverse
# (every non-zero mode, exactly) or shift-invert Lanczos for n_modes. The
# same file gives the Python package's bits: the same library calls on the
# same coordinates and the same spring constants.
#
# A job is refused before any work when its memory estimate exceeds the
# budget of the library's one rule (.tv_memory_budget). Sizes, there and in the variable, are read by
# the library's one grammar (.tv_parse_size).

.tv_model_code <- c(anm = 1L, gnm = 2L)

# A memory size by the library's one grammar (tvm_parse_size), as every host
# reads it: a number with an optional unit B, K, M, G or T (KB, KiB alike:
# powers of 1024); a number without a unit, or an R number, is GiB; zero
# (0, "0", "0G") is 0, no limit.
.tv_parse_size <- function(x, name) {
  text <- if (is.numeric(x) && length(x) == 1) sprintf("%.17g", as.double(x)) else
    if (is.character(x) && length(x) == 1 && !is.na(x)) x else
      .tv_stop(name, ": a size such as \"4G\", \"512M\" or 4 (GiB) is expected")
  .tv_check(.Call(C_tv_parse_size, text), prefix = paste0(name, ": "))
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

# The dense path's peak (tvm_enm_dense_memory, Python's estimate): the
# largest of its phases; R's own copy of the matrix beside the one the
# library decomposes (.tv_eigen duplicates it) is counted too.
.tv_plan_flags <- c(pieces = 1L, every_vector = 2L, dense_driver = 4L, correlations = 8L,
                    host_matrix_copy = 16L)

.tv_dense_memory <- function(n, model, n_modes, correlations) {
  options <- .tv_plan_flags[["host_matrix_copy"]] +
    if (isTRUE(correlations)) .tv_plan_flags[["correlations"]] else 0L
  .tv_check(.Call(C_tv_enm_dense_memory, .tv_model_code[[model]], as.double(n),
                  as.double(if (is.null(n_modes)) 0 else n_modes), options))
}

# The library's choice of path (tvm_enm_choose_solver) for a request under
# the budget: list(chosen, dense_bytes, dense_fits, sparse_refusal).
.tv_plan <- function(model, n, cutoff, n_modes, solver, pieces, keep_vectors, eigensolver,
                     correlations, budget) {
  flags <- .tv_plan_flags
  options <- flags[["host_matrix_copy"]] + (if (pieces == "allow") flags[["pieces"]] else 0L) +
    (if (keep_vectors) flags[["every_vector"]] else 0L) +
    (if (!is.null(eigensolver)) flags[["dense_driver"]] else 0L) +
    (if (correlations) flags[["correlations"]] else 0L)
  .tv_check(.Call(C_tv_enm_choose_solver, .tv_model_code[[model]], as.double(n),
                  as.double(cutoff), as.double(if (is.null(n_modes)) 0 else n_modes),
                  c(auto = 0L, dense = 1L, sparse = 2L)[[solver]], as.integer(options),
                  if (is.null(budget)) 0 else as.double(budget$bytes), 0))
}

# Why the sparse path cannot give what is asked (NULL: it can), in words,
# from the library's reason.
.tv_refusals <- c(none = 0L, cutoff = 1L, pieces = 2L, every_vector = 3L, dense_driver = 4L)

.tv_sparse_refusal <- function(code, eigensolver) {
  switch(as.character(code),
         "1" = paste("springs between every pair make a dense matrix: the sparse path needs a",
                     "finite cutoff (inverse-square and Hinsen's springs take one too)"),
         "2" = "pieces = \"allow\" (a network in pieces) needs the dense path",
         "3" = "keep_vectors without n_modes is every eigenvector, a dense matrix",
         "4" = paste0("eigensolver \"", eigensolver, "\" is a dense LAPACK driver"),
         NULL)
}

# Each contact pair's spring constant: what .tv_springs() puts at those
# elements, by the same operations.
.tv_pair_springs <- function(i, j, sq_dist, springs, chains) {
  count <- length(i)
  if (is.numeric(springs) && length(springs) == 1) {
    if (!is.finite(springs)) .tv_stop("springs: a finite spring constant is expected")
    return(.tv_family_springs("constant", numeric(count), FALSE, springs))
  }
  if (identical(springs, "cutoff")) return(.tv_family_springs("cutoff", numeric(count)))
  g <- if (is.function(springs)) {
    s <- .tv_check(.Call(C_tv_enm_separations, as.integer(max(c(i, j, length(chains)), 0L)),
                         as.integer(i), as.integer(j),
                         if (!is.null(chains)) .tv_chain_codes(chains)))
    springs(sqrt(sq_dist), s)
  } else if (identical(springs, "inverse-square") || identical(springs, "hinsen")) {
    .tv_family_springs(springs, sq_dist, TRUE, 2.9)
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
# the rest, from the library (tvm_enm_piece_gap), as in Python.
.tv_piece_gap <- function(coords, outside) {
  storage.mode(coords) <- "double"
  label <- rep(0L, nrow(coords))
  label[outside] <- 1L
  .tv_check(.Call(C_tv_enm_piece_gap, coords, label, 0L))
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

# Each node's piece of the contact graph (numbered in the order of their
# first node), from the library (tvm_enm_pieces).
.tv_pair_pieces <- function(n, i, j) {
  .tv_check(.Call(C_tv_enm_pieces, as.integer(n), as.integer(i), as.integer(j)))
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
  # The host's arrays beside the library's estimate (the library's rule,
  # Python's too).
  extra <- .tv_check(.Call(C_tv_enm_sparse_host_memory, .tv_model_code[[model]], as.double(n),
                           as.double(length(i)), as.double(if (is.null(n_modes)) 0 else n_modes),
                           as.double(length(chosen)), 0L))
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
      # The modes' pseudo-inverse on the nodes' rows, in invHess's order
      # (tvm_enm_mode_block, Python's too).
      rows <- as.vector(t(outer(d * (chosen - 1L), seq_len(d), "+")))
      .tv_check(.Call(C_tv_enm_mode_block, vectors, as.double(values), as.integer(rows)))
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
# (|H| bounded by twice the largest diagonal element): the library's check
# (tvm_enm_mode_residual), Python's too.
.tv_mode_residual <- function(model, i, j, k, coords, values, vectors) {
  storage.mode(coords) <- "double"
  .tv_check(.Call(C_tv_enm_mode_residual, .tv_model_code[[model]], coords, as.integer(i),
                  as.integer(j), as.double(k), as.double(values), as.matrix(vectors)))
}
