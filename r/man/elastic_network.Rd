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
(\code{\link{kirchhoff}}), its eigenpairs from the companion library's one
dense entry (LAPACK dsyevr or dsyevd, the call the Python package makes), and the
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
                solver = c("auto", "dense", "sparse"), memory_limit = NULL,
                eigensolver = NULL)
\method{print}{tolvanex_enm}(x, ...)
\method{plot}{tolvanex_enm}(x, what = c("fluctuations", "cross_correlations"), ...)
}
\arguments{
\item{x}{a structure from \code{\link{read_structure}}, a bio3d \code{pdb}
  object (its C-alpha atoms), or an N x 3 matrix of coordinates; for
  \code{print} and \code{plot}, the result.}
\item{model}{\code{"anm"} or \code{"gnm"}.}
\item{cutoff}{contact distance in \enc{Å}{A}, positive; \code{Inf} for every
  pair. By default 15 \enc{Å}{A} (ANM) or 10 \enc{Å}{A} (GNM) with unit
  springs, \code{Inf} for the distance-dependent ones.}
\item{springs}{\code{"cutoff"} (one unit spring per contact),
  \code{"inverse-square"} (1 / r^2, the parameter-free ANM),
  \code{"hinsen"} (Hinsen's C-alpha force field, \code{\link{hinsen_springs}}),
  a number, or a function of two N x N matrices, the distances and the
  sequence separations (|i - j| within a chain, \code{Inf} between chains),
  returning the N x N spring constants. Spring constants must be finite and
  non-negative (an error names the first contacts that break it); a zero
  spring holds nothing, and a network it leaves loose is in pieces. The sparse
  path calls the function on the contact pairs' vectors: it must work
  elementwise.}
\item{n_modes}{sum only the \code{n_modes} lowest non-zero modes (in
  ascending order; only those and the zero modes are computed, unless
  \code{eigensolver} says otherwise); every mode by default.}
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
  what is asked (no cut-off, \code{pieces = "allow"}, every eigenvector, an
  \code{eigensolver}), and the dense path where the sparse estimate is over
  the budget and the dense one is not.}
\item{memory_limit}{the memory the job may use: a number with an optional
  unit, B, K, M, G or T (KB, KiB alike; every unit a power of 1024), as in
  \code{"8G"}, \code{"512 MiB"} or \code{"4096B"}; a number without a unit,
  and an R number, is GiB (\code{4} is 4 GiB); \code{0} is no limit, as
  for the coupling models. The same grammar as the
  Python package, the command line and the variable, read by the library's
  one function. By default the environment variable
  \code{TOLVANEX_MEMORY_LIMIT}, else the memory available (MemAvailable in
  /proc/meminfo, or what is left under the cgroup's limit). A job estimated
  above it is an error before any work, giving the estimate and the budget.}
\item{eigensolver}{dense path only: \code{"auto"} (the default for every
  mode: LAPACK dsyevr over every eigenpair, or divide and conquer on
  dsyevr's reduction when the spectrum is one of repeated levels, a
  symmetric assembly's), \code{"evr"} (dsyevr) or \code{"evd"} (dsyevd) decompose the
  whole matrix, and with \code{n_modes} the lowest modes of that are summed;
  \code{"subset"} (the default with \code{n_modes}) computes only the modes
  summed: dsyevr over the zero modes and the \code{n_modes} lowest others,
  or, without \code{n_modes}, over every mode (the same call, and bits, as
  \code{"evr"}). The Python package's \code{eigensolver} argument, with the
  same defaults.}
\item{what}{\code{plot} draws the predicted B-factors beside the
  experimental ones (\enc{Å²}{A^2}, the axis from 0), one panel per chain
  with its Pearson r, gaps shaded and a residue alone between two gaps drawn
  as a point; more than four chains (an assembly) are one panel along every
  chain, a line at each chain border, above a strip of each chain's Pearson
  r. Or the cross-correlation map (-1 blue to +1 red, with a colour key; both
  axes in residue numbers, placed in chain order so that insertion codes
  such as 52A stand in the file's order; chain borders drawn and the chains
  named; for an assembly the axes name the chains). The titles name the structure (its file's name without the
  extensions), the model, the springs and cut-off and the modes summed.}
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
path), \code{condition} (the largest eigenvalue over the lowest non-zero
one; the sparse path's estimate from a few Lanczos steps),
\code{accuracy} (the relative accuracy that condition leaves, max(1e-12,
100 * 2^-52 * condition): the two solvers' fluctuations agree to within
it), \code{memory} (the estimate in bytes), \code{factor_nonzeros},
\code{cross_correlations} (or \code{NULL}), \code{loose}, \code{bfactors}
(from a structure), \code{offset} and \code{scale} (the line from
fluctuation to B-factor, predicted B = offset + scale * fluctuation, in
\enc{Å²}{A^2}), \code{fit} (how the line was chosen: \code{"median/MAD"},
\code{"mean/SD"}, \code{"origin"} or \code{"none"}), \code{r} (the Pearson
correlation of fluctuations and B-factors), \code{chain_fits} (a data
frame with a row per chain: \code{chain}, \code{residues}, \code{offset},
\code{scale}, \code{r}, \code{NA} below 3 residues with a B-factor,
\code{kind} and \code{nodes}, the residues with one; every line and r from
the companion library, the fit the Python package makes), \code{predicted_b}
(offset + scale * fluctuation), \code{name} (the structure's), \code{chains},
\code{numbers} and \code{icodes}. B-factors all equal (to within 1e-12 of
their mean) carry no information: then \code{scale} and \code{r} are
\code{NA}, \code{fit} is \code{"none"}, \code{predicted_b} is the unscaled
fluctuations, and a warning says so. \code{r} is also \code{NA} when the
fluctuations are equal to that rounding (a complete graph's GNM): no
correlation of rounding noise is reported, and the line is the
least-squares factor through the origin. \code{print} shows a summary with
the correlation over all residues and per chain and the line; \code{plot}
draws the B-factors and the predicted B-factors along each chain (the
unscaled fluctuations on their own axis when the B-factors are all equal),
or the cross-correlation map.
}
\details{
The fluctuations are summed on the host in the library's order for the
pseudo-inverse's elements (each from 0, plus (v * v) / lambda for the modes
in ascending order, one at a time): each is bit for bit the element of the
full \code{\link{pseudo_inverse}}, without its cost. The Python package's
\code{elastic_network} (and the \code{tolvanex enm} command) computes the
same bits from the same PDB file on the same LAPACK: both read the
coordinates as correctly rounded doubles and take the eigenpairs from the
same library call, with the same driver for the same request, on one
OpenBLAS thread (its thread count changes LAPACK's last bits). Every
eigenvector, on either path, has its component of largest magnitude
positive (the first such in index order on ties), so the modes written to
a file (\code{\link{write_nmd}}) have the same signs in every host. On the sparse
path both hosts call the same library functions with the same spring
constants: the same bits on the same BLAS. The fluctuations
equal ProDy's \code{calcSqFlucts} and the full-precision sums of bio3d's
\code{build.hessian} to about 1e-12 relative; \code{bio3d::nma()} rounds its
eigenvalues to six decimals, and \code{bio3d::gnm()} multiplies by 3 kB T.

The line from fluctuation to B-factor gives the prediction the B-factors'
median and median absolute deviation (MAD): scale = MAD(b) / MAD(f),
offset = median(b) - scale * median(f). A least-squares line would be
pulled flat by the few residues an elastic network lets swing freely (a
loose terminus fluctuates some hundred times the median) and hide the
profile along the rest of the chain. Where a MAD is zero (more than half
the values equal) the means and standard deviations stand in; with
fluctuations equal to rounding it is the least-squares factor through the
origin, and with B-factors all equal there is no line (the prediction is
the fluctuation itself). Every sum runs left to right in doubles, so the Python package's
\code{bfactor_fit} gives the same bits.

Errors: a non-finite coordinate (naming the residue), a cut-off that is not
positive, a network in pieces or with another free motion (more zero modes
than its rigid motions: eigenvalues at most 1e-8 of the largest, the rule of
both solvers; with \code{pieces = "error"}), a request the
chosen path cannot give, and a job over its memory budget. The network that
is not rigid and the job too large are conditions of classes
\code{tolvanex_not_rigid} and \code{tolvanex_too_large} (with the loose
nodes, or the estimate and the budget): see \code{\link{tolvanex_errors}}.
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
