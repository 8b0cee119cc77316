\name{average_product_correction}
\alias{average_product_correction}
\alias{average_sum_correction}
\alias{normalise}
\alias{score_variant}
\alias{column_entropy}
\title{Corrected and normalised coupling scores}
\description{
Exact functions of a score matrix from \code{\link{mutual_information}},
computed in a stated order so that they give the same bits as the Python
package's \code{tolvanex.analysis} functions of the same names.
}
\usage{
average_product_correction(scores)
average_sum_correction(scores)
normalise(scores, how = c("joint", "min", "max"), entropy = NULL)
score_variant(scores, correction = NULL, normalisation = NULL, entropy = NULL)
column_entropy(codes, q = 21, excluded = 1)
}
\arguments{
\item{scores}{a symmetric score matrix of order 2 or more.}
\item{how, normalisation}{\code{"joint"}: \eqn{S / (H_i + H_j - S)};
  \code{"min"}: \eqn{S / min(H_i, H_j)}; \code{"max"}: \eqn{S / max(H_i,
  H_j)}; a denominator that is not positive gives 0.}
\item{entropy}{the column entropies \eqn{H}; by default the diagonal of
  \code{scores} (each column's entropy for the raw scores).}
\item{correction}{\code{"apc"} or \code{"asc"}.}
\item{codes, q, excluded}{a code matrix, the alphabet size and the number of
  excluded codes.}
}
\details{
With D the scores with a zero diagonal: the column sums \eqn{c_j} add the
rows of D one at a time in ascending order, their total \eqn{T} adds the
\eqn{c_j} in ascending order; \eqn{mean_j = c_j / (n - 1)} and \eqn{mean =
T / (n (n - 1))}. The average-product correction is \eqn{S(i, j) - mean_i
mean_j / mean}, the average-sum correction \eqn{S(i, j) - ((mean_i +
mean_j) - mean)}; both have \code{NaN} on the diagonal. The corrections and
normalisations are the companion library's (the entries the Python package
calls too), so both give the same bits.
\code{score_variant} normalises first, then corrects.
\code{column_entropy} is the library's own diagonal for each column alone:
over the rows with an ordinary code when \code{excluded > 0} (SUMI), over
all rows and codes otherwise (ORMI).
}
\value{A matrix of the shape of \code{scores}; a vector for
  \code{column_entropy}.}
\examples{
codes <- encode_alignment(c("ACDEF", "ACDEW", "WCDKF", "AYDEF"))
s <- mutual_information(codes, 21, 1, "sumi")
average_product_correction(s)
score_variant(s, "asc", "joint")
column_entropy(codes)
}
