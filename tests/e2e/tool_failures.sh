#!/usr/bin/env bash
# The tool's own failures come back through the wrapper unchanged: for a
# missing archive member or input file and for a corrupt archive, the wrapper
# shows the tool's message and leaves with the tool's status, exactly as the
# tool run directly with the same command line.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_host_tools
command -v cc >/dev/null || e2e_skip "no C compiler (cc) to make an object file"

root=$e2e_work/cross
e2e_make_tree "$root" "$OVIX_E2E_PLUGIN"
plugin=$(e2e_tool_dir "$root")/libquelm.so
bin=$root/bin
cd "$e2e_work"

echo 'int present(void) { return 0; }' >present.c
cc -c present.c -o present.o
ar rc good.a present.o
echo 'this is not an archive' >corrupt.a
printf '!<arch>\nshort header\n' >truncated.a
printf 't corrupt.a\n' >corrupt.rsp

# The tools name themselves by the path they were started under; the rest of
# each line must match.
normalise() {
  sed -E 's#^([^ :]*/)?(ar|nm|ranlib): #TOOL: #' "$1"
}

# compare "WRAPPER-COMMAND" "TOOL-COMMAND": runs the installed wrapper and the
# host's tool (with the plug-in and the arguments as the wrapper passes them)
# and compares their outcomes. Words are separated by blanks.
compare() {
  local wrapped direct wrapped_status=0 direct_status=0
  read -r -a wrapped <<<"$1"
  read -r -a direct <<<"$2"
  "$bin/${wrapped[0]}" "${wrapped[@]:1}" >wrapped.out 2>wrapped.err || wrapped_status=$?
  "${direct[0]}" --plugin "$plugin" "${direct[@]:1}" >direct.out 2>direct.err ||
    direct_status=$?
  [[ -s direct.err ]] || e2e_fail "$2 wrote no message: not a failure case"
  [[ $wrapped_status -eq $direct_status ]] ||
    e2e_fail "$1: status $wrapped_status, $2 gave $direct_status"
  cmp -s wrapped.out direct.out || e2e_fail "$1: other output than $2"
  [[ $(normalise wrapped.err) == "$(normalise direct.err)" ]] ||
    e2e_fail "$1: wrote '$(cat wrapped.err)', $2 wrote '$(cat direct.err)'"
  echo "ok: $1 -> status $wrapped_status: $(cat wrapped.err)"
}

e2e_step "missing members and input files"
compare "ovix-ar rc new.a missing.o" "ar -rc new.a missing.o"
compare "ovix-ar t good.a nosuch.o" "ar -t good.a nosuch.o"
compare "ovix-ar x good.a nosuch.o" "ar -x good.a nosuch.o"
compare "ovix-nm missing.o" "nm missing.o"
compare "ovix-ranlib missing.a" "ranlib missing.a"

e2e_step "corrupt archives"
for archive in corrupt.a truncated.a; do
  compare "ovix-ar t $archive" "ar -t $archive"
  compare "ovix-nm $archive" "nm $archive"
  compare "ovix-ranlib $archive" "ranlib $archive"
done

e2e_step "a corrupt archive named in a response file"
compare "ovix-ar @corrupt.rsp" "ar -t corrupt.a"
