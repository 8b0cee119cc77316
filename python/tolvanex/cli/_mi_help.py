"""The help of ``tolvanex mi``: its description and the epilog of its
methods, identity rules, scores and examples."""

MI_DESCRIPTION = """\
Mutual information, or direct couplings (--method di, omes, sca, plm), of every
pair of columns of an alignment.

The alignment (FASTA, A2M or Stockholm, gzipped or not; - reads standard
input) is read strictly: a file that breaks its format is reported as
FILE:LINE and nothing is computed. Its letters are encoded with the alphabet
of --alphabet (the table data/alphabets.tsv, which the R package reads too):
protein, the 20 amino acids ACDEFGHIKLMNPQRSTVWY as 0..19 and everything
else (gaps, X, ...) as the one excluded code 20 (q = 21, g = 1); dna, ACGT
(U read as T); rna, ACGU (T read as U; both q = 5, g = 1). Lower case reads
as upper case, but A2M insert states (lower case and '.') are dropped: in a
.a2m or .a3m file, and in a FASTA file whose rows, those dropped, agree in
length.

Filters run before scoring, in this order: sequences with more than
--max-gaps gaps, sequences more than --max-identity identical to one kept,
columns with less than --min-occupancy residues. Columns keep their
original numbers everywhere: in the tables, and in the matrix of -o, which
is always ncol x ncol (NaN in the rows and columns of dropped ones).
Scores: the routine's, normalised by --normalise, then corrected by
--correction. Columns are numbered from 1; --reference NAME adds the
residue numbers of that sequence; --structure FILE maps the columns to a
structure's residues and prints the precision of the ranked pairs against
its contacts."""

MI_EPILOG = """\
methods:
  ormi  over all rows and all q codes (gaps count as a symbol)
  sumi  over the rows where both columns hold ordinary codes
  esmi  joint over those rows, each marginal over its own column's rows
  demi  H_i + H_j - H_ij, each entropy over its own row count
  di    direct information of the mean-field Potts model (nats): sequences
        weighted 1 / (those more than --weight-identity identical to them,
        gaps matching gaps), pseudo-count weight --pseudocount, the
        L(q-1)-square correlation matrix inverted (its memory is stated
        first; a run that cannot fit is refused); reported raw
  omes  observed minus expected squared over every state, gaps too
  sca   statistical coupling analysis (protein): conservation-weighted
        covariance, the diagonal included
  plm   pseudo-likelihood Potts model (L-BFGS): Frobenius norms of the
        zero-sum-gauged couplings, the gap left out; weighted as di.
        --fit symmetric fits every pair's block once (memory grows as
        L^2: 10 GB at 5,000 x 800); asymmetric fits each column's
        conditional on its own (a pair's block the mean of its two
        directions; L^2 / 4 blocks wait at most, 2.3 GB at 5,000 x
        1,500); auto takes the symmetric fit where it fits the memory
        budget and says so when it takes the asymmetric one
  (omes and sca are unweighted; X, B, Z, J share their counts among the
  amino acids they stand for)

identity:
  --meff, --weight-identity  the share of equal columns of two sequences
                      over all L columns, a gap facing a gap a match
                      (ProDy's calcMeff rule); "more than F" in integers:
                      m equal columns when m x 10^6 > N x L, N = F in
                      millionths, so exactly 80% is not more than 0.8
  --max-identity      the same comparison, over the columns where both
                      sequences hold a residue
  a warning when Meff is below 5 (too alike for the ranked pairs to mean
  much): at --meff; for di and plm at --weight-identity; else at 0.8 when
  N^2 L is at most 10^10 (a second or so), larger ones with --meff only

scores (H_i: column i's entropy, the raw matrix's diagonal):
  --normalise joint   S / (H_i + H_j - S)
  --normalise min     S / min(H_i, H_j)     (max: S / max(H_i, H_j))
  --correction apc    S - mean_i mean_j / mean   (column and overall means
                      of the off-diagonal scores; --apc is the same)
  --correction asc    S - (mean_i + mean_j - mean)

examples:
  tolvanex mi family.fasta --top 20
  tolvanex mi family.sto.gz --method esmi --apc -o scores.npy
  tolvanex mi rna.sto --alphabet rna --max-gaps 0.5 --min-occupancy 0.5
  tolvanex mi kinase.fasta --apc --structure 1iep.pdb --pairs pairs.tsv
  tolvanex mi kinase.fasta --method di --structure 1iep.pdb --save-weights w.tsv
  zcat family.a2m.gz | tolvanex mi - --top 5
  tolvanex mi families/*.fasta -o scores/            # one scores/<name>.npy each
  tolvanex mi big.fasta --scheduler tcp://10.0.0.5:8786 -o big.npy   # on a Dask cluster

Several alignments are scored in one schedule (small ones as single calls,
large ones split); -o then names a directory, which receives <name>.npy for
each input (<name>: the file name without its extensions). An input that
cannot be read or scored is reported in one line and the others complete;
the exit status is then 2. --reference, --structure and --pairs take one
alignment."""
