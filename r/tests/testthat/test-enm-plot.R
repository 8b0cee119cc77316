# The pictures of an elastic network: what plot() draws, read back from the
# recorded display list of a null device, and the small rules that decide
# its panels, runs and axes against values worked out by hand.

extdata <- function(file) system.file("extdata", file, package = "tolvanex", mustWork = TRUE)

# Every graphics call a plot made: its name (C_plotXY, C_plot_window, ...)
# and its arguments.
drawn <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  lapply(grDevices::recordPlot()[[1]], function(e) list(name = e[[2]][[1]]$name, args = e[[2]][-1]))
}
named <- function(calls, name) Filter(function(e) e$name == name, calls)
# The points or lines drawn: x, y and the type ("p" or "l").
profiles <- function(calls) lapply(named(calls, "C_plotXY"), function(e)
  list(x = e$args[[1]]$x, y = e$args[[1]]$y, type = e$args[[2]]))

# 1UBQ with `edit` applied to the B-factor columns of its atom lines, and
# `drop` residues left out.
ubiquitin <- function(drop = integer(0), bfactor = NULL) {
  lines <- readLines(extdata("1ubq.pdb"))
  atom <- startsWith(lines, "ATOM")
  number <- suppressWarnings(as.integer(substr(lines, 23, 26)))
  if (!is.null(bfactor)) substr(lines[atom], 61, 66) <- sprintf("%6.2f", bfactor)
  path <- tempfile(fileext = ".pdb")
  writeLines(lines[!(atom & number %in% drop)], path)
  read_structure(path)
}

# An mmCIF assembly of `chains` copies of one helical chain side by side
# (chain ids C0, C1, ...), B-factors varying along and across the chains.
write_assembly <- function(chains, per_chain) {
  rows <- c("data_assembly", "loop_", paste0("_atom_site.", c(
    "group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
    "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "occupancy", "B_iso_or_equiv",
    "auth_seq_id", "auth_asym_id", "pdbx_PDB_model_num")))
  for (c in seq_len(chains) - 1) for (r in seq_len(per_chain) - 1)
    rows <- c(rows, sprintf("ATOM %d C CA ALA C%d %d %.3f %.3f %.3f 1.00 %.2f %d C%d 1",
                            c * per_chain + r + 1, c, r + 1, 3.5 * r, 2 * sin(r) + 12 * (c %% 9),
                            2 * cos(r) + 12 * (c %/% 9), 10 + (r * 7 + c) %% 13, r + 1, c))
  path <- tempfile(fileext = ".cif")
  writeLines(rows, path)
  read_structure(path)
}

test_that("the rules of panels, runs and axes", {
  runs <- tolvanex:::.tv_runs
  expect_identical(runs(1:9, c(4L, 5L)), list(1:3, 4L, 5:9))  # 4 alone between two cuts
  expect_identical(runs(3:9, c(3L, 10L, 6L, 6L)), list(3:5, 6:9))  # cuts outside: none
  expect_identical(runs(7L, integer(0)), list(7L))
  limits <- tolvanex:::.tv_panel_limits
  expect_identical(limits(rep(0, 5), rep(0, 5)), c(0, 1))  # nothing gives the axis a size
  expect_equal(limits(rep(20, 5), rep(20, 5)), c(0, 22.4))
  expect_equal(limits(c(10, 22), c(12, 15)), c(0, 22 + 0.12 * 22))
  # A prediction far above is clipped (the median is the top's bound), one
  # below 0 shown down to 15% of the span, and a little further.
  expect_equal(limits(c(5, 10), c(-40, 2, 8)), c(-1.5 - 0.3, 11.2))
  expect_equal(limits(c(5, NaN, 10), c(1, 2, 300)), c(0, 11.2))
  one <- tolvanex:::.tv_one_panel
  expect_false(one(rep(c("A", "B", "C", "D"), each = 3)))
  expect_true(one(rep(c("A", "B", "C", "D", "E"), each = 3)))
  spans <- tolvanex:::.tv_chain_spans(paste0("C", rep(0:71, each = 3)))
  names <- tolvanex:::.tv_chain_names(spans)
  expect_identical(names$labels, paste0("C", seq(0, 70, by = 2)))
  expect_equal(names$at, 3 * seq(0, 70, by = 2) + 2)
  expect_identical(names$title, "chain (one in 2 named)")
  expect_identical(tolvanex:::.tv_chain_names(spans[1:36, ])$title, "chain")
})

