#!/usr/bin/env bash
# Installs the npm packages of the protoo test server (tests/protoo-server) from its lock file.
# Quick when they are up to date: a stamp keeps the checksum of the lock file last installed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$root/tests/protoo-server"
stamp="$dir/node_modules/.zorva-lock-sha256"
want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
echo "setup: installing the protoo test server's npm packages"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
