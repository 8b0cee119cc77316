#include "common/blas_threads.hpp"

#include <dlfcn.h>

#include <initializer_list>

namespace tolvanex::models {
namespace {

using SetCount = void (*)(int);
using GetCount = int (*)(void);

struct Control {
  SetCount set = nullptr;
  GetCount get = nullptr;
};

// Finds a setter/getter pair in a library already loaded with this one
// (looked up on each use: no state is kept between calls).
Control find_control(std::initializer_list<const char *> libraries, const char *set_name,
                     const char *get_name) {
  for (const char *name : libraries) {
    void *handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    Control control;
    control.set = reinterpret_cast<SetCount>(dlsym(handle, set_name));
    control.get = reinterpret_cast<GetCount>(dlsym(handle, get_name));
    dlclose(handle);
    if (control.set != nullptr && control.get != nullptr) return control;
  }
  return Control{};
}

Control find_openblas() {
  return find_control({"libblas.so.3", "libopenblas.so.0", "libopenblas.so"},
                      "openblas_set_num_threads", "openblas_get_num_threads");
}

Control find_openmp() {
  return find_control({"libgomp.so.1"}, "omp_set_max_active_levels",
                      "omp_get_max_active_levels");
}

}  // namespace

BlasThreads::BlasThreads(int threads) {
  if (threads < 1) return;
  const Control control = find_openblas();
  if (control.set == nullptr) return;
  previous_ = control.get();
  if (previous_ != threads) control.set(threads);
}

BlasThreads::~BlasThreads() {
  if (previous_ < 0) return;
  const Control control = find_openblas();
  if (control.set != nullptr && control.get() != previous_) control.set(previous_);
}

OpenMpSerial::OpenMpSerial(bool serial) {
  if (!serial) return;
  const Control control = find_openmp();
  if (control.set == nullptr) return;
  previous_ = control.get();
  if (previous_ != 0) control.set(0);
}

OpenMpSerial::~OpenMpSerial() {
  if (previous_ <= 0) return;
  const Control control = find_openmp();
  if (control.set != nullptr) control.set(previous_);
}

}  // namespace tolvanex::models
