\name{tolvanex-package}
\alias{tolvanex-package}
\alias{tolvanex}
\docType{package}
\title{Exact coupling scores and contact networks}
\description{
Mutual-information scores of every pair of columns of a coded alignment
(\code{\link{mutual_information}}, \code{\link{encode_alignment}}); the
contact network, spring-network Hessian, pseudo-inverse and B-factor sums of
a structure (\code{\link{contact_network}}, \code{\link{hessian}},
\code{\link{pseudo_inverse}}, \code{\link{bfactor_sums}}, and the whole
chain in \code{\link{anm_fluctuations}}); coupling-matrix assembly
(\code{\link{pair_term}}, \code{\link{coupling_matrix}},
\code{\link{interaction_matrix}}).

Every result is fixed to the last bit by the library's order of operations:
the same inputs give the same doubles on every machine and every
instruction-set path (AVX2 kernels are chosen at run time from the CPU), so
results can be compared with \code{identical()}. Indices are 1-based; symbol
codes are 0-based data. Argument errors name the argument.
}
\keyword{package}
