# Filters, corrections, normalisations and column entropy against the bits
# the Python package gives (coevolution-bits.txt, written by its tests), and
# the shared alphabets on a fixture file read by every host.

bits <- read_known_bits(test_path("coevolution-bits.txt"))

read_rows <- function(path) {
  lines <- readLines(path)
  header <- startsWith(lines, ">")
  rows <- tapply(lines[!header], cumsum(header)[!header], paste, collapse = "")
  names(rows) <- sub("^>(\\S*).*", "\\1", lines[header])
  rows
}

test_that("corrections, normalisations and entropies give Python's bits", {
  k <- bits$protein
  codes <- matrix(k$codes, k$shape[1], k$shape[2])
  for (method in c("ormi", "sumi")) {
    g <- if (method == "ormi") 0 else 1
    s <- mutual_information(codes, 21, g, method)
    expect_bits(s, k[[method]])
    expect_bits(average_product_correction(s), k[[paste0(method, "_apc")]])
    expect_bits(average_sum_correction(s), k[[paste0(method, "_asc")]])
    for (how in c("joint", "min", "max"))
      expect_bits(normalise(s, how), k[[paste0(method, "_", how)]])
    expect_bits(score_variant(s, "apc", "joint"), k[[paste0(method, "_joint_apc")]])
    expect_bits(column_entropy(codes, 21, g), k[[paste0(method, "_entropy")]])
  }
})

test_that("the filters keep what Python's keep", {
  k <- bits$protein
  codes <- matrix(k$codes, k$shape[1], k$shape[2])
  expect_identical(as.integer(gap_filter(codes, 0.1, 20)), k[["gaps_0.1"]])
  expect_identical(as.integer(identity_filter(codes, 0.6, 20)), k[["identity_0.6"]])
  expect_identical(as.integer(occupancy_filter(codes, 0.9, 20)), k[["occupancy_0.9"]])
  r <- refine(codes, 20, max_gaps = 0.2, max_identity = 0.7, min_occupancy = 0.8)
  expect_identical(r$rows, k$refine_rows)
  expect_identical(r$columns, k$refine_columns)
  expect_identical(r$codes, codes[k$refine_rows, k$refine_columns])
  # A share equal to the threshold passes (0.57 * 100 and 0.7 * 10 round off it).
  expect_true(gap_filter(matrix(c(rep(20L, 57), rep(0L, 43)), 1), 0.57, 20))
  expect_true(occupancy_filter(matrix(c(rep(0L, 7), rep(20L, 3)), ncol = 1), 0.7, 20))
  expect_length(r$steps, 3)
  expect_bits(effective_count(codes, 0.6), k[["meff_0.6"]])
})

test_that("Meff is the weights' sum, identity above the threshold over all columns", {
  k <- bits$protein
  codes <- matrix(k$codes, k$shape[1], k$shape[2])[1:40, ]
  # By hand: a gap facing a gap is a match, and above is strict in
  # integers (7 of 10 is not above 0.7, nor 8 of 10 above 0.8).
  by_hand <- function(codes, percent) {
    total <- 0
    for (a in seq_len(nrow(codes))) {
      near <- 0
      for (b in seq_len(nrow(codes)))
        near <- near + (100 * sum(codes[a, ] == codes[b, ]) > percent * ncol(codes))
      total <- total + 1 / near
    }
    total
  }
  for (percent in c(60, 80)) {
    expect_identical(effective_count(codes, percent / 100), by_hand(codes, percent))
    expect_identical(effective_count(codes, percent / 100),
                     sequence_weights(codes, percent / 100)$meff)
  }
  ties <- rbind(rep(0L, 10), c(rep(0L, 7), rep(1L, 3)), c(rep(0L, 8), rep(20L, 2)))
  expect_identical(effective_count(ties, 0.7, q = 21), 2)  # the first and the gapped one
  expect_identical(effective_count(ties, 0.69, q = 21), 1)
  gaps <- rbind(c(rep(20L, 9), 0L), c(rep(20L, 9), 1L))
  expect_identical(effective_count(gaps, 0.85, q = 21), 1)
})

test_that("the RNA fixture encodes and scores as in Python and the command line", {
  rows <- read_rows(test_path("rna-fixture.fasta"))
  for (name in c("rna", "dna")) {
    k <- bits[[name]]
    codes <- encode_alignment(rows, name)
    expect_identical(as.vector(codes), k$codes)
    expect_identical(unname(attr(codes, "counts")), k$counts)
    expect_identical(c(attr(codes, "q"), attr(codes, "excluded")), c(5L, 1L))
    s <- mutual_information(codes, 5, 1, "sumi")
    expect_bits(s, k$sumi)
    expect_bits(average_product_correction(s), k$sumi_apc)
    # The sequences themselves: q and g from the alphabet.
    expect_bits(mutual_information(rows, method = "sumi", alphabet = name), k$sumi)
  }
})

