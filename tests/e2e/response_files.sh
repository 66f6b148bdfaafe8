#!/usr/bin/env bash
# Archives made and read through the wrappers from response files whose names
# hold blanks, both quotes, backslashes, dollar signs, bytes from 0x80 and a
# newline. The wrapper hands them on through its temporary response file, so
# the real tool reading that file member for member is the check that the
# file is written in the tool's own format.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_host_tools
command -v cc >/dev/null || e2e_skip "no C compiler (cc) to make object files"

root=$e2e_work/cross
e2e_make_tree "$root" "$OVIX_E2E_PLUGIN"
plugin=$(e2e_tool_dir "$root")/libquelm.so
bin=$root/bin
mkdir "$e2e_work/tmp"
export TMPDIR=$e2e_work/tmp
cd "$e2e_work"
# Names are bytes, whatever the locale.
export LC_ALL=C

# ar keeps names of up to 15 bytes in the member header and longer ones in a
# table whose entries end at a newline, so only a short name holds a newline;
# it also reads a backslash in a long name as a directory separator.
names=(
  "sp ace.o"
  $'t\tab.o'
  'dq"x.o'
  "sq'x.o"
  'back\sl.o'
  'dol$ar.o'
  $'hi\xe9\xff.o'
  $'new\nline.o'
  $'ws\v\f\r.o'
  "long name with \"both\" 'quotes' and \$HOME.o"
  $'\xc3\xa9t\xc3\xa9 \t long $x.o'
)
archive="arch ive's \"x\".a"

# Writes each argument on its own line, the way the wrapper writes its
# temporary file: a backslash before blanks, quotes and backslashes, a
# newline between single quotes.
write_quoted() {
  local arg i c
  for arg in "$@"; do
    for ((i = 0; i < ${#arg}; i++)); do
      c=${arg:i:1}
      case $c in
        $'\n') printf "'\n'" ;;
        ' ' | $'\t' | $'\v' | $'\f' | $'\r' | '"' | "'" | '\') printf '\\%s' "$c" ;;
        *) printf '%s' "$c" ;;
      esac
    done
    printf '\n'
  done
}

expect_no_temporary_file() {
  [[ -z $(ls -A "$TMPDIR") ]] || e2e_fail "$1 left a file in the temporary directory"
}

e2e_step "object files with ${#names[@]} awkward names"
i=0
for name in "${names[@]}"; do
  i=$((i + 1))
  printf 'int member_%d(void) { return %d; }\n' "$i" "$i" >member.c
  cc -c member.c -o "$name"
done
printf '%s\n' "${names[@]}" >expected-members

e2e_step "ovix-ar rc from a response file"
# The first line is written by hand in the other quoting styles.
{
  printf '%s\n' "rc 'arch ive'\\''s \"x\".a'"
  write_quoted "${names[@]:0:5}"
  printf '"%s"\n' 'dol\$ar.o'
  write_quoted "${names[@]:6}"
} >create.rsp
e2e_record_reset
"$bin/ovix-ar" @create.rsp
e2e_expect_loaded "$plugin" "ovix-ar @create.rsp"
expect_no_temporary_file "ovix-ar @create.rsp"
[[ -f $archive ]] || e2e_fail "no archive named $archive was made"

e2e_step "ovix-ar t lists the members, also from a response file"
"$bin/ovix-ar" t "$archive" >listed
cmp listed expected-members || e2e_fail "ovix-ar t lists other members than were given"
write_quoted t "$archive" >list.rsp
"$bin/ovix-ar" @list.rsp >listed-from-file
cmp listed-from-file expected-members || e2e_fail "ovix-ar @list.rsp lists other members"
expect_no_temporary_file "ovix-ar @list.rsp"
echo "ok: ${#names[@]} members listed as given"

e2e_step "ovix-ar x extracts every member from a response file, byte for byte"
mkdir out
write_quoted x "../$archive" "${names[@]}" >out/extract.rsp
(cd out && "$bin/ovix-ar" @extract.rsp && rm extract.rsp)
for name in "${names[@]}"; do
  cmp "$name" "out/$name" || e2e_fail "member $(printf %q "$name") differs after extraction"
done
[[ $(find out -mindepth 1 -printf . | wc -c) -eq ${#names[@]} ]] || e2e_fail "ovix-ar x extracted other files"
echo "ok: ${#names[@]} members extracted unchanged"

e2e_step "ovix-nm from a response file lists what nm lists for the same arguments"
write_quoted "${names[@]}" >nm.rsp
"$bin/ovix-nm" @nm.rsp >nm-wrapped
e2e_expect_loaded "$plugin" "ovix-nm @nm.rsp"
nm "${names[@]}" >nm-direct
cmp nm-wrapped nm-direct || e2e_fail "ovix-nm @nm.rsp differs from nm on the same names"
[[ $(grep -c ' T member_' nm-wrapped) -eq ${#names[@]} ]] || e2e_fail "ovix-nm misses symbols"

e2e_step "ovix-ranlib from a response file"
write_quoted "$archive" >ranlib.rsp
"$bin/ovix-ranlib" @ranlib.rsp
e2e_expect_loaded "$plugin" "ovix-ranlib @ranlib.rsp"
"$bin/ovix-nm" -s "$archive" >index
for ((i = 1; i <= ${#names[@]}; i++)); do
  grep -q "^member_$i in " index || e2e_fail "the archive index lacks member_$i"
done
expect_no_temporary_file "the wrappers"
echo "ok: the index names all ${#names[@]} symbols"
