# Elastic network models: a PDB reader of C-alpha atoms, the ANM and GNM on
# the library's routines with a choice of spring constants and modes, and
# the "tolvanex_enm" class that prints a summary and plots the fluctuations.
#
# The numbers are those of the Python package, bit for bit, on the same
# LAPACK with the same thread count: the coordinates are R's as.numeric() of the file's text, which is
# correctly rounded for every PDB coordinate field (%8.3f, checked over all
# 11 million values from -999.999 to 9999.999); eigen() calls LAPACK's
# dsyevr, the Python package's default driver; and the fluctuations are the
# pseudo-inverse's diagonal summed in the library's order (each element from
# 0, plus (v * v) / lambda for the positions in ascending order, one at a
# time), which is what invHess computes at those elements.

.tv_letters <- c(
  ALA = "A", ARG = "R", ASN = "N", ASP = "D", CYS = "C", GLN = "Q", GLU = "E", GLY = "G",
  HIS = "H", ILE = "I", LEU = "L", LYS = "K", MET = "M", PHE = "F", PRO = "P", SER = "S",
  THR = "T", TRP = "W", TYR = "Y", VAL = "V", SEC = "U", PYL = "O", ASX = "B", GLX = "Z",
  UNK = "X", MSE = "M", SEP = "S", TPO = "T", PTR = "Y", HYP = "P", MLY = "K", M3L = "K",
  CSO = "C", CSD = "C", CME = "C", CSS = "C", KCX = "K", LLP = "K", PCA = "E", HIC = "H",
  MLZ = "K", ALY = "K", CGU = "E", NLE = "L", OCS = "C", SAC = "S", FME = "M", HSD = "H",
  HSE = "H", HSP = "H", HID = "H", HIE = "H", HIP = "H", CYX = "C", ASH = "D", GLH = "E",
  LYN = "K")

.tv_gap_distance <- 4.2