test_that("a residue alone between two gaps is drawn as a point", {
  # Residues 30-33 and 35-38 left out: 34 is alone between the two gaps.
  s <- ubiquitin(drop = c(30:33, 35:38))
  alone <- which(s$numbers == 34)
  expect_identical(c(s$gaps$after), c(alone, alone + 1))
  x <- elastic_network(s)
  shown <- profiles(drawn(plot(x)))
  at <- Filter(function(p) length(p$x) == 1 && p$x == alone, shown)
  expect_identical(vapply(at, `[[`, "", "type"), c("p", "p"))
  expect_equal(sort(vapply(at, `[[`, 0, "y")),
               sort(c(s$bfactors[alone], x$offset + x$scale * x$fluctuations[alone])))
  # No line runs through a gap.
  for (p in Filter(function(p) p$type == "l", shown))
    expect_false(any(p$x < alone & alone < max(p$x)) || any(p$x == alone))
  # Every entry of the legend above the panel within its width: spaced by
  # the widest entry, the first once started left of the page.
  calls <- drawn(plot(x))
  legend <- Filter(function(e) "experimental B-factor" %in% e$args[[2]], named(calls, "C_text"))
  expect_length(legend, 1)
  xlim <- named(calls, "C_plot_window")[[1]]$args[[1]]
  expect_true(all(legend[[1]]$args[[1]]$x > xlim[1] & legend[[1]]$args[[1]]$x < xlim[2]))
})

test_that("the B-factor axis starts at 0 and holds the column", {
  varied <- 10 + (seq_len(76) * 7) %% 13
  for (b in list(rep(0, 76), rep(20, 76), varied)) {
    x <- suppressWarnings(elastic_network(ubiquitin(bfactor = b)))
    windows <- named(drawn(plot(x)), "C_plot_window")
    ylim <- windows[[1]]$args[[2]]
    expect_identical(windows[[1]]$args$yaxs, "i")  # drawn as given, not 4% wider
    expect_identical(ylim[1], 0)
    expect_true(ylim[2] > max(b) && (ylim[2] <= 1.2 * max(b) || max(b) == 0 && ylim[2] == 1))
    # B-factors all equal: the unscaled prediction on its own axis, from 0 too.
    expect_length(windows, if (diff(range(b)) == 0) 2 else 1)
    if (length(windows) == 2) {
      own <- windows[[2]]$args[[2]]
      expect_identical(own[1], 0)
      expect_true(own[2] > max(x$fluctuations) && own[2] < 1.2 * max(x$fluctuations))
    }
  }
  # No B-factors: the fluctuation from 0.
  s <- read_structure(extdata("1ubq.pdb"))
  ylim <- named(drawn(plot(elastic_network(s$coords))), "C_plot_window")[[1]]$args[[2]]
  expect_identical(ylim[1], 0)
})

test_that("an assembly of many chains is one panel with its borders and each chain's r", {
  s <- write_assembly(12, 20)
  x <- elastic_network(s)
  spans <- data.frame(start = seq(1, 221, by = 20), stop = seq(20, 240, by = 20))
  calls <- drawn(plot(x))
  expect_length(named(calls, "C_plot_new"), 2)  # the profiles and the strip of r
  borders <- unlist(lapply(named(calls, "C_abline"), function(e) e$args[[4]]))
  expect_setequal(borders, spans$start[-1] - 0.5)
  shown <- profiles(calls)
  for (p in Filter(function(p) p$type == "l", shown))
    expect_false(any(min(p$x) < borders & borders < max(p$x)))
  # The strip: each chain's own Pearson r at its centre.
  strip <- shown[[length(shown)]]
  expect_equal(strip$x, (spans$start + spans$stop) / 2)
  expect_equal(strip$y, mapply(function(a, b) cor(x$fluctuations[a:b], s$bfactors[a:b]),
                               spans$start, spans$stop), tolerance = 1e-12)
  # Four chains: a panel each; and the map of many names its chains.
  four <- elastic_network(write_assembly(4, 12))
  expect_length(named(drawn(plot(four)), "C_plot_new"), 4)
  cc <- elastic_network(s, "gnm", cutoff = 15, cross_correlations = TRUE)
  axes <- named(drawn(plot(cc, "cross_correlations")), "C_axis")
  expect_identical(axes[[1]]$args[[3]], paste0("C", 0:11))
})
