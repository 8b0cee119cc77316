#include "blas.hpp"

#include <dlfcn.h>

#include <initializer_list>

namespace tolvanex::models::sparse {
namespace {

using SetThreads = void (*)(int);
using GetThreads = int (*)(void);

struct OpenBlasControl {
  SetThreads set = nullptr;
  GetThreads get = nullptr;
};

// Finds OpenBLAS's controls in the BLAS already loaded with this library
// (looked up on each use: no state is kept between calls).
OpenBlasControl find_openblas() {
  OpenBlasControl control;
  for (const char *name : {"libblas.so.3", "libopenblas.so.0", "libopenblas.so"}) {
    void *handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    control.set = reinterpret_cast<SetThreads>(dlsym(handle, "openblas_set_num_threads"));
    control.get = reinterpret_cast<GetThreads>(dlsym(handle, "openblas_get_num_threads"));
    dlclose(handle);
    if (control.set != nullptr && control.get != nullptr) return control;
  }
  return OpenBlasControl{};
}

}  // namespace

BlasThreads::BlasThreads(int threads) {
  const OpenBlasControl control = find_openblas();
  if (control.set == nullptr) return;
  previous_ = control.get();
  if (previous_ != threads) control.set(threads);
}

BlasThreads::~BlasThreads() {
  if (previous_ < 0) return;
  const OpenBlasControl control = find_openblas();
  if (control.set != nullptr && control.get() != previous_) control.set(previous_);
}

}  // namespace tolvanex::models::sparse