read_structure <- function(file, chain = NULL, altloc = "A", hetero = FALSE) {
  if (!is.character(file) || length(file) != 1) .tv_stop("file: one file name is expected")
  if (!file.exists(file)) .tv_stop("file: structure file not found: ", file)
  if (!is.character(altloc) || length(altloc) != 1 ||
      !(altloc %in% c("A", "occupancy", "first") || nchar(altloc) == 1))
    .tv_stop("altloc: \"A\", \"occupancy\", \"first\" or a location's letter is expected")
  hetero <- .tv_flag(hetero, "hetero")
  con <- gzfile(file, "r")
  lines <- tryCatch(readLines(con, warn = FALSE), finally = close(con))
  # readLines() drops a CR before each LF: write_bfactors() puts it back.
  con <- gzfile(file, "rb")
  crlf <- tryCatch(any(readBin(con, "raw", 65536L) == as.raw(13L)), finally = close(con))
  if (length(lines) && startsWith(trimws(lines[nzchar(trimws(lines))][1]), "data_"))
    .tv_stop(file, ": an mmCIF file; read_structure() reads PDB files (bio3d::read.cif() ",
             "gives a pdb object that elastic_network() takes)")
  # The first model only is read; write_bfactors() copies every line.
  all_lines <- lines
  stop_at <- which(startsWith(lines, "ENDMDL"))
  if (length(stop_at)) lines <- lines[seq_len(stop_at[1] - 1)]
  record <- substr(lines, 1, 6)
  at <- which(record == "ATOM  " | record == "HETATM")
  if (!length(at)) .tv_stop(file, ": no C-alpha atoms found (no atom records)")
  l <- lines[at]
  short <- which(nchar(l) < 54)
  if (length(short)) .tv_stop(file, ", line ", at[short[1]], ": an atom record of ",
                              nchar(l[short[1]]), " characters (at least 54 are needed)")
  field <- function(a, b) trimws(substr(l, a, b))
  number <- function(a, b, what, default) {
    text <- substr(l, a, b)
    blank <- !nzchar(trimws(text))
    value <- suppressWarnings(as.numeric(text))
    value[blank] <- default
    bad <- which(is.na(value) & !blank & !grepl("nan", text, ignore.case = TRUE))
    if (length(bad)) .tv_stop(file, ", line ", at[bad[1]], ": ", what, " '",
                              trimws(text[bad[1]]), "' is not a number")
    value
  }
  atoms <- data.frame(
    hetero = substr(l, 1, 6) == "HETATM", name = field(13, 16), alt = field(17, 17),
    resname = field(18, 20), chain = field(22, 22),
    number = suppressWarnings(as.integer(substr(l, 23, 26))), icode = field(27, 27),
    x = number(31, 38, "coordinate", NA), y = number(39, 46, "coordinate", NA),
    z = number(47, 54, "coordinate", NA), occupancy = number(55, 60, "occupancy", 1),
    bfactor = number(61, 66, "B-factor", 0), line = at, stringsAsFactors = FALSE)
  if (anyNA(atoms$number)) {
    k <- which(is.na(atoms$number))[1]
    .tv_stop(file, ", line ", atoms$line[k], ": residue number '",
             trimws(substr(l[k], 23, 26)), "' is not an integer")
  }
  if (!is.null(chain)) {
    found <- unique(atoms$chain)
    if (!(chain %in% found))
      .tv_stop(file, ": no chain '", chain, "' (chains: ", paste(found, collapse = ", "), ")")
    atoms <- atoms[atoms$chain == chain, , drop = FALSE]
  }
  # One record per atom: the alternate location the policy picks.
  residue <- paste(atoms$chain, atoms$number, atoms$icode, sep = "\r")
  key <- paste(residue, atoms$name, sep = "\r")
  group <- match(key, unique(key))
  rank <- switch(altloc,
                 first = rep(0, nrow(atoms)),
                 occupancy = -atoms$occupancy,
                 as.numeric(!(atoms$alt %in% c("", altloc))))
  o <- order(group, rank, seq_len(nrow(atoms)))
  kept <- sort(o[!duplicated(group[o])])
  alternates <- length(unique(residue[duplicated(key) | nzchar(atoms$alt)]))
  atoms <- atoms[kept, , drop = FALSE]
  residue <- residue[kept]
  ca <- which(atoms$name == "CA")
  ca <- ca[!duplicated(residue[ca])]
  amino <- atoms$resname[ca] %in% names(.tv_letters)
  het <- atoms$hetero[ca]
  skipped <- sum(het & amino & !hetero)
  ca <- ca[!het | (amino & hetero)]
  if (!length(ca)) .tv_stop(file, ": no C-alpha atoms found")
  members <- atoms[residue %in% residue[ca], , drop = FALSE]
  bad <- which(!is.finite(members$x) | !is.finite(members$y) | !is.finite(members$z))
  if (length(bad)) {
    a <- members[bad[1], ]
    .tv_stop(file, ": atom ", a$name, " of ", a$resname, " ", a$number, a$icode,
             if (nzchar(a$chain)) paste0(" in chain ", a$chain), " has a non-finite coordinate (",
             paste(c(a$x, a$y, a$z), collapse = ", "), ")")
  }
  r <- atoms[ca, , drop = FALSE]
  coords <- cbind(r$x, r$y, r$z)
  n <- nrow(r)
  step <- sqrt(rowSums((coords[-1, , drop = FALSE] - coords[-n, , drop = FALSE])^2))
  cut <- which(step > .tv_gap_distance & r$chain[-1] == r$chain[-n])
  gaps <- data.frame(chain = r$chain[cut], before = cut, after = cut + 1, distance = step[cut],
                     missing = pmax(r$number[cut + 1] - r$number[cut] - 1L, 0L),
                     stringsAsFactors = FALSE)
  letters <- .tv_letters[r$resname]
  letters[is.na(letters)] <- "X"
  structure(list(coords = coords, bfactors = r$bfactor, chains = r$chain, numbers = r$number,
                 icodes = r$icode, names = r$resname,
                 sequence = paste(letters, collapse = ""), gaps = gaps, altloc = altloc,
                 alternates = alternates, hetero = sum(het & amino & hetero),
                 hetero_skipped = skipped, file = file, lines = all_lines, crlf = crlf,
                 member_lines = split(members$line, match(residue[residue %in% residue[ca]],
                                                          residue[ca]))),
            class = "tolvanex_structure")
}

