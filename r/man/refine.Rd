\name{refine}
\alias{refine}
\alias{gap_filter}
\alias{occupancy_filter}
\alias{identity_filter}
\alias{effective_count}
\title{Sequence and column filters before scoring}
\description{
The filters of the companion library, which the Python package's
\code{tolvanex.analysis} calls too, so both keep the same rows and columns: sequences by their share of gaps and by identity, columns by
occupancy, and the effective number of sequences.
}
\usage{
refine(codes, residues = NULL, max_gaps = NULL, max_identity = NULL,
       min_occupancy = NULL)
gap_filter(codes, max_fraction, residues = NULL)
occupancy_filter(codes, min_fraction, residues = NULL)
identity_filter(codes, threshold, residues = NULL)
effective_count(codes, threshold = 0.8, q = NULL, jobs = 1)
}
\arguments{
\item{codes}{an N x L code matrix (\code{\link{encode_alignment}}).}
\item{residues}{m, the number of ordinary codes, q - g (20 for protein, 4
  for DNA and RNA); by default from the attributes \code{encode_alignment}
  sets, else 20. Codes m .. q-1 are the excluded ones (gaps, unknowns) the
  filters count. Not q: with q every gap would count as a residue, so the q
  of a shipped alphabet is an error where the codes hold its excluded code.
  Each fraction in [0, 1]; an error names the argument at fault.}
\item{max_gaps, max_fraction}{the largest share of a sequence's columns that
  may hold excluded codes.}
\item{max_identity, threshold}{the largest identity allowed between two
  kept sequences (\code{identity_filter}); for \code{effective_count}, the
  identity above which two sequences count as one.}
\item{q}{\code{effective_count}: the number of codes (by default from the
  attributes \code{encode_alignment} sets, else the largest code + 1).}
\item{jobs}{\code{effective_count}: threads (-1: every core); the result is
  the same for every count.}
\item{min_occupancy, min_fraction}{the least share of the sequences in which
  a column holds an ordinary code.}
}
\details{
For \code{identity_filter}, identity is the share of identical residues
over the columns where both sequences hold one (never above any threshold
for a pair without any): it goes through the sequences in order and drops
each one more than \code{threshold} identical to one kept before it.
\code{effective_count} is Meff, the sum of \code{\link{sequence_weights}}
(the weights of DI and PLM, and ProDy's calcMeff rule): each sequence weighs
1 / (the number of sequences whose identity with it over all columns, a gap
facing a gap a match, is above \code{threshold}, itself included). "Above"
is compared in integers in both: with the threshold read to the nearest
millionth N / 10^6, \code{same * 10^6 > N * length}, so that a tie (exactly
80\% at 0.8) is never above.

The identity filter compares each sequence with the ones kept before it,
in the library: memory about 9 N L bytes, time growing as N x (kept) x L.

\code{refine} applies, in this order: the gap filter, the identity filter
to the sequences left, the occupancy filter over the sequences left. The
kept columns keep their original numbers (\code{columns}).
}
\value{
\code{gap_filter} and \code{identity_filter}: a logical vector over the
sequences; \code{occupancy_filter}: over the columns;
\code{effective_count}: a number. \code{refine}: a list of \code{rows} and
\code{columns} (1-based original numbers of those kept), \code{steps} (one
line per filter applied) and \code{codes}, the kept part.
}
\examples{
codes <- encode_alignment(c("ACDEF", "ACDEF", "AC---", "WYWYW"))
refine(codes, max_gaps = 0.5, max_identity = 0.9)$rows
effective_count(codes, 0.8)
}
