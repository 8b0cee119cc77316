#!/usr/bin/env bash
# The R package: build its source tarball, test it installed, check it.
#
#   scripts/r-package.sh [build] [OUTDIR]   R CMD build of r/: OUTDIR/tolvanex_<v>.tar.gz
#   scripts/r-package.sh test [OUTDIR]      install that tarball into OUTDIR/lib and run
#                                           its testthat tests from another folder
#   scripts/r-package.sh check [OUTDIR]     R CMD check --no-manual on it: fails on any
#                                           WARNING or ERROR
#   scripts/r-package.sh repository [OUTDIR]
#                                           install as an R user does from the
#                                           repository (see from_repository below)
#
# OUTDIR defaults to build/r-package. The tarball installs with
# `R CMD INSTALL tolvanex_<v>.tar.gz` on any machine with R and a C++20
# compiler: no clone, no CMake. The library is never kept twice in git: r/
# links to the repository's src/, include/ and data/ (see r/configure), and
# R CMD INSTALL r in a clone installs the package as it is.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=build
case "${1:-}" in build|test|check|repository) mode=$1; shift ;; esac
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
  # R CMD build copies r/ following its links (the library's sources and the
  # example data), cleans the copy with r/cleanup (what an R CMD INSTALL r
  # left goes) and drops what r/.Rbuildignore names: the tarball that an
  # install from a git URL with subdir = "r" builds too.
  rm -f "$out"/tolvanex_*.tar.gz
  (cd "$out" && R CMD build --no-manual "$root/r" >"$out/build.log" 2>&1) ||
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

# The package as an R user installs it from the repository, on the tree as it
# would be committed (the tracked files with their changes; a file not yet
# added to git is missing, as it would be for the user):
# - R CMD INSTALL r in a fresh clone, which must leave nothing that git sees,
#   and after which r/cleanup must leave nothing at all, ignored files included;
# - R CMD build of r/ in a git archive of the whole tree, then R CMD INSTALL of
#   that tarball: what an install from a git URL with subdir = "r" does (the
#   whole repository fetched, the subdirectory built, the tarball installed).
# Each installed copy is loaded and reads the example data.
from_repository() {
  if ! git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    echo "r-package.sh: $root is not a git work tree: no committed tree to install from" >&2
    exit 77
  fi
  local commit work="$out/repository"
  commit=$(git -C "$root" stash create)
  [ -n "$commit" ] || commit=$(git -C "$root" rev-parse HEAD)
  rm -rf "$work"
  mkdir -p "$work/archive" "$work/lib-clone" "$work/lib-archive"
  # --shared: the clone reads the objects of this repository, where the
  # commit of the uncommitted changes lives.
  git clone -q --shared --no-checkout "$root" "$work/clone"
  git -C "$work/clone" -c advice.detachedHead=false checkout -q "$commit"
  (cd "$work/clone" && R CMD INSTALL -l "$work/lib-clone" r >"$work/clone.log" 2>&1) ||
    { cat "$work/clone.log" >&2; echo "r-package.sh: R CMD INSTALL r failed in a fresh clone" >&2; exit 1; }
  local left
  left=$(git -C "$work/clone" status --porcelain)
  if [ -n "$left" ]; then
    echo "r-package.sh: R CMD INSTALL r left files that git sees:" >&2
    echo "$left" >&2
    exit 1
  fi
  (cd "$work/clone/r" && ./cleanup)
  left=$(git -C "$work/clone" status --porcelain --ignored)
  if [ -n "$left" ]; then
    echo "r-package.sh: r/cleanup left files behind:" >&2
    echo "$left" >&2
    exit 1
  fi
  git -C "$root" archive "$commit" | tar -x -C "$work/archive"
  (cd "$work" && R CMD build --no-manual archive/r >"$work/build.log" 2>&1) ||
    { cat "$work/build.log" >&2; echo "r-package.sh: R CMD build failed in a git archive" >&2; exit 1; }
  R CMD INSTALL -l "$work/lib-archive" "$work/tolvanex_${version}.tar.gz" >"$work/archive.log" 2>&1 ||
    { cat "$work/archive.log" >&2; echo "r-package.sh: the tarball built in a git archive does not install" >&2; exit 1; }
  local lib
  for lib in "$work/lib-clone" "$work/lib-archive"; do
    (cd "$work" && Rscript --vanilla -e '
      library(tolvanex, lib.loc = commandArgs(TRUE)[1])
      # 1UBQ: 76 C-alpha atoms, fluctuations at r = 0.571 with the B-factors
      # (inst/extdata/README.md); codes in the order ACDEFGHIKLMNPQRSTVWY.
      s <- read_structure(system.file("extdata", "1ubq.pdb", package = "tolvanex", mustWork = TRUE))
      stopifnot(length(s$bfactors) == 76L,
                round(cor(anm_fluctuations(s$coords), s$bfactors), 3) == 0.571)
      codes <- encode_alignment(c("ACDY-", "WCDE."))
      stopifnot(identical(matrix(as.vector(codes), 2L), rbind(c(0L, 1L, 2L, 19L, 20L), c(18L, 1L, 2L, 3L, 20L))))
      cat("tolvanex", format(packageVersion("tolvanex")), "from", find.package("tolvanex"), "\n")' "$lib")
  done
  rm -rf "$work"
}

case "$mode" in
  build) build ;;
  test) test_installed ;;
  check) check ;;
  repository) from_repository ;;
esac
