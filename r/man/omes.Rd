\name{omes}
\alias{omes}
\alias{sca}
\alias{protein_ambiguity}
\title{OMES and SCA of alignment columns}
\description{
Observed-minus-expected-squared and statistical-coupling scores of every pair
of columns, unweighted: the Python package's \code{tolvanex.omes} and
\code{tolvanex.sca}, with the same bits from the same codes.
}
\usage{
omes(codes, q = 21, shares = NULL, jobs = 1)
sca(codes, q = 21, shares = NULL, background = .tv_sca_background, jobs = 1)
protein_ambiguity(sequences, codes)
}
\arguments{
\item{codes}{an N x L matrix of codes in [0, q + k): codes from q on are
  ambiguous letters.}
\item{q}{the number of states.}
\item{shares}{a k x q matrix: row c gives how the count of code q + c - 1
  is shared among the states.}
\item{background}{background frequencies of the states (the 20 amino acids
  for protein; missing states take no part).}
\item{jobs}{threads (-1: every core); the bits do not depend on it.}
\item{sequences}{the aligned sequences the codes were encoded from.}
}
\details{
OMES is N times the sum over state pairs with f_i(a) f_j(b) > 0 of
(f_ij(a, b) - f_i(a) f_j(b))^2 / (f_i(a) f_j(b)), gaps included, zero on the
diagonal. SCA weighs each state by phi_i(a) = log(f (1 - b) / ((1 - f) b))
(0 where f is 0 or 1), projects each column on u_i = phi_i f_i / |phi_i f_i|
and scores |sum phi_i(a) u_i(a) phi_j(b) u_j(b) (f_ij(a, b) - f_i(a) f_j(b))|,
the diagonal included. \code{protein_ambiguity} gives X, B, Z and J codes
21 to 24 and their shares (X: 1/20 of each amino acid; B: D and N; Z: E and
Q; J: I and L); with them these are ProDy's \code{buildOMESMatrix} and
\code{buildSCAMatrix}.
}
\value{
An L x L matrix; for \code{protein_ambiguity} a list of \code{codes} and
\code{shares}.
}
\examples{
codes <- matrix(c(0L, 1L, 0L, 1L, 0L, 1L, 0L, 1L), 4)
omes(codes, q = 2)
a <- protein_ambiguity(c("AX", "AC"), matrix(c(0L, 0L, 20L, 1L), 2))
sca(a$codes, shares = a$shares)
}
