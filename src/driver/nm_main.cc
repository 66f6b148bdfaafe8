// ovix-nm: runs nm with the compiler's link-time plug-in.
#include "driver/driver.h"
#include "driver/driver_program.h"

int main(int argc, char **argv) {
  return ovix::driver_main(ovix::driver_program_nm, argc, argv);
}
