#!/usr/bin/env bash
# Installs what `make run` and `make test` need on a fresh Debian machine and
# says what it installs. Already-present packages cost one dpkg query.
set -euo pipefail

PACKAGES=(
  build-essential g++ clang lld cmake ninja-build python3 gdb
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  qemu-system-x86 binutils
  clang-tidy cppcheck libclang-rt-14-dev
  fonts-noto-mono libfreetype-dev pkg-config libpng-dev zlib1g-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
