\name{contact_network}
\alias{contact_network}
\title{Differences, squared distances and contacts of N nodes}
\description{
For every pair of nodes (rows of \code{coords}), the coordinate differences,
the squared distance \eqn{(dx^2 + dy^2) + dz^2} and whether the distance is
at most \code{cutoff}.
}
\usage{
contact_network(coords, cutoff)
}
\arguments{
\item{coords}{an N x 3 numeric matrix of coordinates (x, y, z).}
\item{cutoff}{the contact distance, in the units of \code{coords}; its
  square is compared with the squared distances.}
}
\value{
A list of five N x N matrices: \code{contacts} (integer, 1 for a pair in
contact, else 0; 0 on the diagonal), \code{diff_x}, \code{diff_y},
\code{diff_z} (\code{x[p] - x[q]} in element (p, q)) and \code{sq_dist}.
Diagonals are 0. A \code{NaN} coordinate gives no contacts.
}
\details{
The matrices are allocated once and written by the library in place, so a
network of 3000 nodes (five 72 MB matrices) costs little more than the
allocation.
}
\seealso{\code{\link{hessian}}, \code{\link{anm_fluctuations}}}
\examples{
pdb <- readLines(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
ca <- pdb[startsWith(pdb, "ATOM") & substr(pdb, 13, 16) == " CA "]
xyz <- cbind(as.numeric(substr(ca, 31, 38)), as.numeric(substr(ca, 39, 46)),
             as.numeric(substr(ca, 47, 54)))
net <- contact_network(xyz, cutoff = 15)
sum(net$contacts) / 2                         # pairs in contact
}
