\name{read_structure}
\alias{read_structure}
\alias{print.tolvanex_structure}
\alias{write_bfactors}
\title{C-alpha atoms of a PDB file, and a copy with new B-factors}
\description{
\code{read_structure} reads the C-alpha atoms of the first model of a PDB
file (gzipped or not): coordinates as R's \code{as.numeric} of the file's
text, correctly rounded for every PDB coordinate field, so that the Python
package and the command line read the same bits. \code{write_bfactors}
writes a copy of the file with one value per residue in the B-factor column
of its atoms, to colour the structure in a molecular viewer.
}
\usage{
read_structure(file, chain = NULL, altloc = "A", hetero = FALSE)
\method{print}{tolvanex_structure}(x, ...)
write_bfactors(x, values, file)
}
\arguments{
\item{file}{a PDB file (for \code{write_bfactors}, the file to write).}
\item{chain}{keep only this chain (every chain by default).}
\item{altloc}{which alternate location of an atom to keep: \code{"A"}
  (blank and A, as ProDy and bio3d; an atom listed only at other locations
  keeps its first), \code{"occupancy"} (the highest, the first listed on
  ties), \code{"first"}, or another location's letter.}
\item{hetero}{also take amino acids of HETATM records (selenomethionine,
  phosphorylated residues); ATOM records only by default.}
\item{x}{a structure from \code{read_structure}.}
\item{values}{one value per residue (printed with two decimals).}
\item{...}{ignored.}
}
\value{
\code{read_structure}: an object of class \code{"tolvanex_structure"}, a list with
\code{coords} (N x 3), \code{bfactors}, \code{chains}, \code{numbers},
\code{icodes}, \code{names}, \code{sequence}, \code{gaps} (a data frame of
consecutive C-alpha atoms of a chain more than 4.2 apart: \code{chain},
\code{before}, \code{after}, \code{distance}, \code{missing}),
\code{altloc}, \code{alternates} (residues with alternate locations),
\code{hetero}, \code{hetero_skipped} and \code{file}. Errors name the file
and line, or the atom with a non-finite coordinate. mmCIF files are not
read here: \code{bio3d::read.cif()} gives a \code{pdb} object that
\code{\link{elastic_network}} takes.
\code{write_bfactors}: the file name, invisibly.
}
\examples{
s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
s
s$sequence
f <- elastic_network(s)
out <- tempfile(fileext = ".pdb")
write_bfactors(s, f$scale * f$fluctuations, out)
}
