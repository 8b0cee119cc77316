/* The package's one binding of the companion's run context and status
 * channel (tvm_context): every .Call shim of the companion builds its
 * context here and returns a failure through tv_failure, so that R turns
 * every library status into the same classed condition (.tv_check).
 */
#ifndef TOLVANEX_R_CONTEXT_H
#define TOLVANEX_R_CONTEXT_H

#include <stdint.h>

#include <R.h>
#include <Rinternals.h>

#include "tolvanex_models.h"

/* A context with the library's defaults and R's controls: threads (one
   integer: 0/1, k, -1 every core) and memory_limit (one double: bytes > 0,
   0 no limit, NA the library's budget rule). Either may be R_NilValue for
   the default. */
void tv_context_from(tvm_context *context, SEXP threads, SEXP memory_limit);

/* The kind of a status code, as the R conditions name it ("bad_argument",
   "not_rigid", ..., "internal"). */
const char *tv_status_kind(int code);

/* list(code, kind, message, estimate, budget, source, loose): a failed call,
   for .tv_check; loose (1-based) may be NULL. */
SEXP tv_failure(const tvm_context *context, const int64_t *loose, int64_t loose_count);

/* list(estimate, peak, disk, seconds, threads, budget, source, stages): what
   a call reported, for the result's attributes. */
SEXP tv_statistics(const tvm_context *context);

/* .Call entry: list(bytes, source) of the budget rule for memory_limit (as
   above), or a failure list. */
SEXP tv_memory_budget(SEXP memory_limit);

#endif
