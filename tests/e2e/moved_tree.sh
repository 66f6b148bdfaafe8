#!/usr/bin/env bash
# The installed tree moved as a whole to a path whose names hold spaces keeps
# working: started by its path, by a relative path, through symbolic links in
# another directory, by bare name along PATH, and from a copy of the program
# told where the tree is by OVIX_EXEC_PREFIX. Every run loads the plug-in of
# the moved tree.
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_host_tools
command -v cc >/dev/null || e2e_skip "no C compiler (cc) to make an object file"

e2e_make_tree "$e2e_work/cross" "$OVIX_E2E_PLUGIN"
mkdir "$e2e_work/new place"
moved="$e2e_work/new place/opt cross"
mv "$e2e_work/cross" "$moved"
plugin=$(e2e_tool_dir "$moved")/libquelm.so

mkdir "$e2e_work/objects"
cd "$e2e_work/objects"
echo 'int e2e_moved(void) { return 1; }' >moved.c
cc -c moved.c -o moved.o

# Runs ovix-nm on moved.o as "$@" and checks the listing and the plug-in.
expect_works() {
  local what=$1
  shift
  "$@" moved.o | grep -q ' T e2e_moved$' || e2e_fail "$what: no listing of e2e_moved"
  e2e_expect_loaded "$plugin" "$what"
}

e2e_step "started by its path"
expect_works "ovix-nm by absolute path" "$moved/bin/ovix-nm"
(cd "$e2e_work/new place" && "opt cross/bin/ovix-ar" rcs ../objects/libmoved.a ../objects/moved.o)
e2e_expect_loaded "$plugin" "ovix-ar by relative path"

e2e_step "through symbolic links in another directory"
mkdir "$e2e_work/links"
ln -s "$moved/bin/ovix-nm" "$e2e_work/links/ovix-nm"
ln -s "../new place/opt cross/bin/ovix-ranlib" "$e2e_work/links/$OVIX_E2E_TARGET-ranlib"
ln -s "$e2e_work/links/ovix-nm" "$e2e_work/links/nm-link-to-link"
expect_works "ovix-nm through an absolute link" "$e2e_work/links/ovix-nm"
expect_works "ovix-nm through a link to a link" "$e2e_work/links/nm-link-to-link"
"$e2e_work/links/$OVIX_E2E_TARGET-ranlib" libmoved.a
e2e_expect_loaded "$plugin" "ovix-ranlib through a relative link named $OVIX_E2E_TARGET-ranlib"

e2e_step "by bare name along PATH"
PATH="$moved/bin:$PATH" expect_works "ovix-nm along PATH" ovix-nm
PATH="/nonexistent::$e2e_work/links:$PATH" expect_works "ovix-nm along PATH to a link" ovix-nm
PATH="$moved/bin:$PATH" ovix-ar rcs libmoved.a moved.o
e2e_expect_loaded "$plugin" "ovix-ar along PATH"

e2e_step "a copy elsewhere, told where the tree is"
mkdir "$e2e_work/elsewhere"
cp "$moved/bin/ovix-nm" "$e2e_work/elsewhere/ovix-nm"
status=0
message=$("$e2e_work/elsewhere/ovix-nm" moved.o 2>&1) || status=$?
[[ $status -eq 1 && $message == "$e2e_work/elsewhere/ovix-nm: Cannot find plugin 'libquelm.so'" ]] ||
  e2e_fail "a copy outside the tree found a plug-in: $message (status $status)"
echo "ok: a copy outside the tree says: $message"
OVIX_EXEC_PREFIX="$moved/bin/" expect_works "OVIX_EXEC_PREFIX" "$e2e_work/elsewhere/ovix-nm"
