\name{precision_at}
\alias{precision_at}
\alias{depth_counts}
\alias{ranked_pairs}
\alias{residue_numbers}
\alias{start_of}
\alias{mapped_pairs}
\alias{pairs_in_contact}
\title{Residue numbers, ranked pairs and contact precision}
\description{
The evaluation of coupling scores against a structure's contacts, as the
Python package and \code{tolvanex mi --structure} do it: columns numbered by
a sequence's residues, the pairs ranked, the fraction of contacts among the
top L/10, L/5, L/2 and L.
}
\usage{
precision_at(pair_scores, contact, counts)
depth_counts(length)
ranked_pairs(scores, separation = 1, numbers = NULL)
residue_numbers(row, start = 1)
start_of(name)
mapped_pairs(columns, numbers, separation)
pairs_in_contact(xyz, columns, pairs, cutoff)
}
\arguments{
\item{pair_scores, contact}{the scores of the pairs and whether each is a
  contact.}
\item{counts}{how many top-ranked pairs to look at (\code{depth_counts}).}
\item{length}{L, the number of mapped columns.}
\item{scores}{a symmetric score matrix (\code{NaN} for dropped columns).}
\item{separation}{least distance between a pair's columns, in residue
  numbers when \code{numbers} is given.}
\item{numbers}{each column's residue number, -1 for none
  (\code{residue_numbers}); for \code{mapped_pairs}, each residue index's
  residue number.}
\item{row}{one aligned sequence (a string, or its cells).}
\item{start}{the number of its first residue (\code{start_of} reads it from
  a \code{/start-end} suffix).}
\item{name}{sequence names.}
\item{columns}{each alignment column's residue index (1-based), \code{NA}
  where unmapped.}
\item{xyz}{an N x 3 matrix of positions, one row per residue index.}
\item{pairs}{a two-column matrix of alignment columns.}
\item{cutoff}{the contact distance.}
}
\value{
\code{precision_at}: the fraction of contacts among the \code{counts} best
finite scores (ties in pair order; \code{NaN} when none is ranked).
\code{ranked_pairs}: a two-column matrix \code{(i, j)}, i < j, best first.
\code{residue_numbers}: integers, -1 at gaps.
}
\examples{
residue_numbers("-MK.-VL", 339)
s <- rbind(c(0, 3, 1), c(3, 0, 2), c(1, 2, 0))
ranked_pairs(s)
precision_at(c(0.9, 0.8, 0.1), c(TRUE, FALSE, TRUE), depth_counts(20)[1:2])
}
