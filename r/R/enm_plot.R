# Pictures of an elastic-network result with base graphics: the fluctuations
# along the chains beside the B-factors, and the cross-correlation map. The
# same rules as the Python package's pictures: residues placed by their
# position in chain order and labelled with their residue numbers; a residue
# alone between two gaps drawn as a point; the B-factor axis from 0; more
# than .tv_max_chain_panels chains (an assembly) drawn in one panel along
# the chains, so that the picture keeps a printable size.

# Up to this many chains, one panel each; more share one panel.
.tv_max_chain_panels <- 4L
# Chain names along an assembly's axis; more are thinned.
.tv_max_chain_names <- 36L

.tv_angstrom2 <- "\u00c5\u00b2"

# Tick positions (indices in chain order) at residue numbers that are
# multiples of a round step, about `wanted` of them; labels the residue
# numbers with insertion codes, so that 52, 52A and 53 stand in file order.
.tv_residue_ticks <- function(x, k, wanted) {
  steps <- c(1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2000, 5000, 10000)
  step <- steps[which(length(k) / steps <= max(wanted, 1))[1]]
  if (is.na(step)) step <- 10000
  at <- if (step == 1) k else k[x$numbers[k] %% step == 0 & !nzchar(x$icodes[k])]
  if (!length(at)) at <- k[1]
  list(at = at, labels = paste0(x$numbers[at], x$icodes[at]))
}

# A map's axes in residue numbers, the chains named above and beside it.
.tv_residue_axes <- function(x, spans, n) {
  at <- integer(0)
  labels <- character(0)
  for (j in seq_len(nrow(spans))) {
    k <- spans$start[j]:spans$stop[j]
    ticks <- .tv_residue_ticks(x, k, 12 * length(k) / n)
    at <- c(at, ticks$at)
    labels <- c(labels, ticks$labels)
  }
  graphics::axis(1, at = at, labels = labels, las = if (length(at) > 12) 2 else 1)
  graphics::axis(2, at = at, labels = labels, las = 1)
  graphics::title(xlab = "residue number", ylab = "residue number")
  centres <- (spans$start + spans$stop) / 2
  names <- paste("chain", ifelse(nzchar(spans$chain), spans$chain, "(blank)"))
  graphics::axis(3, at = centres, labels = names, tick = FALSE, line = -0.5)
  graphics::axis(4, at = centres, labels = names, tick = FALSE, line = -0.5)
}

.tv_plot_cross_correlations <- function(x, ...) {
  if (is.null(x$cross_correlations))
    .tv_stop("x: computed without cross_correlations = TRUE")
  n <- nrow(x$cross_correlations)
  ramp <- grDevices::colorRampPalette(c("#2166ac", "white", "#b2182b"))(101)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(6, 1))
  graphics::par(mar = c(4.5, 4.5, 5.5, 2.5))
  graphics::image(seq_len(n), seq_len(n), x$cross_correlations, zlim = c(-1, 1), col = ramp,
                  axes = FALSE, xlab = "", ylab = "", ...)
  spans <- .tv_chain_spans(x$chains)
  many <- .tv_one_panel(x$chains)
  if (many) {
    # Residue numbers repeat in every chain: the axes name the chains.
    names <- .tv_chain_names(spans)
    graphics::axis(1, at = names$at, labels = names$labels,
                   las = if (length(names$at) > 12) 2 else 1, cex.axis = 0.7)
    graphics::axis(2, at = names$at, labels = names$labels, las = 1, cex.axis = 0.7)
    graphics::title(xlab = names$title, ylab = names$title, line = 3)
  } else {
    .tv_residue_axes(x, spans, n)
  }
  # Thinner between many chains, not to hide their blocks.
  graphics::abline(v = spans$start[-1] - 0.5, h = spans$start[-1] - 0.5,
                   lwd = if (many) 0.3 else 1)
  graphics::box()
  graphics::title(paste0(.tv_enm_title(x), "\ncross-correlations of the C-alpha atoms' motions"),
                  line = 2.5, cex.main = 0.95)
  # The colour key.
  graphics::par(mar = c(4.5, 0.5, 5.5, 4))
  graphics::image(1, seq(-1, 1, length.out = 101), matrix(seq(-1, 1, length.out = 101), 1),
                  col = ramp, axes = FALSE, xlab = "", ylab = "")
  graphics::axis(4, las = 1)
  graphics::mtext("cross-correlation", side = 4, line = 2.8, cex = 0.8)
  graphics::box()
  invisible(x)
}


