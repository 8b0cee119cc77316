# Aligned sequences to the integer codes the coupling routines read.

.tv_amino_acids <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]

encode_alignment <- function(x) {
  if (is.matrix(x)) {
    if (!is.character(x)) .tv_stop("x: a character matrix (one residue a cell) is expected")
    cells <- x
    labels <- rownames(x)
  } else {
    if (!is.character(x)) .tv_stop("x: a character vector of aligned sequences is expected")
    widths <- nchar(x, type = "chars")
    if (anyNA(x)) .tv_stop("x: sequence ", which(is.na(x))[1], " is NA")
    if (length(x) && any(widths != widths[1]))
      .tv_stop("x: aligned sequences of one length are expected; sequence ",
               which(widths != widths[1])[1], " has ", widths[which(widths != widths[1])[1]],
               " characters, sequence 1 has ", widths[1])
    width <- if (length(x)) widths[1] else 0L
    cells <- matrix(c(character(), unlist(strsplit(x, "", fixed = TRUE), use.names = FALSE)),
                    nrow = length(x), ncol = width, byrow = TRUE)
    labels <- names(x)
  }
  # The 20 amino acids as 0..19 (upper case only), anything else, gaps,
  # unknowns and NA included, as 20: q = 21 codes, of which 1 is excluded.
  codes <- match(cells, .tv_amino_acids) - 1L
  codes[is.na(codes)] <- 20L
  dim(codes) <- dim(cells)
  rownames(codes) <- labels
  codes
}
