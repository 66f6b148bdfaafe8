#!/usr/bin/env bash
# Each real tool run through a wrapper loads exactly the plug-in that the
# wrapper found: the one in the tool directory, else the one in the internal-
# program directory, and a -B directory before both; also when the arguments
# travel through a response file, and when the tool is found along PATH.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_host_tools
command -v cc >/dev/null || e2e_skip "no C compiler (cc) to make an object file"

root=$e2e_work/cross
e2e_make_tree "$root" "$OVIX_E2E_PLUGIN"
tool_dir=$(e2e_tool_dir "$root")
libexec_dir=$(e2e_libexec_dir "$root")
mkdir -p "$libexec_dir"
cp "$OVIX_E2E_PLUGIN" "$libexec_dir/libquelm.so"
bin=$root/bin

cd "$e2e_work"
echo 'int e2e_answer(void) { return 42; }' >answer.c
cc -c answer.c -o answer.o

e2e_step "plug-in in the tool directory"
e2e_record_reset
"$bin/ovix-ar" rcs libanswer.a answer.o
e2e_expect_loaded "$tool_dir/libquelm.so" "ovix-ar rcs"
"$bin/ovix-ranlib" libanswer.a
e2e_expect_loaded "$tool_dir/libquelm.so" "ovix-ranlib"
"$bin/ovix-nm" answer.o | grep -q ' T e2e_answer$' || e2e_fail "ovix-nm does not list e2e_answer"
e2e_expect_loaded "$tool_dir/libquelm.so" "ovix-nm"

e2e_step "the same through response files"
printf 'rcs libfromfile.a\nanswer.o\n' >ar.rsp
"$bin/ovix-ar" @ar.rsp
e2e_expect_loaded "$tool_dir/libquelm.so" "ovix-ar @ar.rsp"
[[ $("$bin/ovix-ar" t libfromfile.a) == answer.o ]] || e2e_fail "libfromfile.a does not hold answer.o"
printf 'libfromfile.a\n' >ranlib.rsp
"$bin/ovix-ranlib" @ranlib.rsp
e2e_expect_loaded "$tool_dir/libquelm.so" "ovix-ranlib @ranlib.rsp"
printf -- '-g answer.o\n' >nm.rsp
"$bin/ovix-nm" @nm.rsp | grep -q ' T e2e_answer$' || e2e_fail "ovix-nm @nm.rsp does not list e2e_answer"
e2e_expect_loaded "$tool_dir/libquelm.so" "ovix-nm @nm.rsp"

e2e_step "plug-in in the internal-program directory only"
rm "$tool_dir/libquelm.so"
for program in ovix-ar ovix-ranlib ovix-nm; do
  case $program in
    ovix-ar) args=(rcs libanswer.a answer.o) ;;
    ovix-ranlib) args=(libanswer.a) ;;
    ovix-nm) args=(answer.o) ;;
  esac
  "$bin/$program" "${args[@]}" >/dev/null
  e2e_expect_loaded "$libexec_dir/libquelm.so" "$program"
done

e2e_step "a -B directory comes first"
mkdir prefix
cp "$OVIX_E2E_PLUGIN" prefix/libquelm.so
"$bin/ovix-nm" -B "$e2e_work/prefix" answer.o >/dev/null
e2e_expect_loaded prefix/libquelm.so "ovix-nm -B dir"
"$bin/ovix-ar" -B"$e2e_work/prefix/" rcs libanswer.a answer.o
e2e_expect_loaded prefix/libquelm.so "ovix-ar -Bdir/"

e2e_step "the tool found along PATH under its target-prefixed name"
rm "$tool_dir"/{ar,ranlib,nm}
mkdir path
for tool in ar ranlib nm; do
  ln -s "$(command -v "$tool")" "path/$OVIX_E2E_TARGET-$tool"
done
PATH=$e2e_work/path:$PATH "$bin/ovix-ar" rcs libpath.a answer.o
e2e_expect_loaded "$libexec_dir/libquelm.so" "ovix-ar with $OVIX_E2E_TARGET-ar along PATH"
PATH=$e2e_work/path:$PATH "$bin/ovix-ranlib" libpath.a
e2e_expect_loaded "$libexec_dir/libquelm.so" "ovix-ranlib with $OVIX_E2E_TARGET-ranlib along PATH"
PATH=$e2e_work/path:$PATH "$bin/ovix-nm" libpath.a | grep -q ' T e2e_answer$' ||
  e2e_fail "ovix-nm does not list e2e_answer in libpath.a"
e2e_expect_loaded "$libexec_dir/libquelm.so" "ovix-nm with $OVIX_E2E_TARGET-nm along PATH"