# The chains in file order, each as its first and last index.
.tv_chain_spans <- function(chains) {
  n <- length(chains)
  starts <- c(1L, which(chains[-1] != chains[-n]) + 1L)
  data.frame(chain = chains[starts], start = starts, stop = c(starts[-1] - 1L, n),
             stringsAsFactors = FALSE)
}

# One panel per chain, or one for every chain (an assembly)?
.tv_one_panel <- function(chains) nrow(.tv_chain_spans(chains)) > .tv_max_chain_panels

# The runs of the consecutive indices k, split before each index in `cuts`
# (the residue after a gap, the first of a chain).
.tv_runs <- function(k, cuts) {
  cuts <- cuts[cuts > k[1] & cuts <= k[length(k)]]
  unname(split(k, findInterval(k, sort(unique(cuts)))))
}

# One run of a profile: a line, or a point for a run of one residue (a line
# through one point draws nothing).
.tv_piece <- function(x, y, col) {
  if (length(x) == 1) graphics::points(x, y, pch = 16, cex = 0.7, col = col, xpd = NA)
  else graphics::lines(x, y, col = col, xpd = NA)
}

.tv_profile <- function(k, y, cuts, col) {
  for (run in .tv_runs(k, cuts)) .tv_piece(run, y[match(run, k)], col)
}

# The B-factor axis of a panel: the B-factors' range with room above, from 0
# (B-factors are not negative); the prediction is shown within it (a loose
# terminus may be predicted far above any B-factor), and below 0 only where
# a negative offset puts it there.
.tv_panel_limits <- function(b, predicted) {
  b <- b[is.finite(b)]
  predicted <- predicted[is.finite(predicted)]
  top <- max(b, if (length(predicted)) stats::median(predicted), 0)
  low <- min(b, 0)
  span <- top - low
  if (span == 0) return(c(0, 1))  # B-factors all 0: nothing gives the axis a size
  low <- max(min(low, predicted), low - 0.15 * span)
  c(if (low < 0) low - 0.03 * span else 0, top + 0.12 * span)
}

# An axis from 0 for values that are not negative (fluctuations).
.tv_limits_from_zero <- function(values) {
  values <- values[is.finite(values)]
  if (length(values) && min(values) >= 0 && max(values) > 0) c(0, 1.12 * max(values))
  else if (length(values) && diff(range(values)) > 0) range(values)
  else c(0, 1)
}

# What the panels draw: the B-factors and the fitted prediction, the
# B-factors and the fluctuation on its own axis (the B-factors all equal:
# nothing to scale by), or the fluctuation alone (no B-factors).
.tv_profile_kind <- function(x) {
  if (is.null(x$bfactors)) "alone" else if (is.finite(x$scale)) "fitted" else "flat"
}

.tv_fit_legend <- function(x) {
  how <- switch(x$fit, `median/MAD` = "median and MAD matched",
                `mean/SD` = "mean and SD matched", "least squares through 0")
  sign <- if (x$offset < 0) "-" else "+"  # a Latin-1 sign: pdf() has no U+2212
  if (x$fit == "origin") sprintf("predicted B = %.3g \u00d7 fluctuation (%s)", x$scale, how)
  else sprintf("predicted B = %.3g \u00d7 fluctuation %s %.3g %s (%s)", x$scale, sign,
               abs(x$offset), .tv_angstrom2, how)
}

