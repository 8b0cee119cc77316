#!/usr/bin/env bash
# Creates a virtual environment over Debian's own interpreter and installs
# the Python package into it, offline:
#
#   scripts/python-venv.sh [DIR]        # default DIR: venv
#   DIR/bin/tolvanex --help
#
# Debian's /usr/bin/python3 is used whatever `python3` on the PATH is: a
# pyenv or conda interpreter has neither Debian's numpy, scipy and
# Biopython nor the `wheel` package that an offline pip build needs (its
# pip fails with "invalid command 'bdist_wheel'"). --system-site-packages
# lets the environment see those Debian packages.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
venv=${1:-venv}
scripts/install-deps.sh
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index .
echo "installed: $("$venv/bin/tolvanex" --version) in $venv (activate: . $venv/bin/activate)"