print.tolvanex_structure <- function(x, ...) {
  spans <- rle(x$chains)
  cat(x$file, ": ", length(x$bfactors), " C-alpha atoms, chains ",
      paste0(spans$values, " (", spans$lengths, ")", collapse = ", "), "\n", sep = "")
  if (nrow(x$gaps)) cat(nrow(x$gaps), "gaps (the network spans them)\n")
  if (x$alternates) cat("alternate locations in", x$alternates, "residues: kept", x$altloc, "\n")
  if (x$hetero_skipped) cat("left out", x$hetero_skipped, "amino acids of HETATM records\n")
  invisible(x)
}

write_bfactors <- function(x, values, file) {
  if (!inherits(x, "tolvanex_structure")) .tv_stop("x: a structure from read_structure() is expected")
  if (!is.numeric(values) || length(values) != length(x$bfactors))
    .tv_stop("values: ", length(x$bfactors), " values expected (one per residue)")
  lines <- x$lines
  column <- sprintf("%6.2f", pmin(pmax(values, -99.99), 999.99))
  for (k in seq_along(x$member_lines)) {
    at <- x$member_lines[[k]]
    l <- formatC(lines[at], width = -66)
    lines[at] <- paste0(substr(l, 1, 60), column[k], substring(l, 67))
  }
  con <- file(file, "wb")
  tryCatch(writeLines(lines, con, sep = if (isTRUE(x$crlf)) "\r\n" else "\n"),
           finally = close(con))
  invisible(file)
}

# --- spring constants ----------------------------------------------------------

hinsen_springs <- function(distance, rmin = 2.9) {
  r <- pmax(distance, rmin)
  t <- r / 10                    # in nm, the unit of the published constants
  t2 <- t * t
  # Products, not a power: the Python package computes the same operations.
  ifelse(r < 4, (8.6e5 * t - 2.39e5) * 1e-2, (128 / ((t2 * t2) * t2)) * 1e-2)
}

inverse_square_springs <- function(distance) 1 / (distance * distance)

.tv_separations <- function(chains, n) {
  s <- abs(outer(seq_len(n), seq_len(n), "-")) + 0
  if (!is.null(chains)) s[outer(chains, chains, "!=")] <- Inf
  s
}

.tv_springs <- function(network, springs, chains, labels = paste("node", seq_len(nrow(network$sq_dist)))) {
  n <- nrow(network$sq_dist)
  if (is.numeric(springs) && length(springs) == 1) {
    # A negative spring pushes its nodes apart: no energy's Hessian, and a
    # pseudo-inverse of numbers without a meaning.
    if (!is.finite(springs) || springs < 0)
      .tv_stop("springs: a finite, non-negative spring constant is expected, got ", springs)
    return(matrix(as.double(springs), n, n))
  }
  d <- sqrt(network$sq_dist)
  g <- if (is.function(springs)) {
    springs(d, .tv_separations(chains, n))
  } else if (identical(springs, "cutoff")) {
    return(matrix(1, n, n))
  } else if (identical(springs, "inverse-square")) {
    inverse_square_springs(d)
  } else if (identical(springs, "hinsen")) {
    hinsen_springs(d)
  } else {
    .tv_stop("springs: \"cutoff\", \"inverse-square\", \"hinsen\", a number or a function ",
             "of distance and sequence separation is expected")
  }
  if (!is.matrix(g) || !identical(dim(g), c(n, n)))
    .tv_stop("springs: the function must return an ", n, " x ", n, " matrix")
  storage.mode(g) <- "double"
  diag(g) <- 0
  bad <- which(network$contacts == 1L & upper.tri(g) & !(is.finite(g) & g >= 0), arr.ind = TRUE)
  if (nrow(bad)) {
    bad <- bad[order(bad[, 1], bad[, 2]), , drop = FALSE]  # row by row, as Python lists them
    shown <- seq_len(min(3, nrow(bad)))
    pairs <- paste0(labels[bad[shown, 1]], " - ", labels[bad[shown, 2]], " (",
                    format(g[bad[shown, , drop = FALSE]], digits = 17), ")", collapse = ", ")
    .tv_stop("springs: spring constants must be finite and non-negative; ",
             if (nrow(bad) > 1) paste(nrow(bad), "contacts have") else "1 contact has",
             " one that is not: ", pairs,
             if (nrow(bad) > 3) paste(" and", nrow(bad) - 3, "more"))
  }
  g
}

# Equal to rounding: a spread (max - min) at most 1e-12 of the mean
# magnitude, as the Python package's is_constant(); a correlation with such
# a side would be one of rounding noise.
.tv_constant <- function(x) diff(range(x)) <= 1e-12 * mean(abs(x))

