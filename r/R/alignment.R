# Aligned sequences to the integer codes the coupling routines read, through
# the alphabet table that the Python package and the command line read too
# (inst/extdata/alphabets.tsv, a copy of the repository's data/alphabets.tsv).

.tv_amino_acids <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
.tv_cache <- new.env(parent = emptyenv())

# The rows of an alphabet table file: a data frame of code, kind, letters
# (and alphabet when the file has it).
.tv_table_rows <- function(path) {
  lines <- readLines(path, warn = FALSE, encoding = "UTF-8")
  lines <- lines[nzchar(trimws(lines)) & !startsWith(lines, "#")]
  if (!length(lines)) .tv_stop(path, ": an alphabet table with a header line is expected")
  cells <- strsplit(lines, "\t", fixed = TRUE)
  head <- cells[[1]]
  missing <- setdiff(c("code", "kind", "letters"), head)
  if (length(missing)) .tv_stop(path, ": the header lacks ", paste(missing, collapse = ", "))
  body <- cells[-1]
  widths <- lengths(body)
  # A trailing empty field (no letters) is dropped by strsplit.
  body <- lapply(body, function(b) c(b, rep("", length(head) - length(b))))
  if (any(widths > length(head)))
    .tv_stop(path, ": ", length(head), " tab-separated fields expected on every line")
  rows <- as.data.frame(do.call(rbind, body), stringsAsFactors = FALSE)
  names(rows) <- head
  rows
}

# An alphabet from table rows: its name, the letters of each code, q and g.
.tv_alphabet_from_rows <- function(rows, name) {
  code <- suppressWarnings(as.integer(rows$code))
  if (anyNA(code)) .tv_stop("alphabet ", name, ": a code is a whole number")
  if (!all(rows$kind %in% c("ordinary", "excluded")))
    .tv_stop("alphabet ", name, ": kind 'ordinary' or 'excluded' expected")
  if (anyDuplicated(code)) .tv_stop("alphabet ", name, ": a code is given twice")
  if (!identical(sort(code), seq_along(code) - 1L))
    .tv_stop("alphabet ", name, ": the codes must be 0 .. q-1")
  o <- order(code)
  kinds <- rows$kind[o]
  letters <- toupper(rows$letters[o])
  g <- sum(kinds == "excluded")
  q <- length(code)
  if (g < 1) .tv_stop("alphabet ", name, ": at least one excluded code (the last) is needed")
  if (!identical(kinds, c(rep("ordinary", q - g), rep("excluded", g))))
    .tv_stop("alphabet ", name, ": the excluded codes must be the last ones")
  chars <- strsplit(letters, "", fixed = TRUE)
  all_chars <- unlist(chars)
  owner <- rep(seq_len(q) - 1L, lengths(chars))
  clash <- duplicated(all_chars)
  if (any(clash)) .tv_stop("alphabet ", name, ": ", sQuote(all_chars[clash][1], FALSE),
                           " is given to two codes")
  # Kinds of letters: 0 a code's own letter, 1 a partner read as it, 2 a
  # named excluded letter (letters on no line are outside the alphabet).
  first <- unlist(lapply(lengths(chars), function(k) seq_len(k) == 1L))
  kind <- ifelse(owner >= q - g, 2L, ifelse(first, 0L, 1L))
  structure(list(name = name, letters = letters, q = q, excluded = g,
                 chars = all_chars, codes = owner, kinds = kind),
            class = "tolvanex_alphabet")
}

# An alphabet table file's alphabet: the one named, or its only one; a table
# of several (an alphabet column) needs the one meant named, as in Python.
.tv_alphabet_from_file <- function(path, name) {
  rows <- .tv_table_rows(path)
  held <- if (is.null(rows$alphabet)) character() else unique(rows$alphabet)
  if (!is.null(name) && length(held)) {
    if (!name %in% held)
      .tv_stop("alphabet ", name, ": not in ", path, " (it holds ", paste(held, collapse = ", "), ")")
    rows <- rows[rows$alphabet == name, , drop = FALSE]
  } else if (length(held) > 1) {
    .tv_stop(path, " holds ", length(held), " alphabets (", paste(held, collapse = ", "),
             "): name one as ", path, ":", held[1])
  }
  if (is.null(name)) name <- if (length(held)) held[1] else
    strsplit(basename(path), ".", fixed = TRUE)[[1]][1]
  .tv_alphabet_from_rows(rows, name)
}

.tv_shipped_alphabets <- function() {
  if (is.null(.tv_cache$alphabets)) {
    path <- system.file("extdata", "alphabets.tsv", package = "tolvanex")
    if (!nzchar(path)) .tv_stop("the package's alphabet table (extdata/alphabets.tsv) is missing")
    rows <- .tv_table_rows(path)
    .tv_cache$alphabets <- lapply(split(rows, factor(rows$alphabet, unique(rows$alphabet))),
                                  function(r) .tv_alphabet_from_rows(r, r$alphabet[1]))
  }
  .tv_cache$alphabets
}

