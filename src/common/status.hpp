// The companion library's failure channel: a status code and a one-line
// message, written only when the caller passed somewhere to put them.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

#include "tolvanex_models.h"

namespace tolvanex::models {

// An error carrying the status code it maps to; thrown inside the library,
// turned into a status at the C boundary by guarded().
class Error : public std::exception {
 public:
  Error(int code, const char *format, ...) __attribute__((format(printf, 3, 4)))
      : code_(code) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message_, sizeof message_, format, args);
    va_end(args);
  }
  int code() const noexcept { return code_; }
  const char *what() const noexcept override { return message_; }

 private:
  int code_;
  char message_[TVM_MESSAGE_SIZE];
};

inline int set_status(tvm_status *status, int code, const char *message) noexcept {
  if (status != nullptr) {
    status->code = code;
    std::snprintf(status->message, sizeof status->message, "%s", message);
  }
  return code;
}

// Runs body() and maps whatever escapes it to a status: the one catch ladder
// of the C boundary (context.hpp's guarded(context, ...) runs through it).
template <class Body>
int guarded(tvm_status *status, Body &&body) noexcept {
  try {
    body();
    return set_status(status, TVM_OK, "");
  } catch (const Error &e) {
    return set_status(status, e.code(), e.what());
  } catch (const std::bad_alloc &) {
    return set_status(status, TVM_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception &e) {
    return set_status(status, TVM_INTERNAL, e.what());
  } catch (...) {
    return set_status(status, TVM_INTERNAL, "unknown failure");
  }
}

}  // namespace tolvanex::models
