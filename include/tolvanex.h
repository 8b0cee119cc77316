/*
 * tolvanex.h - the public interface of the Tolvanex library.
 *
 * Eleven numerical routines with C linkage, written to be called from a
 * numerical host (R's .C, Python's ctypes, Julia's ccall) that passes every
 * argument by reference: a scalar arrives as a pointer to one element, a
 * matrix as a flat column-major array (element (r, c) of a matrix with R rows
 * at index r + c * R), and every result is written into arrays the caller
 * allocated. Only MIJ takes its arguments by value and returns a value.
 *
 * Integers are 32-bit signed (int32_t), reals are IEEE 754 doubles. Results
 * are fixed to the last bit: each routine's comment names the order of
 * operations it keeps.
 *
 * Threads: no routine keeps state, starts threads or takes locks. Calls that
 * write disjoint outputs may run concurrently.
 *
 * Bad input. The routines have no error channel. An argument outside the
 * limits below that would make a routine read or write outside the caller's
 * arrays is caught by a cheap pass at entry: such a call, and a call whose
 * scratch memory cannot be obtained, writes none of its usual results and
 * instead fills its whole double output (the matrix it owns, named per
 * routine as "on bad input") with NaN, then returns. Valid calls are never
 * affected by the check. Sizes themselves are trusted: the arrays must be as
 * large as each comment says.
 */
#ifndef TOLVANEX_H
#define TOLVANEX_H

#include <stdint.h>

#define TOLVANEX_VERSION_MAJOR 0
#define TOLVANEX_VERSION_MINOR 1
#define TOLVANEX_VERSION_PATCH 0
#define TOLVANEX_VERSION_STRING "0.1.0"

#ifndef TOLVANEX_API
#  if defined(TOLVANEX_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#    define TOLVANEX_API __attribute__((visibility("default")))
#  else
#    define TOLVANEX_API
#  endif
#endif

