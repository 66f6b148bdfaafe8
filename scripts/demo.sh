#!/usr/bin/env bash
# Builds and installs the programs into stage/ (the full demonstration comes
# with the wrappers themselves).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release
cmake --install build/release --prefix "$PWD/stage"
