// A non-owning view of a run of bytes: a pointer and a length. The bytes need
// no terminator and may hold zeros. The viewer must keep the bytes alive for
// as long as the view is used.
//
// Thread safety: a const view may be read from any number of threads.
#ifndef BASE_STRING_PIECE_H_
#define BASE_STRING_PIECE_H_

#include <stddef.h>
#include <string.h>

#include <iosfwd>
#include <string>

namespace base {

class StringPiece {
 public:
  typedef size_t size_type;
  static const size_type npos;

  StringPiece() : ptr_(NULL), length_(0) {}
  // A null pointer gives an empty view.
  StringPiece(const char* str)  // NOLINT: implicit by design
      : ptr_(str), length_(str == NULL ? 0 : strlen(str)) {}
  StringPiece(const std::string& str)  // NOLINT: implicit by design
      : ptr_(str.data()), length_(str.size()) {}
  StringPiece(const char* offset, size_type len) : ptr_(offset), length_(len) {}

  const char* data() const { return ptr_; }
  size_type size() const { return length_; }
  size_type length() const { return length_; }
  bool empty() const { return length_ == 0; }

  void clear() {
    ptr_ = NULL;
    length_ = 0;
  }
  void set(const char* data, size_type len) {
    ptr_ = data;
    length_ = len;
  }
  void set(const char* str) {
    ptr_ = str;
    length_ = str == NULL ? 0 : strlen(str);
  }

  char operator[](size_type i) const { return ptr_[i]; }

  void remove_prefix(size_type n) {
    ptr_ += n;
    length_ -= n;
  }
  void remove_suffix(size_type n) { length_ -= n; }

  // Byte-wise comparison as unsigned bytes; a proper prefix sorts first.
  int compare(const StringPiece& x) const;

  std::string as_string() const { return std::string(data(), size()); }
  void CopyToString(std::string* target) const;
  void AppendToString(std::string* target) const;

  bool starts_with(const StringPiece& x) const {
    return length_ >= x.length_ && wordmemcmp(ptr_, x.ptr_, x.length_) == 0;
  }
  bool ends_with(const StringPiece& x) const {
    return length_ >= x.length_ &&
           wordmemcmp(ptr_ + (length_ - x.length_), x.ptr_, x.length_) == 0;
  }

  // Copies at most |n| bytes starting at |pos| into |buf|; returns the count.
  size_type copy(char* buf, size_type n, size_type pos = 0) const;

  size_type find(const StringPiece& s, size_type pos = 0) const;
  size_type find(char c, size_type pos = 0) const;
  size_type rfind(const StringPiece& s, size_type pos = npos) const;
  size_type rfind(char c, size_type pos = npos) const;
  size_type find_first_of(const StringPiece& s, size_type pos = 0) const;
  size_type find_first_of(char c, size_type pos = 0) const { return find(c, pos); }
  size_type find_first_not_of(const StringPiece& s, size_type pos = 0) const;
  size_type find_first_not_of(char c, size_type pos = 0) const;
  size_type find_last_of(const StringPiece& s, size_type pos = npos) const;
  size_type find_last_of(char c, size_type pos = npos) const { return rfind(c, pos); }
  size_type find_last_not_of(const StringPiece& s, size_type pos = npos) const;
  size_type find_last_not_of(char c, size_type pos = npos) const;

  // |pos| past the end gives an empty view; |n| is clamped to what remains.
  StringPiece substr(size_type pos, size_type n = npos) const;

  static int wordmemcmp(const char* p, const char* p2, size_type n) {
    return n == 0 ? 0 : memcmp(p, p2, n);
  }

 private:
  const char* ptr_;
  size_type length_;
};

bool operator==(const StringPiece& x, const StringPiece& y);
inline bool operator!=(const StringPiece& x, const StringPiece& y) { return !(x == y); }
inline bool operator<(const StringPiece& x, const StringPiece& y) { return x.compare(y) < 0; }
inline bool operator>(const StringPiece& x, const StringPiece& y) { return y < x; }
inline bool operator<=(const StringPiece& x, const StringPiece& y) { return !(x > y); }
inline bool operator>=(const StringPiece& x, const StringPiece& y) { return !(x < y); }

// Writes the viewed bytes.
std::ostream& operator<<(std::ostream& o, const StringPiece& piece);

}  // namespace base

#endif  // BASE_STRING_PIECE_H_
