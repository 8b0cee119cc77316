\name{alphabet}
\alias{alphabet}
\alias{print.tolvanex_alphabet}
\title{The encoder's alphabets}
\description{
An alphabet of the shared table (\code{"protein"}, \code{"dna"},
\code{"rna"}) or of a user's table file: which letters each code stands for,
\code{q} codes of which the last \code{excluded} are the excluded codes.
}
\usage{
alphabet(which = "protein")
\method{print}{tolvanex_alphabet}(x, ...)
}
\arguments{
\item{which}{a name of the shipped table, the path of a tab-separated file
  with the columns \code{code}, \code{kind} (\code{ordinary} or
  \code{excluded}) and \code{letters} (lines starting with \code{#} are
  comments), \code{"TABLE:NAME"} for the alphabet \code{NAME} of a table
  that holds several in an \code{alphabet} column (as the shipped one; such
  a table given without a name is an error that lists them), or an
  alphabet.}
\item{x}{an alphabet.}
\item{...}{ignored.}
}
\details{
The first letter of a code is the one it stands for; further letters are
read as it (and counted as partners). Codes run from 0; the excluded ones
come last, and every letter on no line is read as the last code.
}
\value{
A list of class \code{tolvanex_alphabet}: \code{name}, \code{letters} (one
string per code), \code{q}, \code{excluded}, and the look-up vectors
\code{chars}, \code{codes} and \code{kinds}.
}
\examples{
alphabet("rna")
alphabet()$q
}