test_that("lower case reads as upper case, and a partner as its letter", {
  codes <- encode_alignment(c(a = "ACGU-n", b = "acgtN."), "rna")
  expect_identical(codes[1, ], codes[2, ])
  expect_identical(unname(codes[1, ]), c(0L, 1L, 2L, 3L, 4L, 4L))
  expect_identical(attr(codes, "counts"), c(partners = 1L, excluded = 4L, outside = 0L))
  protein <- encode_alignment(c("ACDEFGHIKLMNPQRSTVWY", tolower("ACDEFGHIKLMNPQRSTVWY")))
  expect_identical(protein[1, ], protein[2, ])
  expect_identical(unname(encode_alignment("BZJ", "protein")[1, ]), rep(20L, 3))
  expect_identical(unname(attr(encode_alignment("BZJ-"), "counts")), c(0L, 1L, 3L))
})

test_that("a user's alphabet table and the errors of a bad one", {
  path <- tempfile(fileext = ".tsv")
  writeLines(c("code\tkind\tletters", "0\tordinary\tAG", "1\tordinary\tCTU", "2\texcluded\t-N"),
             path)
  a <- alphabet(path)
  expect_identical(c(a$q, a$excluded), c(3L, 1L))
  expect_identical(unname(encode_alignment("AGCTU-X", a)[1, ]), c(0L, 0L, 1L, 1L, 1L, 2L, 2L))
  writeLines(c("code\tkind\tletters", "0\texcluded\t-", "1\tordinary\tA"), path)
  expect_error(alphabet(path), "excluded codes must be the last")
  expect_error(alphabet("klingon"), "one of protein, dna, rna")
})

test_that("residue numbers, ranking and precision follow Python's definitions", {
  expect_identical(residue_numbers("-MK.-VL~A", 339), c(-1L, 339L, 340L, -1L, -1L, 341L, 342L, -1L, 343L))
  expect_identical(start_of(c("KPCA_HUMAN/339-593", "plain")), c(339L, NA))
  s <- rbind(c(0, 3, 1), c(3, 0, 2), c(1, 2, 0))
  expect_identical(unname(ranked_pairs(s)), rbind(c(1L, 2L), c(2L, 3L), c(1L, 3L)))
  expect_identical(precision_at(c(0.9, 0.8, 0.1), c(TRUE, FALSE, TRUE), c(1, 2)), c(1, 0.5))
  expect_identical(depth_counts(242), c(24L, 48L, 121L, 242L))
})

test_that("a bio3d alignment goes in directly", {
  skip_if_not_installed("bio3d")
  ali <- bio3d::read.fasta(test_path("rna-fixture.fasta"))
  expect_identical(as.vector(encode_alignment(ali, "rna")), bits$rna$codes)
  expect_bits(mutual_information(ali, method = "sumi", alphabet = "rna"), bits$rna$sumi)
})

test_that("mapped pairs and contacts count as in Python's hand-made case", {
  # Residues numbered 10..13 and 30..32, from columns 1, 2, 3, 5, 6, 7, 8
  # (column 4 unmapped); two pairs in contact across the unmodelled stretch.
  numbers <- c(10, 11, 12, 13, 30, 31, 32)
  xyz <- cbind(40 * (0:6), 0, 0)
  xyz[5, ] <- xyz[1, ] + c(0, 7.9, 0)
  xyz[7, ] <- xyz[2, ] + c(0, 0, 8.1)
  xyz[6, ] <- xyz[3, ] + c(4, 4, 4)
  columns <- c(1, 2, 3, NA, 4, 5, 6, 7)
  pairs <- mapped_pairs(columns, numbers, 6)
  expect_identical(unname(pairs), unname(as.matrix(expand.grid(j = c(6L, 7L, 8L),
                                                               i = c(1L, 2L, 3L, 5L))[, 2:1])))
  contact <- pairs_in_contact(xyz, columns, pairs, 8)
  expect_identical(unname(pairs[contact, , drop = FALSE]), rbind(c(1L, 6L), c(3L, 7L)))
})

test_that("one sequence or none is refused, as in Python and the command line", {
  expect_error(mutual_information("ACDEF"), "symbols: 1 sequence \\(rows\\), at least 2 are needed")
  expect_error(mutual_information(matrix(0L, 0, 4), 21, 1, "sumi"), "0 sequences")
  # Once "no non-missing arguments to min".
  expect_error(encode_alignment(character(0)), "x: no sequences to encode")
  expect_error(mutual_information(character(0)), "x: no sequences to encode")
})

