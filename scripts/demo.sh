#!/usr/bin/env bash
# The demo: installs what is missing, builds the library (release preset) and
# runs the Python demo on the shipped data, or on your own files:
#   scripts/demo.sh [--alignment FILE.fasta|FILE.sto] [--structure FILE.pdb|FILE.cif] [--out DIR]
# (every argument goes to `python3 -m tolvanex demo`; --help lists them all).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
echo "building the library (cmake --preset release)"
cmake --preset release >/dev/null
# The demo calls both libraries: the routines and the companion's solvers.
cmake --build --preset release --target Tolvanex TolvanexModels >/dev/null
export TOLVANEX_LIBRARY="$PWD/build/release/src/libTolvanex.so"
export TOLVANEX_MODELS_LIBRARY="$PWD/build/release/src/libTolvanexModels.so"
export PYTHONPATH="$PWD/python${PYTHONPATH:+:$PYTHONPATH}"
exec /usr/bin/python3 -m tolvanex demo "$@"
