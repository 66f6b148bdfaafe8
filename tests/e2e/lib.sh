# shellcheck shell=bash
# Shared by the end-to-end tests; sourced, never run.
#
# The test registration hands each script its inputs through the environment:
#   OVIX_E2E_TREE    the installation made by `cmake --install` (read only)
#   OVIX_E2E_PLUGIN  the recording plug-in built by the test suite
#   OVIX_E2E_TARGET, OVIX_E2E_VERSION, OVIX_E2E_LIBEXEC_REL
#                    the configured target, version and internal-program
#                    directory below the installation root
# A script that cannot run for want of a part of the machine calls e2e_skip,
# which exits with 77; CTest reports that as skipped.

set -euo pipefail

: "${OVIX_E2E_TREE:?}" "${OVIX_E2E_PLUGIN:?}" "${OVIX_E2E_TARGET:?}" "${OVIX_E2E_VERSION:?}"
: "${OVIX_E2E_LIBEXEC_REL:?}"

e2e_work=$(mktemp -d "${TMPDIR:-/tmp}/ovix-e2e.XXXXXX")
trap 'rm -rf "$e2e_work"' EXIT

# The plug-in writes the path it was loaded from into this file.
export OVIX_E2E_PLUGIN_RECORD="$e2e_work/plugin-record"

e2e_skip() {
  echo "SKIP: $*"
  exit 77
}

e2e_fail() {
  echo "FAIL: $*" >&2
  exit 1
}

e2e_step() {
  echo "--- $*"
}

# Fails unless GNU binutils' ar, ranlib and nm are on PATH: the tests drive
# them through their --plugin option and their @file reading.
e2e_need_host_tools() {
  local tool
  for tool in ar ranlib nm; do
    command -v "$tool" >/dev/null || e2e_skip "the host has no $tool"
    "$tool" --version 2>/dev/null | grep -q 'GNU' || e2e_skip "the host's $tool is not GNU binutils"
  done
}

# Copies the installation to ROOT (which must not exist) and gives it the
# host's tools as the target's tools, ROOT/<target>/bin/{ar,ranlib,nm}, and
# the plug-in PLUGIN as ROOT/<target>/bin/libquelm.so.
# The directories the layout needs must come from the installation itself.
e2e_make_tree() {
  local root=$1 plugin=$2 tool
  cp -a "$OVIX_E2E_TREE" "$root"
  mkdir -p "$root/$OVIX_E2E_TARGET/bin"
  for tool in ar ranlib nm; do
    ln -s "$(command -v "$tool")" "$root/$OVIX_E2E_TARGET/bin/$tool"
  done
  cp "$plugin" "$root/$OVIX_E2E_TARGET/bin/libquelm.so"
}

# The two places of an installation where the plug-in is looked for.
e2e_tool_dir() { echo "$1/$OVIX_E2E_TARGET/bin"; }
e2e_libexec_dir() { echo "$1/$OVIX_E2E_LIBEXEC_REL/$OVIX_E2E_TARGET/$OVIX_E2E_VERSION"; }

# Starts a new record of plug-in loads.
e2e_record_reset() {
  rm -f "$OVIX_E2E_PLUGIN_RECORD"
}

# Fails unless the plug-in was loaded at least once since the last reset,
# and every time from the file EXPECTED (compared after resolving links).
e2e_expect_loaded() {
  local expected what line count=0
  expected=$(realpath "$1")
  what=$2
  [[ -s $OVIX_E2E_PLUGIN_RECORD ]] || e2e_fail "$what: the tool loaded no plug-in"
  while IFS= read -r line; do
    count=$((count + 1))
    [[ $(realpath "$line") == "$expected" ]] ||
      e2e_fail "$what: the tool loaded $line, expected $expected"
  done <"$OVIX_E2E_PLUGIN_RECORD"
  echo "ok: $what loaded $expected ($count load(s))"
  e2e_record_reset
}

# Sets e2e_gold_plugin to LLVM's gold plug-in of the clang on PATH, which
# reads that clang's link-time-optimisation objects; skips the test when a
# part is missing.
e2e_need_lto_tools() {
  local clang_path plugin
  clang_path=$(command -v clang) || e2e_skip "no clang to make link-time-optimisation objects"
  command -v ld.gold >/dev/null || e2e_skip "no ld.gold to link link-time-optimisation objects"
  plugin=$(dirname "$(realpath "$clang_path")")/../lib/LLVMgold.so
  [[ -r $plugin ]] || e2e_skip "clang has no LLVMgold.so beside it ($plugin)"
  # shellcheck disable=SC2034  # read by the scripts that source this file
  e2e_gold_plugin=$(realpath "$plugin")
}
