\name{plm_couplings}
\alias{plm_couplings}
\title{Direct couplings from the pseudo-likelihood Potts model (plmDCA)}
\description{
Fits a Potts model to the alignment by its symmetric pseudo-likelihood and
scores every pair of columns by the Frobenius norm of its gauged coupling
block, with the average-product correction: the Python package's
\code{tolvanex.plm_couplings}, with the same bits from the same codes.
}
\usage{
plm_couplings(codes, q = 21, weights = NULL, threshold = 0.8, lambda_h = 0.01,
              lambda_j = NULL, tolerance = 1e-3, max_iterations = 500,
              threads = 1, gap = q - 1, history = 3, memory_limit = NULL,
              fit = c("symmetric", "asymmetric"))
}
\arguments{
\item{codes}{an N x L matrix of codes in [0, q) (\code{\link{encode_alignment}}), L >= 2.}
\item{q}{the number of states, in [2, 64] (21 for protein: 20 amino acids and the gap).}
\item{weights}{N sequence weights; by default \code{sequence_weights(codes, threshold)}.}
\item{threshold}{identity threshold of the default weights.}
\item{lambda_h}{the L2 penalty on the fields.}
\item{lambda_j}{the L2 penalty on the couplings; by default 0.01 (q - 1)(L - 1)
  for the symmetric fit and half that, 0.005 (q - 1)(L - 1), per direction
  for the asymmetric one.}
\item{tolerance}{the fit stops when the gradient's norm is at most
  \code{tolerance} times its norm at the start.}
\item{max_iterations}{L-BFGS iterations at most.}
\item{threads}{threads (-1: every core); the bits do not depend on it.}
\item{gap}{the state the scores leave out (\code{NULL}: none).}
\item{history}{L-BFGS correction pairs, in [1, 64].}
\item{memory_limit}{the memory allowed, a size as in \code{elastic_network}
  (\code{"2G"}, \code{"1e9B"}; a number without a unit is GiB), or 0 for
  no limit (default: the memory available now): a larger fit is refused before it starts, with its estimate.}
\item{fit}{\code{"symmetric"} fits every pair's block once (its memory grows
  as L^2: about 10 GB at 5,000 x 800); \code{"asymmetric"} fits each
  column's conditional model (fields h_r, couplings J_rj to every other
  column) on its own, a pair's block then the mean of its two directions,
  (J_ij + J_ji^T) / 2; its memory is O(L q^2) per thread plus the blocks
  waiting for their partner (at most L^2 / 4, about 2.3 GB at 5,000 x 1,500).
  There \code{objective} is the columns' sum, \code{iterations} the most any
  column took and \code{converged} whether every column met the tolerance.}
}
\details{
The model has fields h_i(a) and couplings J_ij(a, b) over all q states and
minimises -sum_n w_n sum_i log P(x_i | the other columns of sequence n) +
lambda_h ||h||^2 + lambda_j ||J||^2 (each pair once) by L-BFGS, starting
from the fields of the independent-column model. A pair's score is the
Frobenius norm of its block in the zero-sum gauge without the \code{gap}
state. The order of every sum is fixed (see the companion's header,
tolvanex_models.h), so results do not depend on \code{threads}. A warning says when Meff (computed, or the sum of the weights given) is
below 5: the sequences are too alike for the ranked pairs to mean much.
}
\value{
A list: \code{scores} (L x L, raw), \code{apc} (their average-product
correction), \code{objective}, \code{iterations}, \code{gradient_norm},
\code{converged}, \code{fields} (L x q), \code{weights}, \code{meff},
\code{lambda_h}, \code{lambda_j}.
}
\examples{
set.seed(1)
codes <- matrix(sample(0:20, 400, TRUE), 50)
codes[, 6] <- codes[, 2]
fit <- plm_couplings(codes)
fit$converged
which.max(fit$scores[2, ])
which.max(plm_couplings(codes, fit = "asymmetric")$scores[2, ])
}
