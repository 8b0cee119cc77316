#include "common/blas_threads.hpp"

#include <dlfcn.h>

#include <initializer_list>
#include <mutex>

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

// Calls that hold OpenBLAS at one thread may overlap (two host threads, each
// in a call of this library): the first to enter saves the host's count and
// the last to leave restores it, so that no call's BLAS work runs on the
// host's count because another call ended first. This count of holders is
// the one piece of process-wide state the library keeps, as OpenBLAS's own
// thread count is process-wide.
static std::mutex single_mutex;
static int single_holders = 0;
static int single_saved = -1;

BlasThreads::BlasThreads(int threads) {
  if (threads < 1) return;
  const Control control = find_openblas();
  if (control.set == nullptr) return;
  if (threads == 1) {
    const std::lock_guard<std::mutex> lock(single_mutex);
    if (single_holders++ == 0) {
      single_saved = control.get();
      if (single_saved != 1) control.set(1);
    }
    single_ = true;
    return;
  }
  previous_ = control.get();
  if (previous_ != threads) control.set(threads);
}

BlasThreads::~BlasThreads() {
  if (single_) {
    const Control control = find_openblas();
    const std::lock_guard<std::mutex> lock(single_mutex);
    if (--single_holders == 0 && control.set != nullptr && single_saved > 0 &&
        control.get() != single_saved)
      control.set(single_saved);
    return;
  }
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
