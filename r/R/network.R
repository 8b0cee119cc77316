# The structural routines: contact network, spring-network Hessian,
# pseudo-inverse from eigenpairs and B-factor sums. contactDist, buildHess
# and invHess go through the .Call shims of src/shims.c, which hand R's own
# memory to the routine and allocate each output once: their N x N inputs
# and outputs would cost more to copy than to compute. getBfacs, which
# reads one matrix and writes N sums, goes through .C.

contact_network <- function(coords, cutoff) {
  if (!is.matrix(coords) || !is.numeric(coords) || ncol(coords) != 3)
    .tv_stop("coords: an N x 3 numeric matrix is expected")
  bad <- which(!is.finite(rowSums(coords)))
  # A NaN distance is no contact and no spring: a silent hole in the network.
  if (length(bad)) .tv_stop("coords: node ", bad[1], " has a non-finite coordinate (",
                            paste(coords[bad[1], ], collapse = ", "), ")")
  cutoff <- .tv_real(cutoff, "cutoff")
  if (is.na(cutoff) || cutoff < 0) .tv_stop("cutoff: a non-negative distance is expected")
  .Call(C_tv_contact_network, .tv_double(coords), cutoff * cutoff)
}

hessian <- function(network, springs = 1) {
  fields <- c("contacts", "diff_x", "diff_y", "diff_z", "sq_dist")
  if (!is.list(network) || !all(fields %in% names(network)))
    .tv_stop("network: the list contact_network() returns is expected")
  n <- .tv_square(network$contacts, "network$contacts")
  for (f in fields[-1]) .tv_square(network[[f]], paste0("network$", f), n)
  contacts <- network$contacts
  if (!is.integer(contacts)) contacts <- .tv_whole(contacts, "network$contacts")
  if (is.matrix(springs)) {
    .tv_square(springs, "springs", n)
  } else if (length(springs) != 1 || !is.numeric(springs)) {
    .tv_stop("springs: one spring constant or an N x N matrix is expected")
  }
  .Call(C_tv_hessian, contacts, .tv_double(springs), .tv_double(network$diff_x),
        .tv_double(network$diff_y), .tv_double(network$diff_z), .tv_double(network$sq_dist))
}

pseudo_inverse <- function(vectors, eigenvalues, modes = seq_len(nrow(vectors)), skip = 6,
                           right = vectors) {
  n <- .tv_square(vectors, "vectors")
  .tv_square(right, "right", n)
  if (!is.numeric(eigenvalues) || length(eigenvalues) != n)
    .tv_stop("eigenvalues: ", .tv_plural(n, "value"), " expected")
  if (length(modes) != n) .tv_stop("modes: ", .tv_plural(n, "mode number"), " expected")
  modes <- .tv_whole(modes, "modes")
  # At most every one of the n positions (the empty sum, zeros); more is a
  # count of some other matrix's modes.
  skip <- .tv_count(skip, "skip", 0, n)
  # The range of the used mode numbers is checked by the routine itself
  # (it sets the output to NaN), and that signal becomes the error naming
  # `modes` in the shim.
  .Call(C_tv_pseudo_inverse, .tv_double(vectors), .tv_double(eigenvalues), modes, skip,
        .tv_double(right))
}

bfactor_sums <- function(matrix) {
  n <- .tv_square(matrix, "matrix")
  .C(C_getBfacs, n, .tv_double(matrix), sums = double(n), NAOK = TRUE)$sums
}
