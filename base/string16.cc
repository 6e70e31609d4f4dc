/*
 * Streams a string16 as UTF-8 by converting it with UTF16ToUTF8 first.
 */
#include "base/string16.h"

#include <ostream>

#include "base/utf_string_conversions.h"

namespace base {

std::ostream& operator<<(std::ostream& out, const string16& str) {
  return out << UTF16ToUTF8(str);
}

}  // namespace base
