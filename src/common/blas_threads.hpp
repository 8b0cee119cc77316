// Scoped settings of the BLAS's and OpenMP's thread counts around the
// library's own dense work (OpenBLAS and libgomp are found among the
// libraries already loaded; nothing happens when they are not).
#pragma once

namespace tolvanex::models {

// Sets OpenBLAS's thread count (when the BLAS in the process is OpenBLAS)
// for the lifetime of the object and restores the previous count after.
// OpenBLAS keeps this count process-wide; the library sets it only around
// its own BLAS work, so the bits of every block product are those of a fixed
// BLAS configuration: one thread when this library runs blocks on several
// threads of its own. threads < 1 leaves the count as the host set it (the
// context's TVM_BLAS_HOST). Calls holding one thread may overlap on several
// host threads: the host's count comes back when the last of them ends.
class BlasThreads {
 public:
  explicit BlasThreads(int threads);
  BlasThreads(const BlasThreads &) = delete;
  BlasThreads &operator=(const BlasThreads &) = delete;
  ~BlasThreads();

 private:
  int previous_ = -1;
  bool single_ = false;  // one of the calls holding OpenBLAS at one thread
};

// CHOLMOD runs some loops of its factorisation and solves on four OpenMP
// threads of its own (elementwise, so the bits do not depend on them). On
// a run asked for one thread this makes those regions inactive (OpenMP's
// max-active-levels set to 0, the previous value restored after), so the
// job really takes one core and never spins at a barrier waiting for
// descheduled helpers. Nothing happens when libgomp is not loaded.
class OpenMpSerial {
 public:
  explicit OpenMpSerial(bool serial);
  OpenMpSerial(const OpenMpSerial &) = delete;
  OpenMpSerial &operator=(const OpenMpSerial &) = delete;
  ~OpenMpSerial();

 private:
  int previous_ = -1;
};

// The guards every entry of the sparse networks takes for its whole call:
// OpenBLAS at one thread unless the context leaves it to the host, and
// OpenMP's nested regions off on a one-thread run.
class CallThreads {
 public:
  CallThreads(bool blas_single, int threads)
      : blas_(blas_single ? 1 : 0), serial_(threads <= 1) {}

 private:
  BlasThreads blas_;
  OpenMpSerial serial_;
};

}  // namespace tolvanex::models