kirchhoff <- function(network, springs = 1) {
  n <- nrow(network$contacts)
  if (length(springs) == 1) springs <- matrix(as.double(springs), n, n)
  linked <- network$contacts == 1L
  w <- ifelse(linked, springs, 0)
  degree <- numeric(n)
  for (j in seq_len(n)) degree <- degree + w[, j]  # one column at a time: a fixed order
  k <- ifelse(linked, -springs, 0)
  diag(k) <- degree
  k
}

# --- the model -------------------------------------------------------------------

.tv_pearson <- function(x, y) {
  dx <- x - mean(x)
  dy <- y - mean(y)
  sum(dx * dy) / sqrt(sum(dx * dx) * sum(dy * dy))
}

.tv_diagonal <- function(vectors, columns, values) {
  acc <- numeric(nrow(vectors))
  for (m in seq_along(columns)) {
    v <- vectors[, columns[m]]
    acc <- acc + (v * v) / values[m]
  }
  acc
}

.tv_pieces <- function(contacts, model) {
  n <- nrow(contacts)
  label <- rep(0L, n)
  piece <- 0L
  for (seed in seq_len(n)) {
    if (label[seed]) next
    piece <- piece + 1L
    label[seed] <- piece
    frontier <- seed
    while (length(frontier)) {
      reached <- which(rowSums(contacts[, frontier, drop = FALSE] == 1L) > 0 & label == 0L)
      label[reached] <- piece
      frontier <- reached
    }
  }
  if (piece > 1) {
    largest <- which.max(tabulate(label))
    return(list(loose = which(label != largest), pieces = piece))
  }
  list(loose = if (model == "anm") which(colSums(contacts == 1L) < 3) else integer(0),
       pieces = 1L)
}

.tv_coords_of <- function(x) {
  if (inherits(x, "tolvanex_structure")) return(x$coords)
  if (inherits(x, "pdb")) return(.tv_calpha(x))
  if (!is.matrix(x) || !is.numeric(x) || ncol(x) != 3)
    .tv_stop("x: an N x 3 matrix of coordinates, a structure from read_structure() or a ",
             "bio3d 'pdb' object is expected")
  x
}

