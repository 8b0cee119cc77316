\name{pair_term}
\alias{pair_term}
\title{The pair term of one element}
\description{
The term that \code{\link{coupling_matrix}} reads for element (row, col):
\code{values[row, col] * weight} when \code{col == row + 1} and
\code{flag == 1} (0 for any other flag), 0 when \code{row == col + 1}, and
\code{(values[row, col] * factors[row, col]) * 0.5} for every other element,
the diagonal included.
}
\usage{
pair_term(values, factors, row, col, weight = 1, flag = 0)
}
\arguments{
\item{values, factors}{n x n numeric matrices.}
\item{row, col}{the element, 1-based.}
\item{weight}{the weight of the first super-diagonal.}
\item{flag}{the element's flag; on when it equals 1.}
}
\value{One number.}
\examples{
v <- matrix(1:9 + 0.5, 3); f <- matrix(2, 3, 3)
pair_term(v, f, 1, 2, weight = 3, flag = 1)       # v[1, 2] * 3
pair_term(v, f, 2, 2)                             # (v[2, 2] * 2) * 0.5
}
