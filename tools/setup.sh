#!/usr/bin/env bash
# Installs what `make run` and `make test` need on a fresh Debian machine and
# says what it installs. Already-present packages cost one dpkg query.
set -euo pipefail

PACKAGES=(
  build-essential g++ clang lld cmake ninja-build python3 python3-pytest gdb
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  qemu-system-x86 binutils
  clang-tidy cppcheck libclang-rt-14-dev libclang-rt-14-dev-wasm32 binaryen
  fonts-noto-mono libfreetype-dev pkg-config zlib1g-dev
  libboost-dev chromium firefox-esr
  libunicorn-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node and npm drive the browser test; any installed node will do (another
# node package may already provide npm).
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages as pinned in package-lock.json: xterm.js and its fit and
# WebGL addons for the page (copied into the site by `make web`),
# playwright-core, which drives Debian's chromium in the browser tests,
# puppeteer-core, which drives Debian's firefox-esr there over WebDriver BiDi
# (neither downloads a browser), and v86, a peer emulator that `make bench`
# measures against (never in the site).
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ ! -f "$root/node_modules/playwright-core/package.json" ] ||
   [ ! -f "$root/node_modules/puppeteer-core/package.json" ] ||
   [ ! -f "$root/node_modules/@xterm/xterm/package.json" ] ||
   [ ! -f "$root/node_modules/@xterm/addon-fit/package.json" ] ||
   [ ! -f "$root/node_modules/@xterm/addon-webgl/package.json" ] ||
   [ ! -f "$root/node_modules/v86/package.json" ] ||
   [ "$root/package-lock.json" -nt "$root/node_modules/.package-lock.json" ]; then
  echo "setup: npm ci (xterm.js for the page, playwright-core and puppeteer-core for the browser tests, v86 for the bench)"
  (cd "$root" && npm ci --no-audit --no-fund --silent)
fi
