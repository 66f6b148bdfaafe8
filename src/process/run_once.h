// Runs one program to its end in a single call.
#pragma once

#include "process/pipeline.h"

namespace ovix {

// Starts `executable` (with PEX_SEARCH looked up along PATH) with `argv`
// through a one-stage pipeline made and released here, waits for it and
// stores its raw wait status word in `*status`. `flags`, `outname` and
// `errname` are as for pex_run_stage; `program_name` is handed to pex_create.
// The strings need to live only for the call.
//
// Returns null once the child has started and ended, whatever its exit code
// or signal; `*err` is then 0. Otherwise returns a static message, with the
// system error number or 0 in `*err`, and leaves `*status` unwritten: the
// stage run's message, or "pex_get_status failed" (error value 0) when the
// wait failed.
[[nodiscard]] const char *pex_run_once(int flags, const char *executable, char *const *argv,
                                       const char *program_name, const char *outname,
                                       const char *errname, int *status, int *err);

}  // namespace ovix
