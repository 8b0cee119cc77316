\name{hinsen_springs}
\alias{hinsen_springs}
\alias{inverse_square_springs}
\alias{kirchhoff}
\title{Spring constants and the Kirchhoff matrix of elastic networks}
\description{
The distance-dependent spring constants of \code{\link{elastic_network}},
and the GNM's Kirchhoff matrix of a contact network.
}
\usage{
hinsen_springs(distance, rmin = 2.9)
inverse_square_springs(distance)
kirchhoff(network, springs = 1)
}
\arguments{
\item{distance}{distances (a vector or matrix).}
\item{rmin}{the floor on distances of Hinsen's force field.}
\item{network}{the list \code{\link{contact_network}} returns.}
\item{springs}{one spring constant, or an N x N matrix of them.}
}
\value{
\code{hinsen_springs}: Hinsen's C-alpha force field (Hinsen et al. 2000,
Chem. Phys. 261, 25-37) in bio3d's units: (8.6e5 t - 2.39e5) 1e-2 for
r < 4 (neighbours along the backbone), (128 / t^6) 1e-2 otherwise, with
t = r / 10 and r raised to \code{rmin}; the same operations as the Python
package, so the same bits. \code{inverse_square_springs}: 1 / r^2 (Yang et
al. 2009, PNAS 106, 12347-12352; bio3d's \code{"pfanm"}). \code{kirchhoff}:
the N x N matrix with minus the spring constant at each contact and the sum
of a node's spring constants (added column by column) on the diagonal.
}
\examples{
hinsen_springs(c(3.8, 6, 15))
net <- contact_network(cbind(c(0, 3, 6), 0, 0), 4)
kirchhoff(net)
}