alphabet <- function(which = "protein") {
  if (inherits(which, "tolvanex_alphabet")) return(which)
  if (!is.character(which) || length(which) != 1 || is.na(which))
    .tv_stop("alphabet: a name (protein, dna, rna) or an alphabet table file is expected")
  shipped <- .tv_shipped_alphabets()
  if (tolower(which) %in% names(shipped)) return(shipped[[tolower(which)]])
  if (file.exists(which) && !dir.exists(which)) return(.tv_alphabet_from_file(which, NULL))
  # TABLE:NAME, one alphabet of a table that holds several (as the shipped one).
  at <- regexpr(":[^:]*$", which)
  if (at > 1) {
    table <- substr(which, 1, at - 1)
    if (file.exists(table) && !dir.exists(table))
      return(.tv_alphabet_from_file(table, substring(which, at + 1)))
  }
  .tv_stop("alphabet ", sQuote(which, FALSE), ": one of ",
           paste(names(shipped), collapse = ", "), " or an alphabet table file is expected")
}

print.tolvanex_alphabet <- function(x, ...) {
  cat(sprintf("%s alphabet: q = %d, g = %d; codes %s\n", x$name, x$q, x$excluded,
              paste(sprintf("%d:%s", seq_along(x$letters) - 1L, x$letters), collapse = " ")))
  invisible(x)
}

# The cells of x (one residue a cell, one sequence a row) and its row names.
.tv_alignment_cells <- function(x) {
  if (inherits(x, "fasta") || (is.list(x) && !is.null(x$ali) && is.matrix(x$ali))) {
    cells <- x$ali
    if (!is.character(cells)) .tv_stop("x$ali: a character matrix is expected")
    labels <- if (!is.null(x$id)) x$id else rownames(cells)
    return(list(cells = cells, labels = labels))
  }
  if (is.matrix(x)) {
    if (!is.character(x)) .tv_stop("x: a character matrix (one residue a cell) is expected")
    return(list(cells = x, labels = rownames(x)))
  }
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
  list(cells = cells, labels = names(x))
}

encode_alignment <- function(x, alphabet = "protein") {
  a <- if (inherits(alphabet, "tolvanex_alphabet")) alphabet else
    get("alphabet", mode = "function")(alphabet)
  parts <- .tv_alignment_cells(x)
  cells <- parts$cells
  if (!nrow(cells)) .tv_stop("x: no sequences to encode")
  .tv_warn_padding(cells)
  # Lower case reads as upper case, as in every host; a cell that is not a
  # letter of the table (gap, unknown, NA, a multi-letter cell) is the last
  # code, an excluded one.
  at <- match(toupper(cells), a$chars)
  codes <- a$codes[at]
  codes[is.na(codes)] <- a$q - 1L
  kind <- a$kinds[at]
  kind[is.na(kind)] <- 3L
  codes <- as.integer(codes)
  dim(codes) <- dim(cells)
  rownames(codes) <- parts$labels
  attr(codes, "alphabet") <- a$name
  attr(codes, "q") <- a$q
  attr(codes, "excluded") <- a$excluded
  attr(codes, "counts") <- c(partners = sum(kind == 1L), excluded = sum(kind == 2L),
                             outside = sum(kind == 3L))
  if (a$name == "protein") .tv_warn_nucleic(cells, sum(kind == 3L))
  codes
}

# The cells as the library reads letters: a raw matrix of one byte a cell,
# a cell that is not one byte (NA, several letters, a non-ASCII letter)
# read as 'X', a letter of neither alphabet and no gap.
.tv_cell_bytes <- function(cells) {
  one <- !is.na(cells) & nchar(cells, type = "bytes") == 1L
  flat <- ifelse(one, cells, "X")
  bytes <- if (length(flat)) charToRaw(paste(flat, collapse = "")) else raw()
  dim(bytes) <- dim(cells)
  bytes
}

# Nucleic acids read as protein: the command line's rule (Python's
# guess_alphabet): at least 90% of the letters, gaps aside, are A, C, G, T,
# U or N; RNA when U outnumbers T.
.tv_warn_nucleic <- function(cells, outside) {
  looks <- .tv_check(.Call(C_tv_coev_letter_content, .tv_cell_bytes(cells)))$looks
  if (looks == "protein") return(invisible())
  warning("x: the letters look like ", toupper(looks), " (", outside, " cells are no letter ",
          "of the protein alphabet and were encoded as excluded); alphabet = \"", looks,
          "\" reads them so", call. = FALSE)
}

# Unaligned sequences padded to one length (bio3d::read.fasta pads rows of
# different lengths with gaps at the end): rows whose only gaps are a final
# run, runs of different lengths. The command line refuses rows of
# different lengths; an aligned file nearly always has a gap inside a row.
.tv_warn_padding <- function(cells) {
  runs <- .tv_check(.Call(C_tv_coev_padded_rows, .tv_cell_bytes(cells)))
  if (is.null(runs)) return(invisible())
  warning("x: the rows look unaligned, padded with gaps at the end to one length (",
          "final gap runs of ", runs[1], " to ", runs[2], " cells and no gap ",
          "inside a row); the scores of unaligned sequences mean nothing: align them first",
          call. = FALSE)
}

# TRUE for what encode_alignment takes (sequences, not codes).
.tv_is_alignment <- function(x) {
  inherits(x, "fasta") || (is.list(x) && !is.null(x$ali) && is.matrix(x$ali)) ||
    is.character(x)
}
