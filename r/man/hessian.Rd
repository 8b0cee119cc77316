\name{hessian}
\alias{hessian}
\title{Hessian of a spring network}
\description{
The 3N x 3N Hessian of the spring network on a contact network: node p owns
rows and columns \code{3p-2, 3p-1, 3p} (x, y, z). For each contact (r, c)
with spring constant g, difference vector u and squared distance f, block
(r, c) is \eqn{-g u u^T / f} and the diagonal block of r accumulates
\eqn{g u u^T / f}.
}
\usage{
hessian(network, springs = 1)
}
\arguments{
\item{network}{the list \code{\link{contact_network}} returns.}
\item{springs}{one spring constant for every contact, or an N x N matrix of
  them (read at contacts only).}
}
\value{
The 3N x 3N numeric matrix. Two coincident nodes in contact give
\code{NaN} (0/0).
}
\seealso{\code{\link{pseudo_inverse}}, \code{\link{anm_fluctuations}}}
\examples{
xyz <- rbind(c(0, 0, 0), c(3.8, 0, 0), c(3.8, 3.8, 0), c(0, 3.8, 3.8))
h <- hessian(contact_network(xyz, cutoff = 7))
dim(h)
round(eigen(h, symmetric = TRUE, only.values = TRUE)$values, 6)   # six zero modes
}
