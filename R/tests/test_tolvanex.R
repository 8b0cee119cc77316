# Tests of R/tolvanex.R in R itself: each function against a direct .C call
# of its routine (bit for bit) and against a small re-derivation in R.
# Run: TOLVANEX_LIBRARY=build/release/src/libTolvanex.so Rscript R/tests/test_tolvanex.R

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
source(file.path(dirname(normalizePath(script)), "..", "tolvanex.R"))
tolvanex_load()
dll <- .tolvanex$dll
routine <- function(name) getNativeSymbolInfo(name, dll)

failures <- 0
check <- function(name, ok) {
  ok <- isTRUE(ok)
  cat(if (ok) "ok  " else "FAIL", name, "\n")
  if (!ok) failures <<- failures + 1
}
# Equal as 64-bit patterns (+0 and -0 differ); any NaN equals any NaN.
same_bits <- function(a, b) {
  a <- as.double(a); b <- as.double(b)
  if (length(a) != length(b)) return(FALSE)
  nan <- is.nan(a) & is.nan(b)
  a[nan] <- 0; b[nan] <- 0
  identical(writeBin(a, raw()), writeBin(b, raw()))
}
fails_with <- function(expr, pattern) {
  msg <- tryCatch({ force(expr); "" }, error = function(e) conditionMessage(e))
  grepl(pattern, msg)
}
entropy <- function(counts) { p <- counts[counts > 0] / sum(counts); -sum(p * log2(p)) }

set.seed(20261222)
q <- 6L; g <- 1L; n_rows <- 90L; n_cols <- 7L
symbols <- matrix(sample.int(q, n_rows * n_cols, replace = TRUE,
                             prob = c(rep(0.16, 5), 0.2)) - 1L, n_rows, n_cols)

# Coupling: each method against its routine, and SUMI/ORMI from their definition.
for (method in names(.tv_methods)) {
  excl <- if (method == "ormi") 0L else as.integer(g)
  for (logflag in c(FALSE, TRUE)) {
    got <- mutual_information(symbols, q, excl, method, log = logflag)
    args <- list(routine(.tv_methods[[method]]), as.integer(symbols), n_cols, n_rows,
                 scores = double(n_cols^2))
    args <- c(args, if (method == "ormi") list(as.integer(q)) else list(excl, as.integer(q)),
              list(as.integer(logflag), NAOK = TRUE))
    direct <- do.call(.C, args)$scores
    check(sprintf("%s log=%s matches .C", method, logflag), same_bits(got, direct))
  }
}
mi_sumi <- mutual_information(symbols, q, g, "sumi")
mi_ormi <- mutual_information(symbols, q, 0, "ormi")
x <- symbols[, 2]; y <- symbols[, 5]
keep <- x < q - g & y < q - g
joint <- table(x[keep], y[keep])
check("sumi is the mutual information of the ordinary rows",
      abs(mi_sumi[2, 5] - (entropy(rowSums(joint)) + entropy(colSums(joint)) - entropy(joint))) < 1e-12)
check("ormi is the mutual information over all rows",
      abs(mi_ormi[2, 5] - (entropy(table(x)) + entropy(table(y)) - entropy(table(x, y)))) < 1e-12)
check("ormi diagonal is the column entropy", abs(mi_ormi[3, 3] - entropy(table(symbols[, 3]))) < 1e-12)
check("scores are symmetric", same_bits(mi_sumi, t(mi_sumi)))
check("code outside [0, q) is refused", fails_with(mutual_information(symbols, 5), "symbols: codes must lie in \\[0, q\\)"))
check("excluded > q is refused", fails_with(mutual_information(symbols, q, 7, "sumi"), "excluded: must be at most 6"))
check("ormi refuses excluded codes", fails_with(mutual_information(symbols, q, 1), "excluded: 'ormi'"))

# Contact network and Hessian.
n <- 20L
coords <- matrix(rnorm(3 * n, sd = 5), n, 3)
net <- contact_network(coords, 8)
direct <- .C(routine("contactDist"), contacts = integer(n * n), dx = double(n * n),
             dy = double(n * n), dz = double(n * n), sq = double(n * n), n, 64,
             coords[, 1], coords[, 2], coords[, 3])
check("contact_network matches .C",
      identical(as.integer(net$contacts), direct$contacts) && same_bits(net$diff_x, direct$dx) &&
      same_bits(net$diff_y, direct$dy) && same_bits(net$diff_z, direct$dz) &&
      same_bits(net$sq_dist, direct$sq))
d2 <- as.matrix(dist(coords))^2
check("squared distances and contacts", max(abs(net$sq_dist - d2)) < 1e-9 &&
      all((net$contacts == 1) == (d2 <= 64 & row(d2) != col(d2))))
springs <- matrix(runif(n * n, 0.5, 2), n, n)
h <- hessian(net, springs)
direct <- .C(routine("buildHess"), n, as.integer(net$contacts), h = double(9 * n * n), springs,
             net$diff_x, net$diff_y, net$diff_z, net$sq_dist)$h
check("hessian matches .C", same_bits(h, direct))
ref <- matrix(0, 3 * n, 3 * n)
for (r in 1:n) for (c in 1:n) if (net$contacts[r, c] == 1) {
  u <- coords[r, ] - coords[c, ]
  block <- -springs[r, c] * outer(u, u) / sum(u * u)
  ref[3 * r - 2:0, 3 * c - 2:0] <- block
  ref[3 * r - 2:0, 3 * r - 2:0] <- ref[3 * r - 2:0, 3 * r - 2:0] - block
}
check("hessian is the spring network's", max(abs(h - ref)) < 1e-12)
check("negative cut-off is refused", fails_with(contact_network(coords, -1), "cutoff: a non-negative"))

