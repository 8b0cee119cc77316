\name{encode_alignment}
\alias{encode_alignment}
\title{Aligned protein sequences as integer codes}
\description{
Encodes aligned protein sequences for \code{\link{mutual_information}}: the
20 amino acids \code{ACDEFGHIKLMNPQRSTVWY} (upper case) as codes 0 to 19,
everything else (gap, \code{X}, lower case, \code{NA}) as 20, the one
excluded code: use \code{q = 21, excluded = 1}.
}
\usage{
encode_alignment(x)
}
\arguments{
\item{x}{a character vector of aligned sequences of one length, or a
  character matrix with one residue a cell and one sequence a row, such as
  \code{bio3d::read.fasta(file)$ali}.}
}
\value{
An integer matrix with one row per sequence and one column per alignment
position; row names from the names of \code{x} (or its row names).
}
\examples{
encode_alignment(c(s1 = "ACD-Y", s2 = "WXAcY"))

fasta <- system.file("extdata", "Pkinase_uniprot20k_hits.fasta", package = "tolvanex")
if (requireNamespace("bio3d", quietly = TRUE)) {
  codes <- encode_alignment(bio3d::read.fasta(fasta)$ali)
  dim(codes)
}
}
