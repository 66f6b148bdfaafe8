#!/usr/bin/env bash
# The main job, start to end: builds the release, installs it into stage/ laid
# out as a compiler installation, gives that installation the host's ar,
# ranlib and nm as the target's tools and LLVM's gold plug-in as libquelm.so,
# then builds a small program from link-time-optimisation objects through the
# installed ovix-ar, ovix-ranlib and ovix-nm only.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

step() { printf '\n=== %s\n' "$*"; }
show() {
  printf '$'
  printf ' %q' "$@"
  printf '\n'
  "$@"
}

step "Dependencies"
bash scripts/install-deps.sh
echo "all present"

step "Build the three programs (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target ovix-ar ovix-ranlib ovix-nm

step "Install into stage/"
target=$(sed -n 's/^OVIX_TARGET:STRING=//p' build/release/CMakeCache.txt)
rm -rf stage
cmake --install build/release --prefix "$repo/stage" >/dev/null
stage=$repo/stage
(cd stage && find . -mindepth 1 | sort | sed 's|^\./|  stage/|')

step "Give the installation its tools and its plug-in"
gold_plugin=$(dirname "$(realpath "$(command -v clang)")")/../lib/LLVMgold.so
[[ -r $gold_plugin ]] || {
  echo "clang has no LLVMgold.so beside it ($gold_plugin): install llvm-14-linker-tools" >&2
  exit 1
}
gold_plugin=$(realpath "$gold_plugin")
tool_dir=$stage/$target/bin
mkdir -p "$tool_dir"
for tool in ar ranlib nm; do
  ln -sfn "$(command -v "$tool")" "$tool_dir/$tool"
done
ln -sfn "$gold_plugin" "$tool_dir/libquelm.so"
for file in "$tool_dir"/*; do
  echo "  stage/$target/bin/${file##*/} -> $(readlink "$file")"
done

demo=$repo/build/demo
rm -rf "$demo"
mkdir -p "$demo"
cd "$demo"

step "Compile three library files and a program to LTO objects (clang -flto)"
cat >greet.c <<'C'
#include <stdio.h>
int greet_count;
void greet(const char *who) { printf("hello, %s\n", who); ++greet_count; }
C
cat >sum.c <<'C'
int sum(const int *values, int count) {
  int total = 0;
  for (int i = 0; i < count; ++i) total += values[i];
  return total;
}
C
cat >'text tools.c' <<'C'
#include <ctype.h>
void shout(char *text) { for (; *text; ++text) *text = (char)toupper((unsigned char)*text); }
C
cat >main.c <<'C'
#include <stdio.h>
void greet(const char *who);
int sum(const int *values, int count);
void shout(char *text);
extern int greet_count;
int main(void) {
  char name[] = "lto archive";
  int values[] = {1, 2, 3, 4};
  shout(name);
  greet(name);
  printf("sum of 1..4 = %d, greetings: %d\n", sum(values, 4), greet_count);
  return 0;
}
C
show clang -flto -O2 -c greet.c sum.c 'text tools.c' main.c
for object in greet.o sum.o 'text tools.o' main.o; do
  printf '  %-14s starts with%s: LLVM bitcode\n' "$object" "$(od -An -tx1 -N4 "$object")"
done

step "Archive them with ovix-ar, from a response file (S: no index yet)"
printf '%s\n' 'rcS libdemo.a' 'greet.o sum.o' 'text\ tools.o' >objects.rsp
echo "objects.rsp:"
sed 's/^/  | /' objects.rsp
show "$stage/bin/ovix-ar" @objects.rsp
show "$stage/bin/ovix-ar" tv libdemo.a

step "Index the archive with ovix-ranlib"
show "$stage/bin/ovix-ranlib" libdemo.a

step "List the symbols with ovix-nm"
show "$stage/bin/ovix-nm" -s libdemo.a

step "Link a program against the archive and run it"
show clang -flto -O2 -fuse-ld=gold -o demo main.o libdemo.a
show ./demo

step "Done"
echo "The installed ovix-ar, ovix-ranlib and ovix-nm ran the host's tools with"
echo "stage/$target/bin/libquelm.so, LLVM's gold plug-in, on bitcode objects."
echo "Manual pages: man -l stage/share/man/man1/ovix-ar.1 (also ovix-ranlib.1, ovix-nm.1)"
