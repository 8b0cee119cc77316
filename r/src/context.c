/* The run context and the status channel of the companion, for R. */
#include "context.h"

#include <math.h>
#include <string.h>

void tv_context_from(tvm_context *context, SEXP threads, SEXP memory_limit) {
  tvm_context_init(context);
  if (threads != R_NilValue) {
    if (!isNumeric(threads) || XLENGTH(threads) != 1) error("threads: one whole number is expected");
    context->threads = asInteger(threads);
  }
  if (memory_limit != R_NilValue) {
    if (!isNumeric(memory_limit) || XLENGTH(memory_limit) != 1)
      error("memory_limit: one number of bytes is expected");
    const double bytes = asReal(memory_limit);
    context->memory_limit = ISNA(bytes) ? TVM_MEMORY_BUDGET : (int64_t)bytes;
  }
}

const char *tv_status_kind(int code) {
  switch (code) {
    case TVM_OK: return "ok";
    case TVM_BAD_ARGUMENT: return "bad_argument";
    case TVM_NOT_RIGID: return "not_rigid";
    case TVM_OUT_OF_MEMORY: return "out_of_memory";
    case TVM_TOO_LARGE: return "too_large";
    case TVM_IO_ERROR: return "io_error";
    case TVM_CANCELLED: return "cancelled";
    case TVM_NUMERICAL: return "numerical";
    default: return "internal";
  }
}

SEXP tv_failure(const tvm_context *context, const int64_t *loose, int64_t loose_count) {
  const char *names[] = {"code", "kind", "message", "estimate", "budget", "source", "loose", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarInteger(context->status.code));
  SET_VECTOR_ELT(out, 1, mkString(tv_status_kind(context->status.code)));
  SET_VECTOR_ELT(out, 2, mkString(context->status.message));
  SET_VECTOR_ELT(out, 3, ScalarReal((double)context->estimate_bytes));
  SET_VECTOR_ELT(out, 4, ScalarReal((double)context->budget_bytes));
  SET_VECTOR_ELT(out, 5, mkString(context->budget_source));
  SEXP nodes = allocVector(INTSXP, loose != NULL ? (R_xlen_t)loose_count : 0);
  SET_VECTOR_ELT(out, 6, nodes);
  if (loose != NULL)
    for (int64_t k = 0; k < loose_count; ++k) INTEGER(nodes)[k] = (int)(loose[k] + 1);
  setAttrib(out, install("class"), mkString("tolvanex_failure"));
  UNPROTECT(1);
  return out;
}

SEXP tv_statistics(const tvm_context *context) {
  const char *names[] = {"estimate", "peak", "disk", "seconds", "threads", "budget", "source",
                         "stages", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarReal((double)context->estimate_bytes));
  SET_VECTOR_ELT(out, 1, ScalarReal((double)context->peak_bytes));
  SET_VECTOR_ELT(out, 2, ScalarReal((double)context->disk_bytes));
  SET_VECTOR_ELT(out, 3, ScalarReal(context->seconds));
  SET_VECTOR_ELT(out, 4, ScalarInteger(context->threads_used));
  SET_VECTOR_ELT(out, 5, ScalarReal((double)context->budget_bytes));
  SET_VECTOR_ELT(out, 6, mkString(context->budget_source));
  const int count = context->stage_count;
  SEXP stages = PROTECT(allocVector(REALSXP, count));
  SEXP stage_names = PROTECT(allocVector(STRSXP, count));
  for (int s = 0; s < count; ++s) {
    REAL(stages)[s] = context->stages[s].seconds;
    SET_STRING_ELT(stage_names, s, mkChar(context->stages[s].name));
  }
  setAttrib(stages, R_NamesSymbol, stage_names);
  SET_VECTOR_ELT(out, 7, stages);
  UNPROTECT(3);
  return out;
}

SEXP tv_memory_budget(SEXP memory_limit) {
  tvm_context context;
  tv_context_from(&context, R_NilValue, memory_limit);
  int64_t bytes = 0;
  if (tvm_memory_budget(&bytes, &context) != TVM_OK) return tv_failure(&context, NULL, 0);
  const char *names[] = {"bytes", "source", ""};
  SEXP out = PROTECT(mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, ScalarReal((double)bytes));
  SET_VECTOR_ELT(out, 1, mkString(context.budget_source));
  UNPROTECT(1);
  return out;
}