elastic_network <- function(x, model = c("anm", "gnm"), cutoff = NULL, springs = "cutoff",
                            n_modes = NULL, cross_correlations = FALSE,
                            pieces = c("error", "allow"), keep_vectors = FALSE) {
  model <- match.arg(model)
  pieces <- match.arg(pieces)
  coords <- .tv_coords_of(x)
  storage.mode(coords) <- "double"
  n <- nrow(coords)
  labels <- if (inherits(x, "tolvanex_structure")) {
    paste0(x$names, " ", x$numbers, x$icodes, ifelse(nzchar(x$chains),
                                                     paste0(" (chain ", x$chains, ")"), ""))
  } else paste("node", seq_len(n))
  bad <- which(!is.finite(rowSums(coords)))
  if (length(bad)) .tv_stop("x: ", labels[bad[1]], " has a non-finite coordinate (",
                            paste(coords[bad[1], ], collapse = ", "), ")")
  spring_name <- if (is.function(springs)) "function" else if (is.numeric(springs)) "constant"
                 else springs
  if (is.null(cutoff))
    cutoff <- if (spring_name %in% c("cutoff", "constant")) c(anm = 15, gnm = 10)[[model]] else Inf
  cutoff <- .tv_real(cutoff, "cutoff")
  if (is.na(cutoff) || cutoff <= 0) .tv_stop("cutoff: a positive distance is expected, got ", cutoff)
  rigid <- if (model == "anm") 6L else 1L
  order <- if (model == "anm") 3L * n else n
  least <- if (model == "anm") 3L else 2L  # two ANM nodes: five rigid motions, not six
  if (n < least) .tv_stop("x: the ", toupper(model), " needs at least ", least, " nodes, got ", n)
  if (!is.null(n_modes)) {
    n_modes <- .tv_count(n_modes, "n_modes", 1, order - rigid)
    if (n_modes == order - rigid) n_modes <- NULL
  }
  cross_correlations <- .tv_flag(cross_correlations, "cross_correlations")
  keep_vectors <- .tv_flag(keep_vectors, "keep_vectors")
  network <- contact_network(coords, cutoff)
  if (model == "anm" || identical(springs, "inverse-square")) {
    # Two nodes at one position: the ANM's spring has no direction (0/0 in
    # the Hessian), a 1/r^2 spring is infinite.
    same <- which(network$sq_dist == 0 & upper.tri(network$sq_dist), arr.ind = TRUE)
    if (nrow(same)) {
      same <- same[order(same[, 1], same[, 2]), , drop = FALSE]
      .tv_stop("x: ", labels[same[1, 1]], " and ", labels[same[1, 2]],
               " are at the same position (", if (model == "anm")
               "the ANM's spring between them has no direction" else
               "the 1/r^2 spring between them is infinite", ")")
    }
  }
  contacts <- sum(network$contacts == 1L) %/% 2L
  g <- .tv_springs(network, springs, if (inherits(x, "tolvanex_structure")) x$chains, labels)
  matrix <- if (model == "anm") hessian(network, g) else kirchhoff(network, g)
  # A zero spring holds nothing: the pieces are those of the springs.
  contact_map <- network$contacts * (g != 0)
  rm(network, g)
  e <- eigen(matrix, symmetric = TRUE)
  rm(matrix)
  up <- rev(seq_len(order))               # ascending: the lowest modes first
  values <- e$values[up]
  top <- max(abs(values))
  zero <- sum(abs(values) <= 1e-8 * top)
  skip <- rigid
  loose <- integer(0)
  if (zero != rigid) {
    found <- .tv_pieces(contact_map, model)
    loose <- found$loose
    if (zero < rigid) {
      message <- paste0(zero, " zero modes where the ", toupper(model), " has ", rigid,
                        ": the coordinates are degenerate")
    } else {
      state <- if (found$pieces > 1) paste("falls into", found$pieces, "pieces")
               else "holds some nodes by fewer than three springs"
      shown <- labels[loose[seq_len(min(12, length(loose)))]]
      message <- paste0(zero, " zero modes where the ", toupper(model), " has ", rigid,
                        ": the network at ", if (is.finite(cutoff)) paste(cutoff, "A") else
                        "every pair", " ", state, ", so their fluctuations are unbounded",
                        if (length(loose)) paste0("; ", if (found$pieces > 1)
                          "outside the largest piece" else "loose", ": ",
                          paste(shown, collapse = ", "),
                          if (length(loose) > 12) paste(" and", length(loose) - 12, "more")),
                        " (raise the cutoff)")
    }
    if (pieces == "error" || zero < rigid) .tv_stop(message)
    skip <- zero
  }
  positions <- if (is.null(n_modes)) order else min(order, skip + n_modes)
  used <- seq.int(skip + 1L, length.out = positions - skip)
  columns <- up[used]                      # eigen()'s columns, ascending eigenvalues
  d <- .tv_diagonal(e$vectors, columns, values[used])
  msf <- if (model == "anm") {
    node <- 3L * seq_len(n)
    d[node - 2L] + d[node - 1L] + d[node]
  } else d
  correlations <- NULL
  if (cross_correlations) {
    rest <- setdiff(seq_len(order), columns)
    p <- pseudo_inverse(e$vectors, c(e$values[rest], values[used]), modes = c(rest, columns),
                        skip = length(rest))
    traces <- if (model == "anm") {
      (p[node - 2L, node - 2L] + p[node - 1L, node - 1L]) + p[node, node]
    } else p
    rm(p)
    s <- sqrt(diag(traces))
    correlations <- traces / outer(s, s)
  }
  b <- if (inherits(x, "tolvanex_structure")) x$bfactors else if (inherits(x, "pdb")) {
    pdb <- x
    pdb$atom$b[bio3d::atom.select(pdb, "calpha", verbose = FALSE)$atom]
  } else NULL
  # B-factors all equal carry no information: nothing to scale by, and the
  # prediction is the fluctuation itself.
  flat <- !is.null(b) && .tv_constant(b)
  if (flat) warning("the B-factors are all equal: they carry no information, so no ",
                    "correlation is reported and the prediction is left unscaled", call. = FALSE)
  fit <- if (!is.null(b) && !flat)
    c(scale = sum(msf * b) / sum(msf * msf),
      r = if (.tv_constant(msf)) NA_real_ else .tv_pearson(msf, b)) else c(scale = NA, r = NA)
  structure(list(fluctuations = msf, eigenvalues = values, contacts = contacts,
                 zero_modes = zero, model = model, cutoff = cutoff, springs = spring_name,
                 modes = positions - skip, all_modes = is.null(n_modes),
                 vectors = if (keep_vectors) e$vectors[, columns, drop = FALSE],
                 solver = "eigen (LAPACK dsyevr)", cross_correlations = correlations,
                 loose = loose, bfactors = b, scale = fit[["scale"]], r = fit[["r"]],
                 predicted_b = if (!is.null(b)) if (flat) msf else fit[["scale"]] * msf,
                 chains = if (inherits(x, "tolvanex_structure")) x$chains else rep("", n),
                 numbers = if (inherits(x, "tolvanex_structure")) x$numbers else seq_len(n)),
            class = "tolvanex_enm")
}

