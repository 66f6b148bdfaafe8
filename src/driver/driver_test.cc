/*
 * Death tests that driver_main stops with the program's own usage text and status 1 when no
 * program name is present.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <string>

namespace ovix {
namespace {

TEST(DriverMainDeathTest, AnEmptyArgumentVectorIsAUsageError) {
  const driver_program *programs[] = {&driver_program_ar, &driver_program_ranlib,
                                      &driver_program_nm};
  for (const driver_program *program : programs) {
    // An anchored pattern with brackets and dots escaped, so the whole output must match the usage
    // exactly.
    std::string usage = std::string("^Usage: ") + program->wrapper_name + " \\[-B prefix\\] " +
                        program->tool_name + " arguments \\.\\.\\.\n$";
    char *empty[] = {nullptr};
    EXPECT_EXIT((void)driver_main(*program, 0, empty), testing::ExitedWithCode(1), usage);
    // A null vector ends the same way as one holding only the null.
    EXPECT_EXIT((void)driver_main(*program, 0, nullptr), testing::ExitedWithCode(1), usage);
  }
}

}  // namespace
}  // namespace ovix
