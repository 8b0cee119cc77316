#!/usr/bin/env bash
# The R package: build its source tarball, test it installed, check it.
#
#   scripts/r-package.sh [build] [OUTDIR]   stage r/ with the library's sources and the
#                                           example data, R CMD build: OUTDIR/tolvanex_<v>.tar.gz
#   scripts/r-package.sh test [OUTDIR]      install that tarball into OUTDIR/lib and run
#                                           its testthat tests from another folder
#   scripts/r-package.sh check [OUTDIR]     R CMD check --no-manual on it: fails on any
#                                           WARNING or ERROR
#
# OUTDIR defaults to build/r-package. The tarball installs with
# `R CMD INSTALL tolvanex_<v>.tar.gz` on any machine with R and a C++20
# compiler: no clone, no CMake. The library is never kept twice in git: r/
# holds only the package's own files; the copy lives in the stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=build
case "${1:-}" in build|test|check) mode=$1; shift ;; esac
out="${1:-$root/build/r-package}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# Compile the package's translation units in parallel (bounded: the machine
# may be shared).
export MAKEFLAGS="${MAKEFLAGS:--j4}"

# The package's version is the library's: the one of project() in CMakeLists.txt.
version=$(sed -n 's/^project(Tolvanex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "r-package.sh: no project VERSION in CMakeLists.txt" >&2; exit 1; }
tarball="$out/tolvanex_${version}.tar.gz"

build() {
  local described
  described=$(sed -n 's/^Version: //p' "$root/r/DESCRIPTION")
  if [ "$described" != "$version" ]; then
    echo "r-package.sh: r/DESCRIPTION has Version $described, the library is $version" >&2
    exit 1
  fi
  local stage="$out/stage/tolvanex"
  rm -rf "$out/stage"
  mkdir -p "$stage"
  # r/ as the work tree has it, without what a manual build left there.
  (cd "$root/r" && tar --exclude='*.o' --exclude='*.so' --exclude='./src/Makevars' \
     --exclude='./src/tolvanex' --exclude='./inst/extdata/*.fasta' \
     --exclude='./inst/extdata/*.pdb' --exclude='./inst/extdata/alphabets.tsv' -cf - .) | (cd "$stage" && tar -xf -)
  # The library: every source and header under src/ and the public header,
  # in the layout their includes expect (configure lists the translation units).
  mkdir -p "$stage/src/tolvanex/include" "$stage/src/tolvanex/src"
  cp "$root/include/tolvanex.h" "$root/include/tolvanex_models.h" "$stage/src/tolvanex/include/"
  (cd "$root/src" && find . \( -name '*.cpp' -o -name '*.hpp' -o -name '*.inc' \) -print |
     tar -cf - -T -) | (cd "$stage/src/tolvanex/src" && tar -xf -)
  # The example data, byte for byte (provenance in inst/extdata/README.md).
  cp "$root/data/Pkinase_uniprot20k_hits.fasta" "$root/data/1ubq.pdb" "$stage/inst/extdata/"
  # The encoder's alphabet table, the one the Python package reads.
  cp "$root/data/alphabets.tsv" "$stage/inst/extdata/"
  rm -f "$out"/tolvanex_*.tar.gz
  (cd "$out" && R CMD build --no-manual "$stage" >"$out/build.log" 2>&1) ||
    { cat "$out/build.log" >&2; exit 1; }
  echo "$tarball"
}

need_tarball() {
  [ -f "$tarball" ] || { echo "r-package.sh: no $tarball; run: scripts/r-package.sh build $out" >&2; exit 1; }
}

# Installed into a fresh library, loaded and tested from a folder that holds
# nothing of the repository: the tests are the tarball's own.
test_installed() {
  need_tarball
  rm -rf "$out/lib" "$out/test"
  mkdir -p "$out/lib" "$out/test"
  R CMD INSTALL -l "$out/lib" "$tarball" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log" >&2; exit 1; }
  tar -xzf "$tarball" -C "$out/test" tolvanex/tests
  cd "$out/test"
  R_LIBS="$out/lib" Rscript --vanilla -e '
    library(testthat)
    library(tolvanex)
    cat("tolvanex", format(packageVersion("tolvanex")), "from", find.package("tolvanex"), "\n")
    test_dir("tolvanex/tests/testthat", package = "tolvanex", load_package = "installed",
             reporter = ProgressReporter$new(show_praise = FALSE), stop_on_failure = TRUE)'
}

check() {
  need_tarball
  rm -rf "$out/check"
  mkdir -p "$out/check"
  cd "$out/check"
  # The check looks up package repositories (for dependency cycles): point
  # it at an empty local one, so that it never reaches for the network.
  mkdir -p "$out/check/repo/src/contrib"
  : >"$out/check/repo/src/contrib/PACKAGES"
  echo "options(repos = c(local = \"file://$out/check/repo\"))" >"$out/check/profile.R"
  # bio3d is a suggestion: its tests skip where it is not installed.
  local status=0
  R_PROFILE_USER="$out/check/profile.R" _R_CHECK_FORCE_SUGGESTS_=false \
    R CMD check --no-manual -o "$out/check" "$tarball" || status=$?
  local log="$out/check/tolvanex.Rcheck/00check.log"
  [ -f "$log" ] || { echo "r-package.sh: R CMD check left no log" >&2; exit 1; }
  grep -E '^\* checking .*\.\.\. (NOTE|WARNING|ERROR)' "$log" || true
  local summary
  summary=$(grep -E '^Status:' "$log" || echo "Status: unknown")
  echo "$summary"
  [ "$status" -eq 0 ] || exit "$status"
  if grep -qE 'WARNING|ERROR' <<<"$summary"; then exit 1; fi
}

case "$mode" in
  build) build ;;
  test) test_installed ;;
  check) check ;;
esac
