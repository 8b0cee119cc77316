\name{read_structure}
\alias{read_structure}
\alias{print.tolvanex_structure}
\alias{write_bfactors}
\title{C-alpha atoms of a PDB or mmCIF file, and a copy with new B-factors}
\description{
\code{read_structure} reads the C-alpha atoms of the first model of a PDB
or mmCIF file (gzipped or not, told from the content) with the reader of
the package's companion library (mmCIF parsed by gemmi), the one the Python
package and the command line use: the same atoms, and coordinates that are
the correctly rounded doubles of the file's text, the same bits.
\code{write_bfactors} writes a copy of the file with one value per residue
in the B-factor column of every record of its atoms (at every alternate
location), to colour the structure in a molecular viewer; an mmCIF input is
written as PDB records of the atoms read.
}
\usage{
read_structure(file, chain = NULL, altloc = "A", hetero = FALSE)
\method{print}{tolvanex_structure}(x, ...)
write_bfactors(x, values, file)
}
\arguments{
\item{file}{a PDB or mmCIF file (for \code{write_bfactors}, the PDB file to write).}
\item{chain}{keep only this chain (every chain by default).}
\item{altloc}{which alternate location of an atom to keep: \code{"A"}
  (blank and A, as ProDy and bio3d: an atom listed only at other locations
  is left out, and a residue whose C-alpha is goes with it),
  \code{"occupancy"} (the highest, the first listed on ties),
  \code{"first"}, or another location's letter, one the file uses. A record
  repeating an earlier one (same atom, same location) is a duplicate: the
  first is kept.}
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
\code{dropped} and \code{dropped_residues} (residues left out because their
C-alpha is only at other locations), \code{duplicates} and
\code{duplicate_residues} (residues with repeated records), \code{hetero},
\code{hetero_skipped}, \code{format} and \code{file}. Every problem with
the file (missing, a folder, binary, a gzip stream cut short, malformed) is
one error naming the file, and its line where there is one, or the atom
with a non-finite coordinate; \code{write_bfactors} checks that its file
can be written before writing.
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
