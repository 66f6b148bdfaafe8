#!/usr/bin/env bash
# The installation holds the three programs, their manual pages and the
# directories of a compiler installation, and nothing else: no libraries,
# headers or test programs.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

tree=$OVIX_E2E_TREE
lib_dir=$OVIX_E2E_LIB_REL/$OVIX_E2E_TARGET/$OVIX_E2E_VERSION
libexec_dir=$OVIX_E2E_LIBEXEC_REL/$OVIX_E2E_TARGET/$OVIX_E2E_VERSION
tool_dir=$OVIX_E2E_TARGET/bin

expected_files=()
for program in ovix-ar ovix-ranlib ovix-nm; do
  expected_files+=("bin/$program" "$OVIX_E2E_MAN_REL/$program.1")
done

# Every directory on the way to an expected file or directory may exist.
declare -A allowed=()
allow_with_parents() {
  local path=$1
  while [[ $path != . && $path != / && -n $path ]]; do
    allowed[$path]=1
    path=$(dirname "$path")
  done
}
for file in "${expected_files[@]}"; do allow_with_parents "$file"; done
for dir in "$lib_dir" "$libexec_dir" "$tool_dir"; do allow_with_parents "$dir"; done

e2e_step "files and directories under $tree"
while IFS= read -r -d '' path; do
  rel=${path#"$tree"/}
  [[ -n ${allowed[$rel]:-} ]] || e2e_fail "the installation holds $rel, which it should not"
done < <(find "$tree" -mindepth 1 -print0)

for file in "${expected_files[@]}"; do
  [[ -f $tree/$file && -s $tree/$file ]] || e2e_fail "the installation lacks $file"
done
for program in ovix-ar ovix-ranlib ovix-nm; do
  [[ -x $tree/bin/$program ]] || e2e_fail "bin/$program is not executable"
done
# The tool directory is found by climbing up from the versioned library
# directory, which therefore has to exist.
[[ -d $tree/$lib_dir ]] || e2e_fail "the installation lacks the directory $lib_dir"
find "$tree" -mindepth 1 | sed "s|^$tree/|  |" | sort

e2e_step "each program names itself and its tool"
for pair in ovix-ar:ar ovix-ranlib:ranlib ovix-nm:nm; do
  program=${pair%%:*}
  tool=${pair##*:}
  status=0
  message=$("$tree/bin/$program" -B 2>&1) || status=$?
  [[ $status -eq 1 ]] || e2e_fail "$program -B exited with $status, expected 1"
  [[ $message == "Usage: $program [-B prefix] $tool arguments ..." ]] ||
    e2e_fail "$program -B wrote: $message"
  echo "ok: $message"
done
