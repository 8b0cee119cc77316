\name{encode_alignment}
\alias{encode_alignment}
\title{Aligned sequences as integer codes}
\description{
Encodes aligned sequences for \code{\link{mutual_information}} with one of
the alphabets of the table that the Python package and the command line read
too (\code{system.file("extdata", "alphabets.tsv", package = "tolvanex")}),
so that a file gives the same codes in every host. \code{"protein"}: the 20
amino acids \code{ACDEFGHIKLMNPQRSTVWY} as codes 0 to 19, everything else
(gap, \code{X}, \code{NA}, ...) as 20, the one excluded code (\code{q = 21,
excluded = 1}). \code{"dna"}: \code{ACGT} as 0 to 3, \code{U} read as
\code{T}; \code{"rna"}: \code{ACGU}, \code{T} read as \code{U}; both with
the excluded code 4 (\code{q = 5, excluded = 1}).
}
\usage{
encode_alignment(x, alphabet = "protein")
}
\arguments{
\item{x}{a character vector of aligned sequences of one length; a character
  matrix with one residue a cell and one sequence a row; or a bio3d
  alignment (\code{bio3d::read.fasta(file)}, whose \code{$ali} and
  \code{$id} are used).}
\item{alphabet}{\code{"protein"}, \code{"dna"}, \code{"rna"}, the path of an
  alphabet table file (columns \code{code}, \code{kind}, \code{letters}) or
  an \code{\link{alphabet}}.}
}
\details{
Lower case is read as upper case, as in the Python package and the command
line. (Those two read A2M files themselves and drop their insert states,
lower-case letters and \code{.}, before encoding; \code{bio3d::read.fasta}
keeps them, so drop insert columns before encoding an A2M alignment here.)
A letter on no line of the table is read as the last, excluded code and
counted as outside the alphabet.
}
\value{
An integer matrix with one row per sequence and one column per alignment
position; row names from the names of \code{x} (or its row names, or the
bio3d ids). Attributes: \code{alphabet} (its name), \code{q},
\code{excluded}, and \code{counts}, the number of cells holding a partner
letter read as another (\code{partners}), a named excluded letter
(\code{excluded}) and a letter outside the alphabet (\code{outside}).
}
\seealso{\code{\link{alphabet}}, \code{\link{refine}}}
\examples{
encode_alignment(c(s1 = "ACD-Y", s2 = "WXAcY"))
encode_alignment(c(r1 = "ACGU-", r2 = "acgtN"), "rna")

fasta <- system.file("extdata", "Pkinase_uniprot20k_hits.fasta", package = "tolvanex")
if (requireNamespace("bio3d", quietly = TRUE)) {
  codes <- encode_alignment(bio3d::read.fasta(fasta))
  dim(codes)
}
}
