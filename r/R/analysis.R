# Analyses built from the routines, each one call from data to result.
#
# anm_fluctuations: the structural chain, contact network, Hessian, R's
# symmetric eigensolver, pseudo-inverse without the six zero modes, and the
# trace of each node's 3 x 3 block.

.tv_calpha <- function(pdb) {
  if (!requireNamespace("bio3d", quietly = TRUE))
    .tv_stop("x: reading a 'pdb' object needs the bio3d package")
  sel <- bio3d::atom.select(pdb, "calpha", verbose = FALSE)
  matrix(pdb$xyz[1, sel$xyz], ncol = 3, byrow = TRUE)
}

anm_fluctuations <- function(x, cutoff = 15) {
  coords <- if (inherits(x, "pdb")) .tv_calpha(x) else x
  if (!is.matrix(coords) || !is.numeric(coords) || ncol(coords) != 3)
    .tv_stop("x: an N x 3 matrix of coordinates or a bio3d 'pdb' object is expected")
  n <- nrow(coords)
  if (n < 3) .tv_stop("x: at least 3 nodes are needed (3N - 6 modes), got ", n)
  if (anyNA(coords)) .tv_stop("x: coordinates must not be NA")
  network <- contact_network(coords, cutoff)
  e <- eigen(hessian(network, 1), symmetric = TRUE)
  # eigen() lists the eigenvalues in decreasing order: ascending, the six
  # zero modes (rigid translations and rotations) come first and are skipped.
  up <- rev(seq_len(3 * n))
  p <- pseudo_inverse(e$vectors, e$values[up], modes = up, skip = 6)
  d <- diag(p)
  node <- 3 * seq_len(n)
  d[node - 2] + d[node - 1] + d[node]
}
