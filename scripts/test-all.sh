#!/usr/bin/env bash
# Runs every test: the sanitizer build, the release build and the clang build,
# each configured, built and tested by its workflow preset.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in dev release clang; do
  echo "=== workflow: $preset"
  cmake --workflow --preset "$preset"
done
