#!/usr/bin/env bash
# Installs a build directory into a new, empty directory, the way a packager
# does it.
#   install-tree.sh CMAKE BUILD_DIR TREE
set -euo pipefail
cmake=$1
build_dir=$2
tree=$3
rm -rf "$tree"
"$cmake" --install "$build_dir" --prefix "$tree"
