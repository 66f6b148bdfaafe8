#!/usr/bin/env bash
# Installs, with apt-get, only what a new machine of this kind lacks.
set -euo pipefail
missing=()
for pkg in "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
need() { command -v "$1" >/dev/null 2>&1; }
for tool_pkg in cmake:cmake g++:g++ clang++:clang; do
  need "${tool_pkg%%:*}" || missing+=("${tool_pkg##*:}")
done
for pkg in libgtest-dev libbenchmark-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (install them as root)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
