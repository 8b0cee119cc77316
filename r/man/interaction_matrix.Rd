\name{interaction_matrix}
\alias{interaction_matrix}
\title{Block interaction matrix from two tables}
\description{
Assigns whole columns of an N x N matrix block by block: the blocks are
consecutive runs of positions of the given lengths. In a block's column c,
row r gets \code{within[ti[r], ti[c]]} when r is in the same block and
\code{between[ti[r], ti[c]]} otherwise, copied bit for bit.
}
\usage{
interaction_matrix(table_index, within, between, block_lengths, out = NULL)
}
\arguments{
\item{table_index}{N table indices ti, 1-based rows and columns of the
  tables.}
\item{within, between}{the two tables, with one number of rows and at least
  \code{max(table_index)} columns.}
\item{block_lengths}{the block lengths in order. A length of 0 or less
  writes nothing and moves the next block's start by that length, so a
  negative length moves it back.}
\item{out}{the N x N matrix whose uncovered columns are kept; zeros by
  default.}
}
\value{The N x N matrix (not necessarily symmetric).}
\examples{
within <- matrix(1:4, 2); between <- -matrix(1:4, 2)
interaction_matrix(c(1, 2, 2, 1, 2), within, between, block_lengths = c(2, 3))
}
