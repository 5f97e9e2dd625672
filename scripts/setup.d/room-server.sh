#!/usr/bin/env bash
# Installs the room server's npm packages (exact versions from package-lock.json) and builds the
# mediasoup worker from the npm package's own sources against Debian's libraries, offline.
# Quick no-op when the packages and the worker are up to date.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
server="$root/room-server"
tools="$server/.tools"
worker="$server/node_modules/mediasoup/worker"
worker_bin="$worker/out/Release/mediasoup-worker"
stamp="$worker/out/Release/.built-version"
jobs="${ROOM_SERVER_BUILD_JOBS:-6}"

log() { echo "room-server setup: $*"; }

install_npm_packages() {
  # npm writes node_modules/.package-lock.json; it is newer than the lock file when up to date.
  if [ -f "$server/node_modules/.package-lock.json" ] &&
     [ "$server/node_modules/.package-lock.json" -nt "$server/package-lock.json" ]; then
    return
  fi
  log "installing npm packages"
  # --ignore-scripts: mediasoup's install script would download a prebuilt worker.
  (cd "$server" && npm ci --ignore-scripts --no-audit --no-fund)
}

mediasoup_version() {
  node -p "require('$server/node_modules/mediasoup/package.json').version"
}

worker_is_current() {
  [ -x "$worker_bin" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(mediasoup_version)" ]
}

meson_is_recent() {
  # meson 1.1 or newer
  local v
  v="$("$@" --version 2>/dev/null)" || return 1
  [ "$(printf '%s\n1.1.0\n' "$v" | sort -V | head -n1)" = "1.1.0" ]
}

# Sets MESON to a command array that runs meson 1.1 or newer. Debian 12's own meson is 1.0, so
# the bookworm-backports package is unpacked into $tools without touching the system's apt setup.
find_meson() {
  if command -v meson >/dev/null && meson_is_recent meson; then
    MESON=(meson)
    return
  fi
  local unpacked="$tools/meson"
  if [ ! -f "$unpacked/usr/bin/meson" ]; then
    log "fetching meson from bookworm-backports"
    local apt_dir="$tools/apt"
    rm -rf "$apt_dir" "$unpacked"
    mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$unpacked"
    cat >"$apt_dir/sources/backports.sources" <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
                -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
    apt-get "${opts[@]}" -q update >/dev/null
    (cd "$apt_dir" && apt-get "${opts[@]}" -q download meson/bookworm-backports)
    dpkg-deb -x "$apt_dir"/meson_*.deb "$unpacked"
  fi
  local pydir
  pydir="$(cd "$unpacked" && ls -d usr/lib/python3/dist-packages)"
  MESON=(env "PYTHONPATH=$unpacked/$pydir" python3 "$unpacked/usr/bin/meson")
  meson_is_recent "${MESON[@]}" || { echo "room-server setup: meson 1.1+ not usable" >&2; exit 1; }
}

use_system_libraries() {
  # The .wrap files would download sources; our subprojects expose Debian's libraries instead.
  rm -f "$worker"/subprojects/*.wrap
  local d
  for d in "$server"/worker-subprojects/*/; do
    rm -rf "$worker/subprojects/$(basename "$d")"
    cp -r "$d" "$worker/subprojects/"
  done
}

build_worker() {
  log "building mediasoup-worker $(mediasoup_version)"
  find_meson
  use_system_libraries
  rm -rf "$worker/out"
  (cd "$worker" &&
    "${MESON[@]}" setup --prefix "$worker/out/Release" --bindir '' --libdir '' \
      --buildtype release -Db_ndebug=true -Db_pie=true -Db_staticpic=true \
      --wrap-mode=nodownload out/Release/build . >"$tools/meson-setup.log" 2>&1 ||
      { cat "$tools/meson-setup.log" >&2; exit 1; }
    "${MESON[@]}" compile -C out/Release/build -j "$jobs" mediasoup-worker >"$tools/meson-compile.log" 2>&1 ||
      { tail -n 60 "$tools/meson-compile.log" >&2; exit 1; }
    "${MESON[@]}" install -C out/Release/build --no-rebuild --tags mediasoup-worker >/dev/null)
  mediasoup_version >"$stamp"
  log "worker ready: $worker_bin"
}

mkdir -p "$tools"
install_npm_packages
worker_is_current || build_worker
