#!/usr/bin/env bash
# Link-time-optimisation objects from clang, with LLVM's gold plug-in as the
# installation's libquelm.so: ovix-ar archives them from a response file,
# ovix-ranlib indexes the archive, ovix-nm lists their symbols, and a program
# links against the archive and runs. The symbols come through the wrapper's
# plug-in: with a plug-in that reads nothing, nm cannot read the objects.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_host_tools
e2e_need_lto_tools

root=$e2e_work/cross
e2e_make_tree "$root" "$e2e_gold_plugin"
tool_dir=$(e2e_tool_dir "$root")
bin=$root/bin
cd "$e2e_work"

cat >greet.c <<'C'
#include <stdio.h>
int greet_count;
void greet(const char *who) { printf("hello, %s\n", who); ++greet_count; }
C
cat >sum.c <<'C'
int sum(int a, int b) { return a + b; }
C
cat >main.c <<'C'
#include <stdio.h>
void greet(const char *who);
int sum(int a, int b);
extern int greet_count;
int main(void) {
  greet("archive");
  printf("sum %d, greetings %d\n", sum(2, 3), greet_count);
  return 0;
}
C
clang -flto -O2 -c greet.c sum.c main.c
[[ $(head -c 4 greet.o | od -An -tx1 | tr -d ' ') == 4243c0de ]] ||
  e2e_fail "clang -flto did not make a bitcode object"

e2e_step "ovix-ar archives the objects from a response file, without an index"
printf 'rcS libdemo.a\ngreet.o sum.o\n' >objects.rsp
"$bin/ovix-ar" @objects.rsp
[[ $("$bin/ovix-ar" t libdemo.a | tr '\n' ' ') == "greet.o sum.o " ]] ||
  e2e_fail "libdemo.a does not hold greet.o and sum.o"
! "$bin/ovix-nm" -s libdemo.a | grep -q '^Archive index' || e2e_fail "libdemo.a has an index already"

e2e_step "ovix-nm lists the symbols of the objects in the archive"
"$bin/ovix-nm" libdemo.a | tee symbols
for symbol in greet greet_count sum; do
  grep -q " [TDB] $symbol\$" symbols || e2e_fail "ovix-nm does not list $symbol as defined"
done
grep -q ' U printf$' symbols || e2e_fail "ovix-nm does not list printf as undefined"

e2e_step "without an index the link fails"
if clang -flto -fuse-ld=gold -o demo main.o libdemo.a 2>link-errors; then
  e2e_fail "a program linked against an archive without an index"
fi
grep -q 'ranlib' link-errors || e2e_fail "the linker did not ask for an index: $(cat link-errors)"

e2e_step "ovix-ranlib indexes the archive"
"$bin/ovix-ranlib" libdemo.a
"$bin/ovix-nm" -s libdemo.a | sed -n '/^Archive index/,/^$/p' | tee index
grep -q '^greet in greet.o$' index || e2e_fail "the index lacks greet"
grep -q '^sum in sum.o$' index || e2e_fail "the index lacks sum"

e2e_step "a program links against the archive and runs"
clang -flto -fuse-ld=gold -o demo main.o libdemo.a
./demo | tee output
[[ $(cat output) == $'hello, archive\nsum 5, greetings 1' ]] || e2e_fail "the program printed the wrong text"

e2e_step "a plug-in that reads nothing leaves nm unable to read the objects"
cp "$OVIX_E2E_PLUGIN" "$tool_dir/libquelm.so"
status=0
"$bin/ovix-nm" greet.o >/dev/null 2>nm-errors || status=$?
[[ $status -ne 0 ]] || e2e_fail "nm read a bitcode object without LLVM's plug-in"
grep -q 'file format not recognized' nm-errors || e2e_fail "unexpected nm message: $(cat nm-errors)"
echo "ok: ovix-nm with the recording plug-in: $(cat nm-errors)"
