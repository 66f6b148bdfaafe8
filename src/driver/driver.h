// The whole run of one program: start-up, response files, the tool's command
// line, the run and the exit code.
#pragma once

#include "driver/driver_program.h"

namespace ovix {

// The body of main() for `program`. Returns the exit code; the ends that the
// programs define (usage error, missing plug-in or tool, temporary response
// file failures) exit with status 1 from inside. `argv` is edited in place.
[[nodiscard]] int driver_main(const driver_program &program, int argc, char **argv);

}  // namespace ovix
