\name{coupling_matrix}
\alias{coupling_matrix}
\title{Listed entries of a coupling matrix}
\description{
Assigns the listed entries of an n x n coupling matrix and their mirrors,
pair by pair in list order. With P(x, y) the \code{\link{pair_term}} of
element (x, y) (its flag taken from \code{flags}): a pair (a, b) with a != b
gets \code{scale * (-P(a, b) - P(b, a))}; a pair (a, a) gets \code{scale}
times the sum of \code{P(a, j) + P(j, a)} over j = 1..n, started at
\code{-10 / scale} for a = 1 and at 0 otherwise.
}
\usage{
coupling_matrix(pairs, values, factors, flags = NULL, weight = 1, scale = 1,
                out = NULL)
}
\arguments{
\item{pairs}{a P x 2 matrix of index pairs, 1-based.}
\item{values, factors}{n x n numeric matrices.}
\item{flags}{an n x n matrix of flags (on where equal to 1); zeros by default.}
\item{weight, scale}{numbers, as described above.}
\item{out}{the n x n matrix whose unlisted entries are kept; zeros by default.}
}
\value{The n x n matrix.}
\examples{
n <- 4
v <- matrix(seq_len(n * n) / 8, n); f <- matrix(1, n, n)
coupling_matrix(rbind(c(1, 1), c(2, 3)), v, f, weight = 2, scale = 0.5)
}
