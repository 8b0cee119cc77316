/* The bytes a process holds from malloc at its largest, counted at every
 * allocation: loaded with LD_PRELOAD by memory_estimates.py, which reads and
 * resets the count through heap_peak() and heap_peak_reset() (ctypes).
 * Page-exact resident-set peaks cannot tell a job of 10 residues (a few KiB,
 * partly in pages the heap already holds) from none; this count can.
 * Sizes are malloc_usable_size's (what the allocator really set aside).
 * mmap'd buffers of their own (OpenBLAS's, at start-up) are not counted:
 * they are there before any job. */
#define _GNU_SOURCE
#include <malloc.h>
#include <stdatomic.h>
#include <stddef.h>
#include <string.h>

extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static _Atomic long long in_use = 0, peak = 0;

static void grew(void *p) {
  if (p == NULL) return;
  const long long now = atomic_fetch_add(&in_use, (long long)malloc_usable_size(p)) +
                        (long long)malloc_usable_size(p);
  long long seen = atomic_load(&peak);
  while (now > seen && !atomic_compare_exchange_weak(&peak, &seen, now)) {
  }
}

static void shrank(void *p) {
  if (p != NULL) atomic_fetch_sub(&in_use, (long long)malloc_usable_size(p));
}

void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  grew(p);
  return p;
}
void *calloc(size_t a, size_t b) {
  void *p = __libc_calloc(a, b);
  grew(p);
  return p;
}
void *realloc(void *old, size_t n) {
  shrank(old);
  void *p = __libc_realloc(old, n);
  if (p == NULL && old != NULL && n != 0) grew(old);  /* the old block stays */
  else grew(p);
  return p;
}
void free(void *p) {
  shrank(p);
  __libc_free(p);
}
void *memalign(size_t align, size_t n) {
  void *p = __libc_memalign(align, n);
  grew(p);
  return p;
}
void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void **out, size_t align, size_t n) {
  void *p = memalign(align, n);
  if (p == NULL) return 12; /* ENOMEM */
  *out = p;
  return 0;
}
void *valloc(size_t n) { return memalign(4096, n); }
void *pvalloc(size_t n) { return memalign(4096, (n + 4095) & ~(size_t)4095); }

long long heap_peak(void) { return atomic_load(&peak); }
long long heap_in_use(void) { return atomic_load(&in_use); }
void heap_peak_reset(void) { atomic_store(&peak, atomic_load(&in_use)); }