# Both profiles of the residues k in a new panel, broken before each index
# of `cuts`, gaps shaded; the legend above the panel at `legend_at`.
.tv_draw_profiles <- function(x, k, cuts, gaps, legend_at = "bottomright", ...) {
  kind <- .tv_profile_kind(x)
  f <- x$fluctuations[k]
  xlim <- c(k[1] - 0.5, k[length(k)] + 0.5)
  shade <- function(ylim) if (nrow(gaps))
    graphics::rect(gaps$before, ylim[1], gaps$after, ylim[2], col = "grey88", border = NA)
  if (kind == "alone") {
    ylim <- .tv_limits_from_zero(f)
    graphics::plot(xlim, ylim, type = "n", xlim = xlim, ylim = ylim, xaxs = "i", yaxs = "i",
                   xaxt = "n", xlab = "", ylab = paste0("predicted fluctuation (",
                                                      .tv_angstrom2, " per unit spring)"), ...)
    shade(ylim)
    .tv_profile(k, f, cuts, "darkorange")
    return(invisible())
  }
  b <- x$bfactors[k]
  p <- if (kind == "fitted") x$offset + x$scale * f else b
  ylim <- .tv_panel_limits(b, p)
  graphics::plot(xlim, ylim, type = "n", xlim = xlim, ylim = ylim, xaxs = "i", yaxs = "i",
                 xaxt = "n", xlab = "", ylab = paste0("B-factor (", .tv_angstrom2, ")"), ...)
  shade(ylim)
  .tv_profile(k, b, cuts, "black")
  legend <- "experimental B-factor"
  col <- c("black", "darkorange")
  pch <- c(NA, NA)
  if (kind == "fitted") {
    .tv_profile(k, pmin(pmax(p, ylim[1]), ylim[2]), cuts, "darkorange")
    legend <- c(legend, .tv_fit_legend(x))
    # A prediction beyond the axis marked at its edge.
    for (edge in list(list(p > ylim[2], ylim[2], 17, "above the axis (up to %.0f %s)", max(p)),
                      list(p < ylim[1], ylim[1], 25, "below the axis (down to %.0f %s)", min(p)))) {
      if (!any(edge[[1]])) next
      graphics::points(k[edge[[1]]], rep(edge[[2]], sum(edge[[1]])), pch = edge[[3]],
                       col = "darkorange", bg = "darkorange", xpd = NA)
      legend <- c(legend, sprintf(edge[[4]], edge[[5]], .tv_angstrom2))
      col <- c(col, "darkorange")
      pch <- c(pch, edge[[3]])
    }
  } else {
    own <- .tv_limits_from_zero(f)
    graphics::par(new = TRUE)
    graphics::plot.window(xlim, own, xaxs = "i", yaxs = "i")
    .tv_profile(k, f, cuts, "darkorange")
    graphics::axis(4, col.axis = "darkorange3")
    graphics::mtext(paste0("predicted fluctuation, unscaled (", .tv_angstrom2,
                           " per unit spring)"), side = 4, line = 2.8, cex = 0.75,
                    col = "darkorange3")
    legend <- c(legend, "predicted fluctuation, unscaled (the B-factors are all equal)")
  }
  .tv_legend_above(legend_at, legend, col, pch, xlim)
  invisible()
}

# A legend in one row above the panel: each entry as wide as its own words
# (a horizontal legend spaces them all by the widest one otherwise, and the
# first runs off the page), its words smaller where the row would be wider
# than the panel (a small device).
.tv_legend_above <- function(at, legend, col, pch, xlim) {
  draw <- function(cex, plot = TRUE)
    graphics::legend(at, legend, col = col, lty = ifelse(is.na(pch), 1, NA), pch = pch,
                     pt.bg = col, bty = "n", cex = cex, horiz = TRUE, inset = c(0, 1),
                     xpd = NA, text.width = graphics::strwidth(legend, cex = cex), plot = plot)
  wide <- draw(0.8, FALSE)$rect$w
  draw(if (wide > diff(xlim)) max(0.5, 0.8 * diff(xlim) / wide * 0.98) else 0.8)
  invisible()
}

# Chain names (one in `step` when there are more than .tv_max_chain_names)
# at the chains' centres, and the axis's label.
.tv_chain_names <- function(spans) {
  step <- ceiling(nrow(spans) / .tv_max_chain_names)
  shown <- spans[seq(1, nrow(spans), by = step), , drop = FALSE]
  list(at = (shown$start + shown$stop) / 2,
       labels = ifelse(nzchar(shown$chain), shown$chain, "(blank)"),
       title = paste0("chain", if (step > 1) paste0(" (one in ", step, " named)")))
}

.tv_gap_text <- function(count) if (count) paste0(", ", .tv_plural(count, "gap"), " (grey)") else ""

.tv_chain_label <- function(chain) if (nzchar(chain)) chain else "(blank)"

# The gaps (before, after) within the residues k, as the panels shade them.
.tv_gaps_in <- function(x, k) {
  g <- x$gaps
  if (is.null(g) || !nrow(g)) return(data.frame(before = integer(0), after = integer(0)))
  g <- g[g$after %in% k[-1], , drop = FALSE]
  data.frame(before = g$before, after = g$after)
}

.tv_fluctuation_chains <- function(x, spans, per, ...) {
  graphics::par(mfrow = c(nrow(spans), 1), mar = c(4, 4.5, 3.2, 4.5), oma = c(0, 0, 2.5, 0))
  for (j in seq_len(nrow(spans))) {
    k <- spans$start[j]:spans$stop[j]
    gaps <- .tv_gaps_in(x, k)
    .tv_draw_profiles(x, k, gaps$after, gaps, ...)
    ticks <- .tv_residue_ticks(x, k, 16)
    graphics::axis(1, at = ticks$at, labels = ticks$labels)
    graphics::title(xlab = "residue number", line = 2.5)
    r <- if (!is.null(per)) per$r[j] else NA
    graphics::title(paste0("chain ", .tv_chain_label(spans$chain[j]), ": ",
                           .tv_plural(length(k), "C-alpha atom"),
                           if (!is.null(per)) if (is.na(r)) ", r undefined" else
                             sprintf(", r = %.3f", r), .tv_gap_text(nrow(gaps))),
                    adj = 0, font.main = 1, cex.main = 1, line = 1.8)
  }
  ""
}

