#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are not
# installed yet, then the page viewer's JavaScript (web/, npm ci) when npm
# is there. Needs root (or sudo) only when something is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v '^#' "$here/packages.txt" | grep -v '^$')
missing=()
for pkg in "${wanted[@]}"; do
  # A node.js from another source than Debian's brings its own npm, which
  # Debian's npm package cannot be installed over.
  case "$pkg" in nodejs|npm) command -v npm >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The molecule viewer that `tolvanex enm --html` inlines into its page, at
# the version package-lock.json pins; again only when the lock changed.
web="$here/../web"
if command -v npm >/dev/null &&
   { [ ! -f "$web/node_modules/3dmol/build/3Dmol-min.js" ] ||
     [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; }; then
  echo "npm ci in web/"
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi
