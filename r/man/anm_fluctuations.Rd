\name{anm_fluctuations}
\alias{anm_fluctuations}
\title{Predicted fluctuations of an anisotropic network model}
\description{
The fluctuations of \code{\link{elastic_network}} for an anisotropic network
model with unit springs within \code{cutoff}: the contact network
(\code{\link{contact_network}}), its Hessian (\code{\link{hessian}}), R's
symmetric \code{eigen()}, and the trace of each node's 3 x 3 diagonal block
of the pseudo-inverse without the six zero modes (each element bit for bit
what \code{\link{pseudo_inverse}} gives there): the predicted mean-square
fluctuation of each node, to compare with experimental B-factors. A network
in pieces at \code{cutoff} (more than six zero modes) is an error naming
the loose nodes.
}
\usage{
anm_fluctuations(x, cutoff = 15)
}
\arguments{
\item{x}{an N x 3 matrix of coordinates, a structure from
  \code{\link{read_structure}}, or a \code{pdb} object of the bio3d package
  (its C-alpha atoms, first model) when bio3d is installed.}
\item{cutoff}{the contact distance (15 by default, in the units of the
  coordinates).}
}
\value{A numeric vector of N fluctuations (no temperature factor).}
\details{
On a \code{pdb} object the result equals
\code{bio3d::nma(pdb, ff = "anm", cutoff = 15, mass = FALSE, temp = NULL)$fluctuations}
up to the rounding of the eigenvalues to six decimals that \code{nma()}
applies. The Python package's \code{anm_fluctuations} (same default
\code{cutoff = 15}) computes the same bits from the same file on the same
LAPACK with the same thread count (dsyevr in both) and returns them in a record with the eigenvalues
and counts of contacts and zero modes; this function returns the
fluctuations only (\code{\link{elastic_network}} returns the record).
}
\examples{
pdb <- readLines(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
ca <- pdb[startsWith(pdb, "ATOM") & substr(pdb, 13, 16) == " CA "]
xyz <- cbind(as.numeric(substr(ca, 31, 38)), as.numeric(substr(ca, 39, 46)),
             as.numeric(substr(ca, 47, 54)))
b <- as.numeric(substr(ca, 61, 66))               # experimental B-factors
f <- anm_fluctuations(xyz)
cor(f, b)                                         # about 0.571
}
