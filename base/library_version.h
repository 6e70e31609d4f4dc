// The version of this library, as its build names it: the shared object is
// libsstable.so.VERSION (its SONAME libsstable.so.MAJOR) and its pkg-config
// file says "Version: VERSION".
#ifndef BASE_LIBRARY_VERSION_H_
#define BASE_LIBRARY_VERSION_H_

namespace base {

// "MAJOR.MINOR.PATCH", a static string. Thread-safe.
const char* LibraryVersion();

// Whether the library itself was compiled with assertions (NDEBUG not
// defined), which a program's own build type does not tell.
bool LibraryIsDebugBuild();

}  // namespace base

#endif  // BASE_LIBRARY_VERSION_H_
