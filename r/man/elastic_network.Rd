\name{elastic_network}
\alias{elastic_network}
\alias{print.tolvanex_enm}
\alias{plot.tolvanex_enm}
\title{Anisotropic and Gaussian network models of a structure}
\description{
Predicted mean-square fluctuations (and, when asked, cross-correlations) of
C-alpha atoms from an elastic network model built on the library's
routines: the contact network (\code{\link{contact_network}}), the ANM's
3N x 3N Hessian (\code{\link{hessian}}) or the GNM's N x N Kirchhoff matrix
(\code{\link{kirchhoff}}), R's \code{eigen()} (LAPACK dsyevr), and the
pseudo-inverse without the rigid-body modes (6 for the ANM, 1 for the GNM);
or, on the sparse path, the companion library's sparse matrix of the
contacts, its Cholesky factor with the rigid motions grounded and the
factor's selected inverse (every non-zero mode, exactly), or shift-invert
Lanczos for \code{n_modes}. A node's fluctuation is the trace of its 3 x 3 diagonal block of the ANM
pseudo-inverse, or its diagonal element of the GNM one.
}
\usage{
elastic_network(x, model = c("anm", "gnm"), cutoff = NULL, springs = "cutoff",
                n_modes = NULL, cross_correlations = FALSE,
                pieces = c("error", "allow"), keep_vectors = FALSE,
                solver = c("auto", "dense", "sparse"), memory_limit = NULL)
\method{print}{tolvanex_enm}(x, ...)
\method{plot}{tolvanex_enm}(x, what = c("fluctuations", "cross_correlations"), ...)
}
\arguments{
\item{x}{a structure from \code{\link{read_structure}}, a bio3d \code{pdb}
  object (its C-alpha atoms), or an N x 3 matrix of coordinates; for
  \code{print} and \code{plot}, the result.}
\item{model}{\code{"anm"} or \code{"gnm"}.}
\item{cutoff}{contact distance, positive; \code{Inf} for every pair. By
  default 15 (ANM) or 10 (GNM) with unit springs, \code{Inf} for the
  distance-dependent ones.}
\item{springs}{\code{"cutoff"} (one unit spring per contact),
  \code{"inverse-square"} (1 / r^2, the parameter-free ANM),
  \code{"hinsen"} (Hinsen's C-alpha force field, \code{\link{hinsen_springs}}),
  a number, or a function of two N x N matrices, the distances and the
  sequence separations (|i - j| within a chain, \code{Inf} between chains),
  returning the N x N spring constants (the sparse path calls it on the
  contact pairs' vectors: it must work elementwise).}
\item{n_modes}{sum only the \code{n_modes} lowest non-zero modes (every mode
  is decomposed; they are summed in ascending order); every mode by
  default.}
\item{cross_correlations}{\code{TRUE}: also compute the N x N normalised covariance
  C(i, j) = P(i, j) / sqrt(P(i, i) P(j, j)) from the library's
  \code{\link{pseudo_inverse}} (P(i, j) the trace of the 3 x 3 block for the
  ANM); or a vector of distinct nodes (1-based): that set's block only.}
\item{pieces}{what more zero modes than the model's rigid motions do:
  \code{"error"} stops naming the loose residues (those outside the
  network's largest piece, or the ANM nodes with fewer than three contacts);
  \code{"allow"} skips every zero mode and lists them in \code{loose}.}
\item{keep_vectors}{also return the summed modes' eigenvectors (as columns,
  ascending eigenvalues) in \code{vectors}.}
\item{solver}{\code{"dense"} (the whole matrix, every eigenpair from
  \code{eigen()}: O(N^3) time, O(N^2) memory), \code{"sparse"} (the
  companion's sparse solvers: about linear in N; it needs a finite cut-off,
  \code{pieces = "error"}, and \code{n_modes} for \code{keep_vectors}), or
  \code{"auto"}: the sparse path from 100 nodes on, or where
  the dense one would not fit in memory, unless only the dense one can give
  what is asked.}
\item{memory_limit}{the bytes the job may use (a number, or a text such as
  \code{"8G"}); by default the environment variable
  \code{TOLVANEX_MEMORY_LIMIT}, else the memory available (MemAvailable in
  /proc/meminfo, or what is left under the cgroup's limit). A job estimated
  above it is an error before any work, giving the estimate and the budget.}
\item{what}{\code{plot} draws the fluctuations beside the B-factors, one
  panel per chain, or the cross-correlation map (-1 blue to +1 red, chain
  borders drawn).}
\item{...}{passed to the plotting functions (\code{plot}); ignored by
  \code{print}.}
}
\value{
An object of class \code{"tolvanex_enm"}: a list with \code{fluctuations} (N),
\code{eigenvalues} (ascending), \code{contacts}, \code{zero_modes},
\code{model}, \code{cutoff}, \code{springs}, \code{modes} (the number
summed), \code{all_modes}, \code{vectors} (or \code{NULL}), \code{solver}
(\code{"dense"} or \code{"sparse"}), \code{eigensolver}, \code{residual} (the
sparse path's check |H y - P x| / |P x| over four fixed probes, or the
largest |H v - lambda v| / |H| of Lanczos modes; \code{NA} on the dense
path), \code{memory} (the estimate in bytes), \code{factor_nonzeros},
\code{cross_correlations} (or \code{NULL}), \code{loose}, \code{bfactors} (from a structure), \code{scale}
(least squares from fluctuation to B-factor) and \code{r} (their Pearson
correlation). \code{print} shows a summary; \code{plot} draws the
B-factors and the scaled fluctuations along each chain, or the
cross-correlation map.
}
\details{
The fluctuations are summed on the host in the library's order for the
pseudo-inverse's elements (each from 0, plus (v * v) / lambda for the modes
in ascending order, one at a time): each is bit for bit the element of the
full \code{\link{pseudo_inverse}}, without its cost. The Python package's
\code{elastic_network} (and the \code{tolvanex enm} command) computes the
same bits from the same PDB file on the same LAPACK with the same number
of threads (OpenBLAS's results depend on it): both read the
coordinates as correctly rounded doubles and decompose with dsyevr (with
\code{n_modes}, Python's default is a partial eigensolver;
\code{eigensolver = "evr"} there gives this function's bits). On the sparse
path both hosts call the same library functions with the same spring
constants: the same bits on the same BLAS. The fluctuations
equal ProDy's \code{calcSqFlucts} and the full-precision sums of bio3d's
\code{build.hessian} to about 1e-12 relative; \code{bio3d::nma()} rounds its
eigenvalues to six decimals, and \code{bio3d::gnm()} multiplies by 3 kB T.

Errors: a non-finite coordinate (naming the residue), a cut-off that is not
positive, a network in pieces (with \code{pieces = "error"}), a request the
chosen path cannot give, and a job over its memory budget.
}
\examples{
s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
anm <- elastic_network(s)
anm                                               # Pearson r about 0.571
gnm <- elastic_network(s, "gnm", springs = "inverse-square")
round(gnm$r, 3)
plot(anm)
cc <- elastic_network(s, cross_correlations = TRUE)$cross_correlations
dim(cc)
plot(elastic_network(s, cross_correlations = TRUE), "cross_correlations")
sparse <- elastic_network(s, solver = "sparse")
max(abs(sparse$fluctuations / anm$fluctuations - 1))   # about 1e-13
}
