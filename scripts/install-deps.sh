#!/usr/bin/env bash
# Installs the Debian packages tavrix builds against and unpacks Debian's
# libnode (V8) into third_party/libnode. Safe to run again: it only installs
# what is missing and stays quiet when everything is already there.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
packages=(
  build-essential cmake pkg-config
  libxml2-dev libboost-dev libevent-dev libgoogle-glog-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libuv1 libssl3 libicu72 libc-ares2 libnghttp2-14 libbrotli1 zlib1g
  default-jdk-headless
  clang-14 libclang-rt-14-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  for p in "${missing[@]}"; do
    if ! apt-cache show "$p" >/dev/null 2>&1; then
      echo "install-deps: package '$p' cannot be found in the configured Debian archives" >&2
      exit 1
    fi
  done
  if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null; then
    echo "install-deps: apt-get could not install: ${missing[*]}" >&2
    exit 1
  fi
fi

# V8: Debian's libnode conflicts with the preinstalled Node.js package, so the
# two .debs are unpacked into the build tree instead of being installed.
libnode="$root/third_party/libnode"
if [ ! -f "$libnode/usr/include/nodejs/deps/v8/include/v8-version.h" ] ||
   [ ! -e "$libnode/usr/lib/x86_64-linux-gnu/libnode.so.108" ]; then
  echo "install-deps: unpacking libnode (V8) into third_party/libnode"
  mkdir -p "$libnode/debs"
  (
    cd "$libnode/debs"
    rm -f ./*.deb
    if ! apt-get download libnode108 libnode-dev >/dev/null 2>&1; then
      "${sudo_cmd[@]}" apt-get update -qq
      if ! apt-get download libnode108 libnode-dev >/dev/null; then
        echo "install-deps: could not download the Debian packages libnode108 and libnode-dev" >&2
        exit 1
      fi
    fi
    for d in ./*.deb; do dpkg-deb -x "$d" ..; done
  )
fi
