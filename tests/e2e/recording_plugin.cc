// A stand-in for the compiler's plug-in, for the end-to-end tests. The
// object-file tools load a plug-in given with --plugin and call its onload();
// this one writes the path it was loaded from to the file named by
// OVIX_E2E_PLUGIN_RECORD, registers nothing and so claims no file: the tool
// goes on exactly as it would without a plug-in.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace ovix {
namespace {

// An object of this module, so that dladdr names the file it came from.
const char plugin_anchor = 0;

void plugin_record_load() {
  const char *record = std::getenv("OVIX_E2E_PLUGIN_RECORD");
  if (record == nullptr || *record == '\0') return;
  Dl_info info{};
  if (dladdr(&plugin_anchor, &info) == 0 || info.dli_fname == nullptr) return;
  std::FILE *stream = std::fopen(record, "a");
  if (stream == nullptr) return;
  std::fprintf(stream, "%s\n", info.dli_fname);
  std::fclose(stream);
}

}  // namespace
}  // namespace ovix

// Entry point of the tools' plug-in interface. Returns 0, the interface's
// success value, whatever the transfer vector holds.
extern "C" __attribute__((visibility("default"))) int onload(void * /*transfer_vector*/) {
  ovix::plugin_record_load();
  return 0;
}