# Pseudo-inverse of a symmetric matrix with two zero modes, from eigen().
k <- 8L
b <- matrix(rnorm(k * 6), k, 6)
a <- b %*% t(b)
e <- eigen(a, symmetric = TRUE)
order_up <- rev(seq_len(k))  # zero modes first
p <- pseudo_inverse(e$vectors, e$values[order_up], modes = order_up, skip = 2)
direct <- .C(routine("invHess"), k, p = double(k * k), e$vectors, as.integer(order_up),
             e$values[order_up], 2L, e$vectors)$p
check("pseudo_inverse matches .C", same_bits(p, direct))
ref <- e$vectors[, 1:6] %*% diag(1 / e$values[1:6]) %*% t(e$vectors[, 1:6])
check("pseudo_inverse is the inverse on the non-zero modes", max(abs(p - ref)) < 1e-9)
check("mode number outside 1..n is refused",
      fails_with(pseudo_inverse(e$vectors, e$values, modes = c(0, 2:k), skip = 0), "modes: mode numbers must lie in 1..8"))

# B-factor sums.
cm <- matrix(rnorm(100), 10, 10)
bf <- bfactor_sums(cm)
check("bfactor_sums matches .C", same_bits(bf, .C(routine("getBfacs"), 10L, cm, s = double(10))$s))
closed <- sum(cm) - rowSums(cm) - colSums(cm) + diag(cm) - 18 * (rowSums(cm) - diag(cm))
check("bfactor_sums closed form", max(abs(bf - closed)) < 1e-10)
check("bfactor_sums example", same_bits(bfactor_sums(matrix(c(1, 10, 100, 1000), 2)), c(800, -19)))

# Pair terms and the coupling matrix.
m <- 6L
values <- matrix(rnorm(m * m), m, m); factors <- matrix(rnorm(m * m), m, m)
flags <- matrix(sample(0:2, m * m, replace = TRUE), m, m)
pairs <- rbind(c(1, 1), c(2, 3), c(3, 2), c(5, 1), c(4, 4), c(6, 5))
prior <- matrix(rnorm(m * m), m, m)
cmat <- coupling_matrix(pairs, values, factors, flags, weight = 1.3, scale = 0.7, out = prior)
direct <- .C(routine("initM"), as.integer(pairs[, 1] - 1), as.integer(pairs[, 2] - 1), m,
             nrow(pairs), as.integer(flags), values, factors, 1.3, 0.7, o = as.double(prior))$o
check("coupling_matrix matches .C", same_bits(cmat, direct))
P <- function(x, y) pair_term(values, factors, x, y, 1.3, flags[x, y])
check("off-diagonal entry from R's pair terms", same_bits(cmat[5, 1], 0.7 * (-P(5, 1) - P(1, 5))) &&
      same_bits(cmat[1, 5], cmat[5, 1]))
total <- 0; for (j in 1:m) total <- total + (P(4, j) + P(j, 4))
check("diagonal entry from R's pair terms", same_bits(cmat[4, 4], 0.7 * total))
total <- -10 / 0.7; for (j in 1:m) total <- total + (P(1, j) + P(j, 1))
check("entry (1, 1) starts from -10/scale", same_bits(cmat[1, 1], 0.7 * total))
check("unlisted entries keep their content", same_bits(cmat[6, 6], prior[6, 6]) && same_bits(cmat[2, 6], prior[2, 6]))
check("pair_term cases", same_bits(pair_term(values, factors, 3, 4, 2, 1), values[3, 4] * 2) &&
      pair_term(values, factors, 3, 4, 2, 0) == 0 && pair_term(values, factors, 4, 3, 2, 1) == 0 &&
      same_bits(pair_term(values, factors, 2, 2), (values[2, 2] * factors[2, 2]) * 0.5))
check("pair index outside 1..n is refused", fails_with(coupling_matrix(rbind(c(0, 1)), values, factors), "pairs: indices must lie in 1..6"))

# Interaction matrix: blocks of 2, 0 and 3 positions of 7 (columns 6, 7 uncovered).
ti <- c(1, 3, 2, 2, 4, 1, 3); within <- matrix(rnorm(16), 4); between <- matrix(rnorm(16), 4)
prior <- matrix(rnorm(49), 7)
im <- interaction_matrix(ti, within, between, c(2, 0, 3), out = prior)
direct <- .C(routine("buildInteract"), as.integer(ti - 1), 7L, within, between, 4L,
             c(2L, 0L, 3L), 3L, o = as.double(prior))$o
check("interaction_matrix matches .C", same_bits(im, direct))
block <- c(1, 1, 2, 2, 2, NA, NA)
ref <- prior
for (cc in 1:5) for (r in 1:7)
  ref[r, cc] <- if (!is.na(block[r]) && block[r] == block[cc]) within[ti[r], ti[cc]] else between[ti[r], ti[cc]]
check("interaction_matrix from its tables", same_bits(im, ref))
check("block beyond the matrix is refused",
      fails_with(interaction_matrix(ti, within, between, c(5, 3)), "block_lengths: block 2 covers positions 6..8"))

cat(if (failures) sprintf("%d check(s) failed\n", failures) else "all checks passed\n")
quit(status = if (failures) 1 else 0)
