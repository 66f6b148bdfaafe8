#!/usr/bin/env bash
# A real CMake project (lto_project/) configured with CMAKE_AR, CMAKE_RANLIB
# and CMAKE_NM set to the installed wrappers and built with -flto: its static
# library of bitcode objects is made, indexed and listed through them, and
# the program linked against it runs.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_host_tools
e2e_need_lto_tools

root=$e2e_work/cross
e2e_make_tree "$root" "$e2e_gold_plugin"
bin=$root/bin

# Ninja can be told to hand the archiver its objects in a response file, as
# it does on its own for long lists; make cannot.
generator="Unix Makefiles"
generator_options=()
if command -v ninja >/dev/null; then
  generator=Ninja
  generator_options=(-DCMAKE_NINJA_FORCE_RESPONSE_FILE=ON)
fi

build=$e2e_work/build
e2e_step "configure lto_project ($generator)"
cmake -S "$OVIX_E2E_SOURCE_DIR/lto_project" -B "$build" -G "$generator" --no-warn-unused-cli \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang \
  -DCMAKE_C_FLAGS=-flto \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold \
  -DCMAKE_AR="$bin/ovix-ar" \
  -DCMAKE_RANLIB="$bin/ovix-ranlib" \
  -DCMAKE_NM="$bin/ovix-nm" \
  "${generator_options[@]}"
for variable in AR RANLIB NM; do
  program=ovix-${variable,,}
  grep -qx "CMAKE_$variable:FILEPATH=$bin/$program" "$build/CMakeCache.txt" ||
    e2e_fail "CMAKE_$variable is not $bin/$program"
done

e2e_step "build"
cmake --build "$build" --verbose >"$e2e_work/build.log" 2>&1 || {
  cat "$e2e_work/build.log"
  e2e_fail "the project does not build"
}
grep -F "$bin/ovix-ar" "$e2e_work/build.log" | head -1
grep -F "$bin/ovix-ranlib" "$e2e_work/build.log" | head -1
grep -qF "$bin/ovix-ar" "$e2e_work/build.log" || e2e_fail "the build did not run ovix-ar"
grep -qF "$bin/ovix-ranlib" "$e2e_work/build.log" || e2e_fail "the build did not run ovix-ranlib"
if [[ $generator == Ninja ]]; then
  grep -qE "ovix-ar qc libshapes.a +@" "$e2e_work/build.log" ||
    e2e_fail "ninja did not give ovix-ar a response file"
fi

e2e_step "the library holds bitcode objects, and ovix-nm lists their symbols"
library=$build/libshapes.a
members=$("$bin/ovix-ar" t "$library" | sort | tr '\n' ' ')
[[ $members == "rectangle.c.o square.c.o " ]] || e2e_fail "libshapes.a holds: $members"
(cd "$e2e_work" && "$bin/ovix-ar" x "$library" rectangle.c.o)
[[ $(head -c 4 "$e2e_work/rectangle.c.o" | od -An -tx1 | tr -d ' ') == 4243c0de ]] ||
  e2e_fail "rectangle.c.o is not a bitcode object"
cat "$build/shapes.symbols"
for symbol in rectangle_area rectangle_perimeter square_area; do
  grep -q " T $symbol\$" "$build/shapes.symbols" || e2e_fail "the symbol list lacks $symbol"
done
"$bin/ovix-nm" -s "$library" | grep -q '^square_area in square.c.o$' ||
  e2e_fail "the library's index lacks square_area"

e2e_step "the program runs"
"$build/shapes_demo" | tee "$e2e_work/output"
[[ $(cat "$e2e_work/output") == $'rectangle 3x4: area 12, perimeter 14\nsquare 5: area 25' ]] ||
  e2e_fail "the program printed the wrong text"
