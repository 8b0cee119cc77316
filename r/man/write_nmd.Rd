\name{write_nmd}
\alias{write_nmd}
\title{Normal modes as an NMD file for VMD's Normal Mode Wizard}
\description{
Writes the lowest non-zero modes of an elastic network in the NMD format,
plain text with one line per field: \code{nmwiz_load FILE} (so that
\code{vmd -e FILE} opens it in the wizard), \code{name} and \code{title},
\code{coordinates x1 y1 z1 x2 ...}, \code{atomnames}, \code{resnames},
\code{resids}, \code{chainids} (a blank chain as \code{_}), \code{bfactors},
then \code{mode INDEX SCALE v1 v2 ...} per mode, with SCALE = 1 /
sqrt(eigenvalue). Numbers are the shortest text that reads back as the same
double, so the file holds exactly the values of \code{x} and \code{enm},
and the lines are those the Python package's \code{tolvanex.write_nmd}
writes for the same values, on the dense and the sparse path alike: with
the command line's title the file is the one \code{tolvanex enm --nmd}
writes, byte for byte (UTF-8, whatever the locale). An ANM mode has 3N components (x, y, z of each
atom in turn); a GNM mode has N, one per residue, since the Gaussian model
gives each residue a size of motion and no direction.
}
\usage{
write_nmd(x, enm, file, n_modes = 20, title = "tolvanex")
}
\arguments{
\item{x}{a structure from \code{\link{read_structure}}.}
\item{enm}{its \code{\link{elastic_network}} result, computed with
  \code{keep_vectors = TRUE}.}
\item{file}{the file to write.}
\item{n_modes}{the lowest non-zero modes to write (fewer when fewer were
  summed).}
\item{title}{the \code{name} and \code{title} lines (runs of white space
  become single spaces).}
}
\value{The file name, invisibly. Errors name the argument: a result without
modes, a label with a space in it.}
\examples{
s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
e <- elastic_network(s, keep_vectors = TRUE, n_modes = 10)
write_nmd(s, e, tempfile(fileext = ".nmd"), n_modes = 5, title = "ubiquitin")
}