print.tolvanex_enm <- function(x, ...) {
  springs <- switch(x$springs, cutoff = "unit springs", `inverse-square` = "1/r^2 springs",
                    hinsen = "Hinsen's C-alpha springs", paste(x$springs, "springs"))
  within <- if (is.finite(x$cutoff)) paste("within", x$cutoff, "A") else "between every pair"
  cat(toupper(x$model), ", ", springs, " ", within, ": ", length(x$fluctuations), " nodes, ",
      x$contacts, " contacts, ", x$zero_modes, " zero modes\n", sep = "")
  cat("summed ", if (x$all_modes) "every non-zero mode" else "the lowest non-zero modes",
      " (", x$modes, "); ", x$solver, "\n", sep = "")
  cat("fluctuations: ", paste(format(summary(x$fluctuations), digits = 4), collapse = " "),
      " (min, quartiles, mean, max)\n", sep = "")
  if (!is.na(x$r)) cat(sprintf("Pearson r against the B-factors: %.3f\n", x$r))
  else if (!is.null(x$bfactors))
    cat(if (is.na(x$scale))
          "the B-factors are all equal: they carry no information (no r, prediction unscaled)\n"
        else "the fluctuations are all equal to rounding: no correlation is reported\n")
  if (!is.null(x$cross_correlations)) cat("cross-correlations:", nrow(x$cross_correlations),
                                          "x", ncol(x$cross_correlations), "\n")
  invisible(x)
}

plot.tolvanex_enm <- function(x, what = c("fluctuations", "cross_correlations"), ...) {
  what <- match.arg(what)
  if (what == "cross_correlations") {
    if (is.null(x$cross_correlations))
      .tv_stop("x: computed without cross_correlations = TRUE")
    n <- nrow(x$cross_correlations)
    ramp <- grDevices::colorRampPalette(c("blue", "white", "red"))(101)
    graphics::image(seq_len(n), seq_len(n), x$cross_correlations, zlim = c(-1, 1), col = ramp,
                    xlab = "C-alpha atom", ylab = "C-alpha atom",
                    main = paste(toupper(x$model), "cross-correlations"), ...)
    breaks <- which(x$chains[-1] != x$chains[-n]) + 0.5
    graphics::abline(v = breaks, h = breaks)
    return(invisible(x))
  }
  chains <- unique(x$chains)
  old <- graphics::par(mfrow = c(length(chains), 1), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  for (ch in chains) {
    k <- which(x$chains == ch)
    if (!is.null(x$bfactors) && !is.na(x$scale)) {
      y <- cbind(x$bfactors[k], x$scale * x$fluctuations[k])
      graphics::matplot(x$numbers[k], y, type = "l", lty = 1, col = c("black", "orange"),
                        xlab = "residue number", ylab = "B-factor (A^2)",
                        main = paste0(if (nzchar(ch)) paste0("chain ", ch, ": "), toupper(x$model),
                                      if (.tv_constant(y[, 1]) || .tv_constant(y[, 2])) ", r undefined"
                                      else sprintf(", r = %.3f", .tv_pearson(y[, 1], y[, 2]))), ...)
      graphics::legend("topleft", c("experimental B-factor", "scaled fluctuation"),
                       col = c("black", "orange"), lty = 1, bty = "n")
    } else {
      graphics::plot(x$numbers[k], x$fluctuations[k], type = "l", xlab = "residue number",
                     ylab = "fluctuation", main = toupper(x$model), ...)
    }
  }
  invisible(x)
}
