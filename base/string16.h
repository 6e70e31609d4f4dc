// 16-bit strings: sequences of unsigned 16-bit code units (UTF-16 text).
// wchar_t is 32 bits on this platform, so string16 needs character traits of
// its own.
#ifndef BASE_STRING16_H_
#define BASE_STRING16_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <iosfwd>
#include <string>

typedef uint16_t char16;

namespace base {

// Character traits for char16, modelled on std::char_traits.
struct string16_char_traits {
  typedef char16 char_type;
  typedef int int_type;
  typedef std::streamoff off_type;
  typedef mbstate_t state_type;
  typedef std::fpos<state_type> pos_type;

  static void assign(char_type& c1, const char_type& c2) { c1 = c2; }
  static bool eq(const char_type& c1, const char_type& c2) { return c1 == c2; }
  static bool lt(const char_type& c1, const char_type& c2) { return c1 < c2; }

  static int compare(const char_type* s1, const char_type* s2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (s1[i] != s2[i]) return s1[i] < s2[i] ? -1 : 1;
    }
    return 0;
  }
  static size_t length(const char_type* s) {
    size_t i = 0;
    while (s[i] != 0) ++i;
    return i;
  }
  static const char_type* find(const char_type* s, size_t n, const char_type& a) {
    for (size_t i = 0; i < n; ++i) {
      if (s[i] == a) return s + i;
    }
    return NULL;
  }
  static char_type* move(char_type* s1, const char_type* s2, size_t n) {
    if (n > 0) memmove(s1, s2, n * sizeof(char_type));
    return s1;
  }
  static char_type* copy(char_type* s1, const char_type* s2, size_t n) {
    if (n > 0) memcpy(s1, s2, n * sizeof(char_type));
    return s1;
  }
  static char_type* assign(char_type* s, size_t n, char_type a) {
    for (size_t i = 0; i < n; ++i) s[i] = a;
    return s;
  }

  static int_type not_eof(const int_type& c) { return eq_int_type(c, eof()) ? 0 : c; }
  static char_type to_char_type(const int_type& c) { return static_cast<char_type>(c); }
  static int_type to_int_type(const char_type& c) { return static_cast<int_type>(c); }
  static bool eq_int_type(const int_type& c1, const int_type& c2) { return c1 == c2; }
  static int_type eof() { return static_cast<int_type>(EOF); }
};

}  // namespace base

typedef std::basic_string<char16, base::string16_char_traits> string16;

namespace base {

// Writes the UTF-8 conversion of |str|. Declared in base so that argument-
// dependent lookup finds it from any namespace.
std::ostream& operator<<(std::ostream& out, const string16& str);

}  // namespace base

#endif  // BASE_STRING16_H_
