// Path text helpers. Pure string operations: nothing touches the file
// system.
#ifndef BASE_PATH_H_
#define BASE_PATH_H_

#include <string>

namespace base {
namespace path {

// Replaces every "//" by "/" in one left-to-right pass (so "///" becomes
// "//"), then drops one trailing '/' unless that would leave nothing
// ("a//b/" -> "a/b", "/" -> "/").
std::string normalizePath(const std::string& path);

}  // namespace path
}  // namespace base

#endif  // BASE_PATH_H_
