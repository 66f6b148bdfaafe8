#include "process/run_once.h"

namespace ovix {

const char *pex_run_once(int flags, const char *executable, char *const *argv,
                         const char *program_name, const char *outname, const char *errname,
                         int *status, int *err) {
  pex_pipeline *pipeline = pex_create(0, program_name, nullptr);
  const char *errmsg = pex_run_stage(pipeline, flags, executable, argv, outname, errname, err);
  // Collected before release, so the child is waited for and never sent SIGTERM.
  if (errmsg == nullptr && pex_get_status(pipeline, 1, status) == 0) {
    *err = 0;
    errmsg = "pex_get_status failed";
  }
  pex_release(pipeline);
  return errmsg;
}

}  // namespace ovix
