\name{tolvanex_errors}
\alias{tolvanex_errors}
\alias{tolvanex_error}
\alias{tolvanex_not_rigid}
\alias{tolvanex_too_large}
\alias{tolvanex_out_of_memory}
\alias{tolvanex_bad_argument}
\alias{tolvanex_io_error}
\alias{tolvanex_cancelled}
\alias{tolvanex_numerical}
\alias{tolvanex_internal}
\title{The package's error conditions, by kind}
\description{
A failure of the library is an R error condition with a class that names
its kind, so that a caller can catch one kind with \code{tryCatch()} or
\code{withCallingHandlers()} and let the rest through. Its class is
\code{c("tolvanex_<kind>", "tolvanex_error", "error", "condition")}; the
message is one line, and the call is \code{NULL}. The Python package raises
the same failures as the exceptions named below.

\describe{
\item{\code{tolvanex_not_rigid}}{An elastic network with more zero modes
  than the model's rigid motions (6 for the ANM, 1 for the GNM), on either
  solver: it falls into pieces, holds some nodes by too few springs, or has
  another free motion (a hinge, nodes nearly on a line or in a plane), so
  its fluctuations are unbounded (Python's \code{NetworkInPieces}). Fields:
  \code{zero_modes} (those found; on the sparse path or a subset, at least
  that many), \code{expected} (the rigid motions), \code{loose} (the nodes,
  1-based, outside the largest piece, else held by fewer than three springs,
  else moved most by the free motion) and \code{gap} (the smallest distance
  between the largest piece and the rest, in A; \code{NA} for a network in
  one piece).}
\item{\code{tolvanex_too_large}}{A job refused before it starts: its memory
  estimate exceeds the budget (\code{memory_limit}, else the environment
  variable \code{TOLVANEX_MEMORY_LIMIT}, else the memory available); the
  message gives both (Python's \code{JobTooLarge}). Where R makes the
  estimate, the fields \code{need} and \code{budget} (bytes) and
  \code{source} (where the budget came from) hold them.}
\item{\code{tolvanex_out_of_memory}}{An allocation in the library failed.}
\item{\code{tolvanex_bad_argument}, \code{tolvanex_io_error},
  \code{tolvanex_cancelled}, \code{tolvanex_numerical},
  \code{tolvanex_internal}}{The library's other failures: an argument
  outside its range, a file that cannot be read, a cancelled job, a solver
  that did not converge or lost accuracy, a fault of the library.}
}

A mistake in the arguments that R sees before any call (a negative cut-off,
a matrix of the wrong shape) is a plain error whose message names the
argument.
}
\examples{
# Two triangles 100 A apart: a GNM at 6 A falls into two pieces.
apart <- rbind(diag(3) * 3.8, diag(3) * 3.8 + 100)
tryCatch(elastic_network(apart, "gnm", 6),
         tolvanex_not_rigid = function(e) cat("loose nodes:", e$loose, "\n"))
s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex"))
tryCatch(elastic_network(s, memory_limit = "64K"),
         tolvanex_too_large = function(e) cat("needs", e$need, "bytes\n"))
}
