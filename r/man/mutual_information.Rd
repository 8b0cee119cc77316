\name{mutual_information}
\alias{mutual_information}
\title{Mutual information of every pair of columns}
\description{
Scores every pair of columns of an integer-coded symbol matrix (an alignment
encoded by \code{\link{encode_alignment}}, a genotype table) by a mutual
information in bits. The four methods differ in how they treat the excluded
codes (the last \code{excluded} codes of the alphabet, such as the gap) and
in how they normalise the joint and marginal distributions. Every score is
fixed to the last bit by the library's order of operations.
}
\usage{
mutual_information(symbols, q, excluded = 0,
                   method = c("ormi", "sumi", "esmi", "demi"), log = FALSE,
                   alphabet = "protein")
}
\arguments{
\item{symbols}{an N x ncol matrix of codes, whole numbers in \code{0 .. q-1}
  (rows are observations, columns the positions to pair); or aligned
  sequences as \code{\link{encode_alignment}} takes them (a character vector
  or matrix, a \code{bio3d::read.fasta()} result), encoded with
  \code{alphabet}.}
\item{q}{the alphabet size; for sequences, the alphabet's by default.}
\item{excluded}{g, the number of excluded codes: codes \code{q-g .. q-1}
  (default 0; for sequences and a method other than \code{"ormi"}, the
  alphabet's). \code{"ormi"} takes none.}
\item{method}{\code{"ormi"}: over all rows and codes. \code{"sumi"}: over
  the rows where both columns hold ordinary codes, normalised by their
  number; a pair with no such row scores 0. \code{"esmi"}: joint distribution
  over those rows, each marginal over its own column's ordinary rows; a pair
  with fewer than two shared ordinary rows scores 0. \code{"demi"}:
  \eqn{H_i + H_j - H_{ij}}, each entropy normalised by its own row count
  (excluded codes shape the counts only when there are at most 21 ordinary
  codes).}
\item{log}{\code{TRUE} stores the natural logarithm of each score
  (\code{log(0) = -Inf}; a score just below zero gives \code{NaN}), except
  for the pairs \code{"sumi"} and \code{"esmi"} fix at 0.}
\item{alphabet}{for sequences: \code{"protein"}, \code{"dna"}, \code{"rna"},
  an alphabet table file or an \code{\link{alphabet}} (see
  \code{\link{encode_alignment}}).}
}
\value{
The ncol x ncol symmetric matrix of scores, with the column names of
\code{symbols} as dimnames. \code{"ormi"} over zero rows gives \code{NaN}
everywhere. An alignment (sequences, or codes from
\code{\link{encode_alignment}} that carry their alphabet) is warned about
when its effective number of sequences (\code{\link{effective_count}} at
0.8) is below 5, worked out where N^2 L is at most 10^10.
}
\details{
The defaults, \code{method = "ormi"} and \code{excluded = 0}, are the
library function's own, the same as those of the Python package's
\code{tolvanex.mutual_information}: every code is an ordinary one. The
command line \code{tolvanex mi} defaults instead to \code{"sumi"} with the
gap excluded (\code{q = 21, excluded = 1}, the codes of
\code{\link{encode_alignment}}), because it reads protein alignments; pass
those arguments to score an encoded alignment the same way, as in the
example below.

The call obtains about \eqn{64 q^2 + N \cdot ncol + 8 q \cdot ncol + 24 N}
bytes of scratch memory; when that cannot be obtained the function stops
with an error saying how much was needed. Codes outside \code{[0, q)} and
\code{excluded} outside \code{[0, q]} are errors too.
}
\seealso{\code{\link{encode_alignment}}}
\examples{
fasta <- readLines(system.file("extdata", "Pkinase_uniprot20k_hits.fasta",
                               package = "tolvanex"))
header <- startsWith(fasta, ">")
sequences <- tapply(fasta[!header], cumsum(header)[!header], paste, collapse = "")
codes <- encode_alignment(sequences)          # 445 x 259, codes 0..20
mi <- mutual_information(codes, q = 21, excluded = 1, method = "sumi")
dim(mi)
# The five most strongly coupled pairs of distinct columns
top <- which(upper.tri(mi), arr.ind = TRUE)
top <- top[order(mi[top], decreasing = TRUE)[1:5], ]
cbind(top, score = mi[top])
}
