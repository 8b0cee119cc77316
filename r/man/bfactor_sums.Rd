\name{bfactor_sums}
\alias{bfactor_sums}
\title{Per-node B-factor sums of an N x N matrix}
\description{
For each node i, the sum over j != i of \eqn{C_{jj} - (2N-2) C_{ij}}{C[j,j] - (2N-2) C[i,j]}
followed by \eqn{C_{jk}}{C[j,k]} for every k other than j and i, added term
by term in ascending j and k.
}
\usage{
bfactor_sums(matrix)
}
\arguments{
\item{matrix}{an N x N numeric matrix C.}
}
\value{A numeric vector of N sums.}
\examples{
bfactor_sums(matrix(c(1, 10, 100, 1000), 2))     # 800 -19
}