#ifdef __cplusplus
#  define TOLVANEX_NOEXCEPT noexcept
extern "C" {
#else
#  define TOLVANEX_NOEXCEPT
#endif

/* ------------------------------------------------------------------------
 * Column coupling of a symbol matrix
 *
 * symbols: N x ncol codes, column-major (the N codes of a column are
 *          contiguous), each in [0, q). q = *nsymbols, N = *nrow.
 * scores:  ncol x ncol doubles, column-major, exactly symmetric on return.
 * g = *nexcluded: the last g codes (q-g .. q-1) are excluded codes.
 * logflag: when *logflag == 1 the natural logarithm of each score is stored
 *          (ln 0 = -inf, ln of a negative value = NaN); any other value
 *          stores the score. Scores are mutual informations in bits.
 * ncol <= 0: scores is untouched and nothing else is read.
 * On bad input (ncol >= 1 and q < 1, N < 0, g < 0 or g > q, or a code
 * outside [0, q)) or when scratch memory cannot be obtained, all
 * ncol x ncol elements of scores are set to NaN.
 * Scratch: about 64 q*q + N*ncol + 8 q*ncol + 24 N bytes (count tables
 * for eight pairs at a time, a byte copy of the codes, the column counts,
 * two tables over 0..N and one column's rows off its most frequent code),
 * obtained at entry and released before return.
 * ------------------------------------------------------------------------ */

/* Mutual information over all rows and all q codes. ADDS each pair's sum
 * f = (J - A_i) - A_j to scores (the caller passes zeros), then multiplies
 * every element by 1/N (then takes its log if the flag is on). N = 0 gives
 * NaN in every element (0 * +inf). */
TOLVANEX_API void computeORMI(const int32_t *symbols, const int32_t *ncol,
                              const int32_t *nrow, double *scores,
                              const int32_t *nsymbols,
                              const int32_t *logflag) TOLVANEX_NOEXCEPT;

/* Mutual information over the rows in which both columns hold ordinary
 * codes, normalised by their number n'. ASSIGNS every element; a pair with
 * n' = 0 scores 0.0 (never logged). */
TOLVANEX_API void computeSUMI(const int32_t *symbols, const int32_t *ncol,
                              const int32_t *nrow, double *scores,
                              const int32_t *nexcluded,
                              const int32_t *nsymbols,
                              const int32_t *logflag) TOLVANEX_NOEXCEPT;

/* Mutual information whose joint distribution is over the rows where both
 * columns are ordinary and whose marginals are over each column's own
 * ordinary rows. ASSIGNS every element; a pair with fewer than two shared
 * ordinary rows scores 0.0 (never logged). */
TOLVANEX_API void computeESMI(const int32_t *symbols, const int32_t *ncol,
                              const int32_t *nrow, double *scores,
                              const int32_t *nexcluded,
                              const int32_t *nsymbols,
                              const int32_t *logflag) TOLVANEX_NOEXCEPT;

/* H_i + H_j - H_ij, each entropy normalised by its own row count; excluded
 * codes shape the row counts only when there are at most 21 ordinary codes.
 * ASSIGNS every element. */
TOLVANEX_API void computeDEMI(const int32_t *symbols, const int32_t *ncol,
                              const int32_t *nrow, double *scores,
                              const int32_t *nexcluded,
                              const int32_t *nsymbols,
                              const int32_t *logflag) TOLVANEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Contact network of N nodes
 * ------------------------------------------------------------------------ */

/* Differences, squared distances and contacts of N = *nodeCount nodes.
 * Reads xCoords, yCoords, zCoords (N each) and *sqCutoff. For every pair
 * p < q: diffX(p,q) = diffX(q,p) = x[p] - x[q] (likewise Y, Z; both triangles
 * hold the same value), sqDist = (dx*dx + dy*dy) + dz*dz, and contactMap
 * (p,q) = contactMap(q,p) = 1 when sqDist <= *sqCutoff (false for NaN, so a
 * NaN coordinate or cut-off gives no contacts). All outputs are N x N; their
 * diagonals and the map entries of pairs out of contact are never written
 * (pass the map zeroed). N <= 1 writes nothing. Allocates nothing; flat
 * indices are 64-bit, so N x N may exceed 2^31. */
TOLVANEX_API void contactDist(int32_t *contactMap, double *diffX,
                              double *diffY, double *diffZ, double *sqDist,
                              const int32_t *nodeCount,
                              const double *sqCutoff, const double *xCoords,
                              const double *yCoords,
                              const double *zCoords) TOLVANEX_NOEXCEPT;

/* The 3N x 3N spring-network Hessian (node p owns rows/columns 3p..3p+2).
 * For each off-diagonal contact (r, c) with contactMap(r,c) == 1 (any other
 * value is no contact), visited in storage order (column c outer, row r
 * inner), with g = springConst(r,c), u = (diffX, diffY, diffZ)(r,c) and
 * f = sqDist(r,c): ADDS ((g*u_a)*u_b)/f to node r's diagonal block, then
 * ASSIGNS (((-g)*u_a)*u_b)/f to block (r, c). Inputs are N x N and read only
 * at contacts. Diagonal entries of the map are passed over (a node is never
 * in contact with itself). f = 0 is not guarded: coincident nodes in
 * contact give NaN (0/0). Pass hessian zeroed. N <= 0: no-op. Allocates
 * nothing; flat indices are 64-bit, so (3N)^2 may exceed 2^31. */
TOLVANEX_API void buildHess(const int32_t *nodeCount,
                            const int32_t *contactMap, double *hessian,
                            const double *springConst, const double *diffX,
                            const double *diffY, const double *diffZ,
                            const double *sqDist) TOLVANEX_NOEXCEPT;

/* ADDS to the n x n pseudoInverse (n = *order), for the upper triangle with
 * the diagonal and positions m = s .. n-1 in ascending order (s =
 * *skipCount), t = (leftVectors(i,k) * rightVectors(j,k)) / eigenvalues[m]
 * with k = modeList[m] - 1 (1-based mode numbers; the eigenvalue goes by
 * position m); the lower element (j, i) receives the same t, so the added
 * sum is symmetric. Every element receives its terms in ascending m.
 * Vectors are n x n, modeList and eigenvalues n long; only positions s..n-1
 * of the lists are read. n <= 0 or s >= n: no-op, nothing read. On bad
 * input (n >= 1, s < n, and s < 0 or a used mode number outside 1..n) the
 * n x n pseudoInverse is set to NaN. Allocates nothing; flat indices are
 * 64-bit. */
TOLVANEX_API void invHess(const int32_t *order, double *pseudoInverse,
                          const double *leftVectors, const int32_t *modeList,
                          const double *eigenvalues, const int32_t *skipCount,
                          const double *rightVectors) TOLVANEX_NOEXCEPT;

/* ADDS to bfactors[i] (N = *nodeCount entries) the sum, from 0 and in
 * ascending j (j != i), of (C(j,j) - (2N-2)*C(i,j)) followed by C(j,k) for
 * ascending k != j, i; C = sourceMatrix, N x N; 2N-2 is formed as an integer.
 * The terms are added one by one in this order. N <= 0: no-op. Allocates
 * nothing. */
TOLVANEX_API void getBfacs(const int32_t *nodeCount,
                           const double *sourceMatrix,
                           double *bfactors) TOLVANEX_NOEXCEPT;

/* ------------------------------------------------------------------------
 * Coupling-matrix assembly
 * ------------------------------------------------------------------------ */

/* The pair term of element (row, col), by value. In this order: col == row+1
 * gives valueMatrix[flatIndex] * weight when flag == 1, else +0.0; row ==
 * col+1 gives +0.0; any other pair (the diagonal included) gives
 * (valueMatrix[flatIndex] * factorMatrix[flatIndex]) * 0.5, product first.
 * Reads valueMatrix only where it enters the result and factorMatrix only in
 * the last case, so either may be NULL where it is not read. The indices are
 * compared without overflow (row = INT32_MAX has no col == row+1). flatIndex
 * is used as given: MIJ has no output array to mark bad input in. */
TOLVANEX_API double MIJ(int32_t row, int32_t col, int32_t flatIndex,
                        double weight, const double *valueMatrix,
                        const double *factorMatrix,
                        int32_t flag) TOLVANEX_NOEXCEPT;

/* ASSIGNS listed entries of the n x n couplingMatrix (n = *order) and their
 * mirrors, pair by pair in list order. For pair p, (a, b) = (firstIndex[p],
 * secondIndex[p]): a != b gives scale * (-P(a,b) - P(b,a)); a == b gives
 * scale * total, total starting at -10/scale for a == 0 (0 otherwise) and
 * becoming total + (P(a,j) + P(j,a)) for j = 0..n-1 ascending. The value
 * goes to (a, b) and (b, a). P(x,y) = MIJ(x, y, x + y*n, *weight,
 * valueMatrix, factorMatrix, flagMatrix(x,y)): A, B and F at one element.
 * The index-0 diagonal stays scale * (-10/scale + ...), not -10 + ...; with
 * scale == 0 it is NaN. flagMatrix, valueMatrix, factorMatrix are n x n (all
 * of row and column a are read for a diagonal pair); the pair arrays hold
 * pairCount entries. couplingMatrix is never read; elements no pair names
 * keep their content. Flat indices are 64-bit (n*n may exceed 2^31).
 * pairCount <= 0: nothing else is read, nothing written. n < 1 with pairs:
 * no element exists, the call returns. On bad input (n >= 1 and a listed
 * index outside 0..n-1, found in one pass over the list before any work)
 * the n x n couplingMatrix is set to NaN and no input matrix is read. */
TOLVANEX_API void initM(const int32_t *firstIndex, const int32_t *secondIndex,
                        const int32_t *order, const int32_t *pairCount,
                        const int32_t *flagMatrix, const double *valueMatrix,
                        const double *factorMatrix, const double *weight,
                        const double *scale,
                        double *couplingMatrix) TOLVANEX_NOEXCEPT;

/* ASSIGNS whole columns of the N x N interactMatrix (N = *order), block by
 * block: block t covers start .. start+blockLengths[t]-1 (starting at 0, each
 * block after the previous one; lengths <= 0 write nothing and move the next
 * start by the length, so a negative length moves it back and a later block
 * assigns its columns afresh). In a block's column c, row r gets
 * W(ti[r], ti[c]) when r is in the block and X(ti[r], ti[c]) otherwise
 * (rows outside every block too, so the result need not be symmetric),
 * copied bit for bit; W = withinTable, X = betweenTable, both with R =
 * *tableRows rows and at least max(ti)+1 columns; ti = tableIndex (N
 * entries). Columns no block covers keep their content; interactMatrix is
 * never read. Starts and flat indices are 64-bit. blockCount <= 0, or no
 * block of positive length: nothing else is read, nothing written. On bad
 * input (a block of positive length reaching outside positions 0..N, or,
 * when some block writes, a table index outside 0..R-1, R < 1 included) the
 * N x N interactMatrix is set to NaN and no table is read; with N < 1 there
 * is no element to set and the call returns. */
TOLVANEX_API void buildInteract(const int32_t *tableIndex,
                                const int32_t *order,
                                const double *withinTable,
                                const double *betweenTable,
                                const int32_t *tableRows,
                                const int32_t *blockLengths,
                                const int32_t *blockCount,
                                double *interactMatrix) TOLVANEX_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#undef TOLVANEX_NOEXCEPT

#endif /* TOLVANEX_H */
