// The one exit path of the support code for fatal errors.
#pragma once

namespace ovix {

// Ends the process with `status` through exit(), so standard streams are
// flushed. Registers and runs no clean-up of its own.
[[noreturn]] void fatal_exit(int status);

}  // namespace ovix
