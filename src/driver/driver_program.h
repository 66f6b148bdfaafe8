// The build-time values that tell the three programs apart. Everything else
// about ovix-ar, ovix-ranlib and ovix-nm is the same code.
#pragma once

namespace ovix {

struct driver_program {
  const char *wrapper_name;     // the program's own installed name
  const char *tool_name;        // bare name of the wrapped tool
  bool dash_first_argument;     // whether a first argument gets a leading '-'
  const char *usage;            // written unchanged on a usage error
  const char *run_name_prefix;  // put in front of the tool path to name the run
};

inline constexpr driver_program driver_program_ar{
    "ovix-ar", "ar", true, "Usage: ovix-ar [-B prefix] ar arguments ...\n", "ovix-"};

inline constexpr driver_program driver_program_ranlib{
    "ovix-ranlib", "ranlib", false, "Usage: ovix-ranlib [-B prefix] ranlib arguments ...\n",
    "ovix-"};

inline constexpr driver_program driver_program_nm{
    "ovix-nm", "nm", false, "Usage: ovix-nm [-B prefix] nm arguments ...\n", "ovix-"};

}  // namespace ovix
