#include "base/library_version.h"

// The build passes the project's version, the one that names the shared
// object; a compile outside it has none to give.
#ifndef SSTABLE_LIBRARY_VERSION
#error "SSTABLE_LIBRARY_VERSION must be defined by the build"
#endif

namespace base {

const char* LibraryVersion() { return SSTABLE_LIBRARY_VERSION; }

bool LibraryIsDebugBuild() {
#ifdef NDEBUG
  return false;
#else
  return true;
#endif
}

}  // namespace base