test_that("nucleic acids under the protein alphabet and padded unaligned rows are said", {
  rows <- read_rows(test_path("rna-fixture.fasta"))
  # Once recorded only in the counts attribute.
  outside <- attr(suppressWarnings(encode_alignment(rows)), "counts")[["outside"]]
  expect_gt(outside, 0)
  expect_warning(encode_alignment(rows), paste0("the letters look like RNA \\(", outside,
                                                " cells .*alphabet = \"rna\" reads them so"))
  expect_silent(encode_alignment(rows, "rna"))
  # Unaligned sequences padded at the end to one length (bio3d::read.fasta
  # does it to a file of unaligned sequences): warned.
  padded <- c("MKTAYIAKQR", "MKTAYIA---", "MKTA------")
  expect_warning(encode_alignment(padded), "look unaligned, padded with gaps at the end")
  # An alignment: a gap inside a row, or equal final runs, is no padding.
  expect_silent(encode_alignment(c("MKTAYIAKQR", "MK-AYIA---", "MKTA------")))
  expect_silent(encode_alignment(c("MKTAYIAK--", "MKTAYIAQ--")))
})

test_that("an unaligned FASTA file read by bio3d is warned about when scored", {
  skip_if_not_installed("bio3d")
  path <- tempfile(fileext = ".fasta")
  writeLines(c(">a", "MKTAYIAKQRQISFVKSHFSRQ", ">b", "MKTAYIAKQR", ">c", "MKTAYIAKQRQISF"), path)
  ali <- bio3d::read.fasta(path)  # pads b and c with gaps at the end
  # Three sequences alike: too few to rank by, warned too.
  expect_warning(expect_warning(mutual_information(ali, method = "sumi"), "look unaligned"),
                 "effective number of sequences is 2.00 \\(of 3\\)")
  expect_silent(mutual_information(bio3d::read.fasta(system.file(
    "extdata", "Pkinase_uniprot20k_hits.fasta", package = "tolvanex")), method = "sumi"))
})

test_that("an alphabet of the shipped table is taken by name, as in Python", {
  table <- system.file("extdata", "alphabets.tsv", package = "tolvanex")
  expect_error(alphabet(table), "holds 3 alphabets \\(protein, dna, rna\\): name one as ")
  expect_error(alphabet(paste0(table, ":xna")), "alphabet xna: not in ")
  for (name in c("protein", "dna", "rna")) {
    a <- alphabet(paste0(table, ":", name))
    expect_identical(unclass(a), unclass(alphabet(name)))
  }
})

test_that("a ranking of sequences too alike is warned, in the command line's words", {
  # 30 copies of one sequence are one sequence: Meff 1.00 whatever scores it.
  same <- rep("ACDEFGHIKLMNPQRSTVWY", 30)
  codes <- encode_alignment(same)
  words <- paste("^the effective number of sequences is 1.00 \\(of 30\\), below 5: the",
                 "sequences are too alike for the ranked pairs to mean much$")
  expect_warning(mutual_information(same, method = "sumi"), words)
  expect_warning(mutual_information(codes, 21, 1, "sumi"), words)
  expect_warning(direct_information(codes), words)
  expect_warning(plm_couplings(codes, max_iterations = 5), words)
  # Weights given are the Meff: their sum, against the same rule (below 5).
  for (case in list(list(w = rep(4.99 / 30, 30), warned = TRUE),
                    list(w = rep(5 / 30, 30), warned = FALSE))) {
    run <- function() {
      direct_information(codes, weights = case$w)
      plm_couplings(codes, weights = case$w, max_iterations = 5)
    }
    if (case$warned) expect_warning(expect_warning(run(), "is 4.99 \\(of 30\\)"), "is 4.99")
    else expect_no_warning(run())
  }
  # Different sequences, a plain code matrix (no alphabet to rank by): silent.
  varied <- matrix(as.integer(outer(0:29, 0:19, function(i, j) (i * 7 + j * 3) %% 20)), 30)
  expect_no_warning(direct_information(varied))
  expect_no_warning(mutual_information(unclass(codes)[, 1:5] * 1L, 21, 1, "sumi"))
})

test_that("the ranking and a contact evaluation give Python's pairs, contacts and precision", {
  k <- bits$protein
  codes <- matrix(k$codes, k$shape[1], k$shape[2])
  apc <- average_product_correction(mutual_information(codes, 21, 1, "sumi"))
  expect_identical(unname(ranked_pairs(apc, 3)), matrix(k$sumi_apc_pairs, ncol = 2))
  # Made-up coordinates, exact in binary: residue r (0-based) at
  # (1.5 r, 2 (r mod 4), r mod 3); column c maps to residue c, numbered c - 1.
  r <- seq_len(ncol(codes)) - 1
  xyz <- cbind(1.5 * r, 2 * (r %% 4), r %% 3)
  columns <- seq_len(ncol(codes))
  pairs <- mapped_pairs(columns, r, 3)
  contact <- pairs_in_contact(xyz, columns, pairs, 6)
  expect_identical(as.integer(contact), k$contacts_6)
  expect_bits(precision_at(apc[pairs], contact, depth_counts(ncol(codes))),
              k$precision_sumi_apc)
})