# Many chains: both profiles along every chain in one panel, a line at each
# chain border, and below it each chain's Pearson r at the chain's centre,
# the chains named along the axis. Returns what the panel shows, for the
# picture's title.
.tv_fluctuation_assembly <- function(x, spans, per, ...) {
  n <- length(x$fluctuations)
  graphics::layout(matrix(1:2, 2), heights = c(2.6, 1))
  graphics::par(mar = c(0.5, 4.5, 3.2, 4.5), oma = c(0, 0, 4, 0))
  gaps <- .tv_gaps_in(x, seq_len(n))
  # A gap at least a 600th of the axis wide: one residue among thousands is
  # below a pixel.
  pad <- pmax(0, (n / 600 - (gaps$after - gaps$before)) / 2)
  shaded <- data.frame(before = gaps$before - pad, after = gaps$after + pad)
  .tv_draw_profiles(x, seq_len(n), c(spans$start[-1], gaps$after), shaded, "bottom", ...)
  graphics::abline(v = spans$start[-1] - 0.5, col = "grey55", lwd = 0.5)
  graphics::par(mar = c(4.5, 4.5, 0.5, 4.5))
  centres <- (spans$start + spans$stop) / 2
  r <- if (!is.null(per)) per$r else rep(NA_real_, nrow(spans))
  finite <- is.finite(r)
  ylim <- if (any(finite)) c(min(0, r[finite]) - 0.05, 1) else c(0, 1)
  graphics::plot(centres, r, type = "n", xlim = c(0.5, n + 0.5), ylim = ylim, xaxs = "i",
                 axes = FALSE, xlab = "", ylab = "")
  graphics::box()
  graphics::mtext("Pearson r\nper chain", side = 2, line = 2.6, cex = 0.75)
  if (any(finite)) graphics::axis(2, at = pretty(ylim, 3), las = 1, cex.axis = 0.75)
  if (any(finite)) {
    graphics::abline(h = 0, col = "grey75", lwd = 0.6)
    graphics::points(centres, r, pch = 16, cex = 0.6, col = "#1f77b4")
  } else {
    graphics::text(n / 2, 0.5, "no chain has a Pearson r (too short, or its values all equal)",
                   col = "grey40", cex = 0.85)
  }
  names <- .tv_chain_names(spans)
  graphics::axis(1, at = names$at, labels = names$labels, las = if (length(names$at) > 12) 2 else 1,
                 cex.axis = 0.7)
  graphics::title(xlab = names$title, line = 3.2)
  paste0("\n", nrow(spans), " chains in chain order, borders as lines", .tv_gap_text(nrow(gaps)))
}

.tv_plot_fluctuations <- function(x, ...) {
  spans <- .tv_chain_spans(x$chains)
  per <- if (.tv_profile_kind(x) == "fitted") .tv_chain_r(x)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  shown <- if (.tv_one_panel(x$chains)) .tv_fluctuation_assembly(x, spans, per, ...) else
    .tv_fluctuation_chains(x, spans, per, ...)
  atoms <- paste("over", .tv_plural(length(x$fluctuations), "C-alpha atom"))
  overall <- switch(.tv_profile_kind(x),
                    fitted = if (!is.na(x$r)) sprintf(", Pearson r = %.3f %s", x$r, atoms) else
                      paste(", Pearson r undefined", atoms),
                    flat = paste0(", ", .tv_plural(length(x$fluctuations), "C-alpha atom"),
                                  "; no correlation: the B-factors carry no information"),
                    alone = "")
  what <- if (is.null(x$bfactors)) "predicted fluctuations" else
    "predicted fluctuations and experimental B-factors"
  graphics::mtext(paste0(.tv_enm_title(x), "\n", what, overall, shown), outer = TRUE,
                  line = 0.2, cex = 0.85)
  invisible(x)
}

plot.tolvanex_enm <- function(x, what = c("fluctuations", "cross_correlations"), ...) {
  what <- match.arg(what)
  if (what == "cross_correlations") .tv_plot_cross_correlations(x, ...)
  else .tv_plot_fluctuations(x, ...)
}
