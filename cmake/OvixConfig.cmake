# The installation layout the programs are built for. Every directory ends in
# '/', and the tool-directory path climbs from <lib>/<target>/<version>/ back
# up to the installation root.
function(ovix_dir_with_slash out dir)
  if(IS_ABSOLUTE "${dir}")
    set(path "${dir}")
  else()
    set(path "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  string(REGEX REPLACE "/+$" "" path "${path}")
  set(${out} "${path}/" PARENT_SCOPE)
endfunction()

ovix_dir_with_slash(OVIX_CONFIG_BIN_DIR "${CMAKE_INSTALL_BINDIR}")
ovix_dir_with_slash(OVIX_CONFIG_LIB_DIR "${CMAKE_INSTALL_LIBDIR}/ovix")
ovix_dir_with_slash(OVIX_CONFIG_LIBEXEC_DIR "${CMAKE_INSTALL_LIBEXECDIR}/ovix")

# One "../" per component of lib dir + target + version below the root.
file(RELATIVE_PATH _ovix_lib_rel "${CMAKE_INSTALL_PREFIX}" "${OVIX_CONFIG_LIB_DIR}")
string(REGEX REPLACE "/+$" "" _ovix_lib_rel "${_ovix_lib_rel}")
string(REPLACE "/" ";" _ovix_parts "${_ovix_lib_rel}")
list(LENGTH _ovix_parts _ovix_depth)
math(EXPR _ovix_depth "${_ovix_depth} + 2")
set(OVIX_CONFIG_TOOLDIR_UP "")
foreach(_i RANGE 1 ${_ovix_depth})
  string(APPEND OVIX_CONFIG_TOOLDIR_UP "../")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/ovix_config.h.in
               ${CMAKE_BINARY_DIR}/generated/ovix_config.h @ONLY)

add_library(ovix_config INTERFACE)
target_include_directories(ovix_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
