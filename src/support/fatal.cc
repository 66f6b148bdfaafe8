/*
 * Ends the process through std::exit with the caller's status.
 */
#include "support/fatal.h"

#include <cstdlib>

namespace ovix {

void fatal_exit(int status) { std::exit(status); }

}  // namespace ovix
