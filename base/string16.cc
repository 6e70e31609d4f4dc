#include "base/string16.h"

#include <ostream>

#include "base/utf_string_conversions.h"

std::ostream& operator<<(std::ostream& out, const string16& str) {
  return out << base::UTF16ToUTF8(str);
}
