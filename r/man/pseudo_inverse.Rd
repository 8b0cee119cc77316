\name{pseudo_inverse}
\alias{pseudo_inverse}
\title{Pseudo-inverse from eigenpairs}
\description{
Sums, over positions \code{m = skip+1 .. n}, the outer products
\eqn{v w^T / \lambda_m}{v w' / lambda[m]}, where v and w are the columns
\code{modes[m]} of \code{vectors} and \code{right}: the pseudo-inverse of a
symmetric matrix without its first \code{skip} modes.
}
\usage{
pseudo_inverse(vectors, eigenvalues, modes = seq_len(nrow(vectors)), skip = 6,
               right = vectors)
}
\arguments{
\item{vectors}{an n x n matrix of eigenvectors (columns).}
\item{eigenvalues}{n eigenvalues, taken by position m.}
\item{modes}{n column numbers (1-based): position m uses column
  \code{modes[m]} of the vectors. Only positions after \code{skip} are read.}
\item{skip}{the number of leading positions left out (the six rigid-body
  modes of a spring network).}
\item{right}{the vectors of the column factor, \code{vectors} by default.}
}
\value{The n x n matrix. It is exactly symmetric whatever \code{right} is:
element (j, i), i < j, receives the terms of element (i, j).}
\details{
The routine reads \code{vectors}, \code{right} and \code{eigenvalues} where R
holds them (no copy when they are already double) and writes into one n x n
result. A used mode number outside \code{1 .. n} is an error naming its
position; a zero eigenvalue among the used ones is not checked and gives
\code{Inf} or \code{NaN} elements.

The defaults are those of the Python package's \code{pseudo_inverse}
(\code{skip = 6}, every mode in order, \code{right} the same vectors),
with mode numbers counted from 1 here and from 0 there; the Python function
also splits the sum over threads (\code{jobs}), which this one does not.

\code{eigen()} lists the eigenvalues in decreasing order; pass the zero
modes first with \code{k <- rev(seq_along(e$values))} and
\code{pseudo_inverse(e$vectors, e$values[k], modes = k)}.
}
\seealso{\code{\link{hessian}}, \code{\link{anm_fluctuations}}}
\examples{
a <- crossprod(matrix(c(2, 1, 0, 1, 3, 1, 0, 1, 0), 3))
e <- eigen(a, symmetric = TRUE)
k <- rev(seq_along(e$values))
p <- pseudo_inverse(e$vectors, e$values[k], modes = k, skip = 0)
all.equal(p, solve(a))
}
