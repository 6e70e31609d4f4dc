// Thread-safe text of an errno value.
#ifndef BASE_SAFE_STRERROR_H_
#define BASE_SAFE_STRERROR_H_

#include <stddef.h>

#include <string>

// Writes the text for |err| into |buf| as a terminated string of at most
// |len| - 1 bytes. Does nothing when |buf| is null or |len| is 0. errno is
// left as it was.
void safe_strerror_r(int err, char* buf, size_t len);

// The text for |err| (at most 255 bytes).
std::string safe_strerror(int err);

#endif  // BASE_SAFE_STRERROR_H_
