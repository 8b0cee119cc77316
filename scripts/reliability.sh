#!/usr/bin/env bash
# Reliability checks, run by .ci/run after the test suite:
#   1. the whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   2. the concurrency test under ThreadSanitizer
#   3. each libFuzzer harness for a fixed time (TOLVANEX_FUZZ_SECONDS, 60)
#   4. the test suite under valgrind memcheck
#   5. the boundary: exported symbols of the installed library, and consumers
#      built through find_package and pkg-config from a temporary prefix
# Build directories are build/rel-*; logs go to build/rel-logs, fuzz
# findings to build/rel-fuzz/work/<harness>/artifacts. Any failure fails the
# script; a summary with the time of each step is printed at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${TOLVANEX_FUZZ_SECONDS:-60}
logs=$root/build/rel-logs
rm -rf "$logs"
mkdir -p "$logs"
summary=()
script_start=$(date +%s)

# Runs a named step, its output in $logs/<name>.log (shown on failure). The
# step runs as a background job so that errexit holds inside it.
run_step() {
  local name=$1
  shift
  local start rc=0
  start=$(date +%s)
  echo "== $name"
  ("$@") >"$logs/$name.log" 2>&1 &
  wait $! || rc=$?
  local took=$(($(date +%s) - start))
  if [ $rc -ne 0 ]; then
    tail -n 80 "$logs/$name.log"
    echo "== $name FAILED after ${took}s (full log: $logs/$name.log)"
    return $rc
  fi
  summary+=("$(printf '%-22s %4ds' "$name" "$took")")
}

# Sanitizer settings: every report is fatal, leaks included.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Tests that run a host interpreter (Python, R) load the library into a
# process that was not built with the sanitizers: under ASan their CTest
# entries preload the runtime and turn leak detection off themselves (the
# interpreters' own allocations are not the library's, see
# tests/hosts/CMakeLists.txt); valgrind leaves them out.
host_tests='^hosts\.'

# ---------------------------------------------------------------- ASan+UBSan
asan() {
  cmake --preset asan -B build/rel-asan
  cmake --build build/rel-asan -j "$jobs"
  ctest --test-dir build/rel-asan -j "$jobs" --output-on-failure
}

# ---------------------------------------------------------------- TSan
# The pseudo-likelihood fit shares pair blocks between threads under locks:
# its C test (the same bits on 1, 2 and 15 threads) runs here too, and so
# does the thread runtime's own (common/threads.hpp).
tsan() {
  cmake --preset tsan -B build/rel-tsan -DTOLVANEX_BUILD_EXAMPLES=OFF
  cmake --build build/rel-tsan -j "$jobs" --target concurrency_test pseudo_likelihood_test threads_test
  ctest --test-dir build/rel-tsan --output-on-failure -R '^(concurrency_test|pseudo_likelihood_test$|threads_test$)'
}

# ---------------------------------------------------------------- fuzzing
# The fuzz build leaves out UBSan's pointer-overflow check, which alone makes
# the kernels' loops several times slower (a third of the executions in the
# same time); ASan still sees every access outside an array, and the ASan
# run of the test suite keeps the full UBSan set.
fuzz_flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=pointer-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
fuzz_build() {
  # The shared library's sanitizer and coverage hooks are resolved by the
  # fuzzer executable's runtime, so the library is linked with undefined
  # symbols allowed (-z undefs, placed after the tree's --no-undefined).
  CC=clang CXX=clang++ cmake -S . -B build/rel-fuzz -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_FUZZ=ON \
    -DTOLVANEX_BUILD_EXAMPLES=OFF -DTOLVANEX_INSTALL=OFF \
    "-DCMAKE_C_FLAGS=$fuzz_flags" "-DCMAKE_CXX_FLAGS=$fuzz_flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_CXX_STANDARD_LIBRARIES=-Wl,-z,undefs"
  cmake --build build/rel-fuzz -j "$jobs" --target coupling_fuzz network_fuzz assembly_fuzz structure_fuzz
}

