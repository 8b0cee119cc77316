# Is R's as.numeric() correctly rounded on every PDB coordinate field?
# Every %8.3f value from -999.999 to 9999.999 (the field's whole range),
# against k / 1000 (an IEEE division of two exact doubles: the correctly
# rounded value). If none differs, R reads a PDB file's coordinates with the
# same bits as Python's float() and C's strtod.
#
#   Rscript bench/enm/r_parse_exhaustive.R     (about 15 s)
k <- seq(-999999, 9999999)
s <- sprintf("%.3f", k / 1000)
x <- as.numeric(s)
bad <- which(x != k / 1000)
cat(length(k), "values,", length(bad), "differ\n")
if (length(bad)) print(head(s[bad]))
