# Analyses built from the routines, each one call from data to result.
#
# anm_fluctuations: the fluctuations of elastic_network() (enm.R) for an
# anisotropic network model with unit springs within `cutoff`: contact
# network, Hessian, R's symmetric eigensolver, and each node's trace of its
# 3 x 3 block of the pseudo-inverse without the six zero modes.

.tv_calpha <- function(pdb) {
  if (!requireNamespace("bio3d", quietly = TRUE))
    .tv_stop("x: reading a 'pdb' object needs the bio3d package")
  sel <- bio3d::atom.select(pdb, "calpha", verbose = FALSE)
  matrix(pdb$xyz[1, sel$xyz], ncol = 3, byrow = TRUE)
}

anm_fluctuations <- function(x, cutoff = 15) {
  coords <- if (inherits(x, "pdb")) .tv_calpha(x) else if (inherits(x, "tolvanex_structure")) x$coords
            else x
  if (!is.matrix(coords) || !is.numeric(coords) || ncol(coords) != 3)
    .tv_stop("x: an N x 3 matrix of coordinates or a bio3d 'pdb' object is expected")
  n <- nrow(coords)
  if (n < 3) .tv_stop("x: at least 3 nodes are needed (3N - 6 modes), got ", n)
  elastic_network(coords, "anm", cutoff)$fluctuations
}