# Each harness runs for the same fixed time, all at once, starting from its
# seed corpus (copied: the repository's corpus is not rewritten by CI).
fuzz_run() {
  local harness pids=() rc=0
  for harness in coupling network assembly structure; do
    local work=build/rel-fuzz/work/$harness
    rm -rf "$work" && mkdir -p "$work/corpus" "$work/artifacts"
    cp tests/fuzz/corpus/$harness/* "$work/corpus/"
    (
      cd "$work"
      "$root/build/rel-fuzz/tests/fuzz/${harness}_fuzz" -max_total_time="$fuzz_seconds" \
        -print_final_stats=1 -artifact_prefix=artifacts/ -timeout=30 -rss_limit_mb=4096 \
        corpus >"$logs/fuzz-$harness.txt" 2>&1
    ) &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  for harness in coupling network assembly structure; do
    local execs
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/fuzz-$harness.txt")
    echo "$harness: ${execs:-?} executions in ${fuzz_seconds}s, corpus $(ls build/rel-fuzz/work/$harness/corpus | wc -l) inputs"
    if ls build/rel-fuzz/work/$harness/artifacts/* >/dev/null 2>&1; then
      echo "$harness: findings kept in build/rel-fuzz/work/$harness/artifacts:"
      ls build/rel-fuzz/work/$harness/artifacts
      grep -m 5 -E 'ERROR|runtime error|differs|bad input|SUMMARY' "$logs/fuzz-$harness.txt" || true
      rc=1
    fi
  done
  return $rc
}

# ---------------------------------------------------------------- valgrind
# Every test executable of the tree runs under memcheck through CTest's
# emulator hook; errors and definite or indirect leaks fail the test. The
# allocator of the test executables is left to them (nouserintercepts), so
# the allocation-failure test injects its failures under valgrind too. Tests
# labelled "slow" are left out to keep the run bounded.
memcheck() {
  cmake --preset release -B build/rel-memcheck -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVANEX_BUILD_EXAMPLES=OFF \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=valgrind;--error-exitcode=99;--leak-check=full;--errors-for-leak-kinds=definite,indirect;--show-leak-kinds=definite,indirect;--soname-synonyms=somalloc=nouserintercepts;-q"
  cmake --build build/rel-memcheck -j "$jobs"
  ctest --test-dir build/rel-memcheck -j "$jobs" --output-on-failure --timeout 900 \
    -E "$host_tests" -LE slow
}

# ---------------------------------------------------------------- the boundary
boundary() {
  local prefix=$root/build/rel-install/prefix
  rm -rf "$prefix" build/rel-consumer build/rel-consumer-pc
  # Configured for the default prefix, installed into another one: the
  # CMake package and the .pc files must follow the prefix given at install.
  cmake --preset release -B build/rel-install -DTOLVANEX_BUILD_TESTS=OFF \
    -DTOLVANEX_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX=/usr/local
  cmake --build build/rel-install -j "$jobs"
  cmake --install build/rel-install --prefix "$prefix"
  local lib
  lib=$(find "$prefix" -name 'libTolvanex.so' | head -n 1)
  [ -n "$lib" ] || { echo "no libTolvanex.so under $prefix"; return 1; }

  # Exactly the eleven routines of the version script, nothing of the C++
  # runtime: the installed library against exports.txt, and exports.txt
  # against the names the version script makes global.
  cmake -DLIBRARY="$lib" -DEXPECTED=tests/abi/exports.txt -P tests/abi/check_exports.cmake
  diff <(sed -n '/global:/,/local:/p' cmake/tolvanex.map | tr ';' '\n' |
           grep -oE '[A-Za-z_][A-Za-z0-9_]*' | grep -vE '^(global|local)$' | sort) \
       <(grep -E '^[A-Za-z_]' tests/abi/exports.txt | sort) ||
    { echo "tests/abi/exports.txt does not list the routines of cmake/tolvanex.map"; return 1; }
  objdump -p "$lib" | grep -E 'SONAME'

  # find_package(Tolvanex) -> Tolvanex::Tolvanex, C++20 and C99 callers.
  cmake -S tests/consumer/find_package -B build/rel-consumer -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix"
  cmake --build build/rel-consumer
  build/rel-consumer/consumer_cxx
  build/rel-consumer/consumer_c
  build/rel-consumer/consumer_models

  # pkg-config: nothing but the flags of the installed tolvanex.pc.
  local pcdir
  pcdir=$(dirname "$(find "$prefix" -name tolvanex.pc | head -n 1)")
  local cflags libs
  cflags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags tolvanex)
  libs=$(PKG_CONFIG_PATH=$pcdir pkg-config --libs tolvanex)
  mkdir -p build/rel-consumer-pc
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags tests/consumer/pkg_config/consumer.c \
    $libs -o build/rel-consumer-pc/consumer
  LD_LIBRARY_PATH=$(dirname "$lib") build/rel-consumer-pc/consumer
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags \
    tolvanex-models) tests/consumer/pkg_config/models_consumer.c \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --libs tolvanex-models) \
    -o build/rel-consumer-pc/models_consumer
  LD_LIBRARY_PATH=$(dirname "$lib") build/rel-consumer-pc/models_consumer

  # The installed header under clang as well: C99 with every warning clang
  # has, C++20 with the strict set of the test suite.
  # shellcheck disable=SC2086
  clang -x c -std=c99 -Weverything -Werror -fsyntax-only $cflags tests/consumer/pkg_config/consumer.c
  # shellcheck disable=SC2086
  clang++ -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion \
    -Wold-style-cast -Wundef -Wzero-as-null-pointer-constant -Werror -fsyntax-only $cflags \
    tests/reliability/cxx_header.cpp
}

# With arguments, only the named steps run (asan tsan fuzz memcheck
# boundary), e.g. scripts/reliability.sh fuzz boundary.
steps=${*:-asan tsan fuzz memcheck boundary}
wants() { [[ " $steps " == *" $1 "* ]]; }

wants asan && run_step asan asan
wants tsan && run_step tsan tsan
fuzz_pid=
if wants fuzz; then
  run_step fuzz-build fuzz_build
  # The fuzzers run in the background while valgrind works: both are
  # bounded (the fuzzers by time), and neither depends on the other.
  fuzz_start=$(date +%s)
  fuzz_run >"$logs/fuzz.log" 2>&1 &
  fuzz_pid=$!
fi
memcheck_rc=0
if wants memcheck; then run_step memcheck memcheck || memcheck_rc=$?; fi
if [ -n "$fuzz_pid" ]; then
  fuzz_rc=0
  wait "$fuzz_pid" || fuzz_rc=$?
  cat "$logs/fuzz.log"
  summary+=("$(printf '%-22s %4ds' fuzz-run $(($(date +%s) - fuzz_start)))")
  if [ $fuzz_rc -ne 0 ]; then
    echo "== fuzz-run FAILED (logs: $logs/fuzz-*.txt)"
    exit $fuzz_rc
  fi
fi
[ $memcheck_rc -eq 0 ] || exit $memcheck_rc
wants boundary && run_step boundary boundary

echo "== reliability checks passed in $(($(date +%s) - script_start))s"
printf '  %s\n' "${summary[@]}"
