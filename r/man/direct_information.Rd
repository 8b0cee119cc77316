\name{direct_information}
\alias{direct_information}
\alias{sequence_weights}
\alias{mean_field_memory}
\title{Sequence weights and the mean-field direct information}
\description{
The direct information of every pair of alignment columns under the
mean-field Potts model, and the sequence weights it uses: the Python
package's \code{tolvanex.direct_information} and
\code{tolvanex.sequence_weights}, with the same bits from the same codes.
}
\usage{
sequence_weights(codes, threshold = 0.8, q = 21, jobs = 1)
direct_information(codes, q = 21, weights = NULL, threshold = 0.8,
                   pseudocount = 0.5, reference = q - 2, jobs = 1, lapack_jobs = 1,
                   memory_limit = 0)
mean_field_memory(nrow, ncol, q = 21)
}
\arguments{
\item{codes}{an N x L matrix of codes in [0, q) (\code{\link{encode_alignment}}).}
\item{threshold}{identity above which two sequences count as one, in [0, 1].}
\item{q}{the number of states (21 for protein: 20 amino acids and the gap).}
\item{weights}{N sequence weights; by default \code{sequence_weights(codes, threshold)}.}
\item{pseudocount}{the weight of the uniform pseudo-count, in (0, 1).}
\item{reference}{the state whose couplings are zero: by default the last
  ordinary code before the one excluded code (19, Y, for protein).}
\item{jobs}{threads for the pair loops (-1: every core); the bits do not depend on it.}
\item{lapack_jobs}{OpenBLAS threads for the Cholesky inverse: 1 gives the
  bits of every host; more is faster on wide alignments.}
\item{memory_limit}{the memory allowed, a size as in \code{elastic_network}
  (\code{"2G"}, \code{"1e9B"}; a number without a unit is GiB), or 0 for
  no limit: a larger model is refused
  before it starts, with its estimate.}
\item{nrow, ncol}{the alignment's size.}
}
\details{
A sequence's weight is 1 / (the number of sequences similar to it, itself
included); two sequences are similar when their identity, the share of all
columns at which their codes are equal, is above \code{threshold}, compared
in integers (the threshold read to the nearest millionth N / 10^6:
\code{matches * 10^6 > N * ncol}, so exactly 80\% is not above 0.8). Every
code is a symbol: a gap facing a gap is a match. Meff is the weights' sum in
sequence order, the same number as \code{\link{effective_count}}. A warning says when Meff (computed, or the sum of the weights given) is
below 5: the sequences are too alike for the ranked pairs to mean much.

The frequencies are weighted and mixed with a uniform pseudo-count; the
connected correlations of every state but \code{reference}, a matrix of
L(q - 1) rows (\code{mean_field_memory} gives the bytes), are inverted by
LAPACK's Cholesky routines; each pair's two-site model is fitted to the two
columns' marginals by alternating field updates until no entry moves by more
than 1e-4, and its relative entropy to the product of the marginals is the
pair's direct information (nats). With the defaults this is ProDy's
\code{buildDirectInfoMatrix}.
}
\value{
\code{sequence_weights}: a list of \code{weights} (N doubles) and
\code{meff}. \code{direct_information}: a symmetric L x L matrix with a zero
diagonal. \code{mean_field_memory}: bytes.
}
\examples{
codes <- matrix(c(0L, 0L, 5L, 1L, 1L, 6L, 2L, 2L, 7L), 3)
sequence_weights(codes)$weights
set.seed(1)
di <- direct_information(matrix(sample(0:20, 300, TRUE), 50))
dim(di)
}
