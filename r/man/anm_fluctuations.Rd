\name{anm_fluctuations}
\alias{anm_fluctuations}
\title{Predicted fluctuations of an anisotropic network model}
\description{
Runs the structural chain on C-alpha coordinates: the contact network at
\code{cutoff} (\code{\link{contact_network}}), its Hessian with unit springs
(\code{\link{hessian}}), R's symmetric \code{eigen()}, the pseudo-inverse
without the six zero modes (\code{\link{pseudo_inverse}}), and the trace of
each node's 3 x 3 diagonal block: the predicted mean-square fluctuation of
each node, to compare with experimental B-factors.
}
\usage{
anm_fluctuations(x, cutoff = 15)
}
\arguments{
\item{x}{an N x 3 matrix of coordinates, or a \code{pdb} object of the bio3d
  package (its C-alpha atoms, first model) when bio3d is installed.}
\item{cutoff}{the contact distance (15 by default, in the units of the
  coordinates).}
}
\value{A numeric vector of N fluctuations (no temperature factor).}
\details{
On a \code{pdb} object the result equals
\code{bio3d::nma(pdb, ff = "anm", cutoff = 15, mass = FALSE, temp = NULL)$fluctuations}
up to the rounding of the eigenvalues to six decimals that \code{nma()}
applies. The Python package's \code{anm_fluctuations} (same default
\code{cutoff = 15}) computes the same fluctuations from numpy's eigenpairs
and returns them in a record with the eigenvalues and counts of contacts
and zero modes; this function returns the fluctuations only.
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
