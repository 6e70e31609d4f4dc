/*
 * Compares, copies, searches and slices a run of bytes given by pointer and length, so no
 * terminator is needed. Searches return an offset from the start of the piece, or npos. Searches
 * for a set of bytes hand a one-byte set to the single-character overload and otherwise test each
 * byte against a lookup table. Backward loops leave at index 0 before the decrement, which would
 * wrap around.
 */
#include "base/string_piece.h"

#include <algorithm>
#include <ostream>

namespace base {

typedef StringPiece::size_type size_type;

// As the largest size_type, npos given as |pos| to a backward search is clamped to the last
// possible position.
const size_type StringPiece::npos = size_type(-1);

namespace {

// Marks the bytes of |s| in a 256-entry membership table.
void BuildLookupTable(const StringPiece& s, bool* table) {
  for (size_type i = 0; i < s.size(); ++i) {
    // Without the cast, bytes from 0x80 up would give negative indexes where char is signed.
    // Entries are only ever set, so the caller must pass a zeroed table.
    table[static_cast<unsigned char>(s.data()[i])] = true;
  }
}

}  // namespace

// The common prefix decides first and length breaks a tie: "ab" sorts before "abc", but "b" after
// "abc".
int StringPiece::compare(const StringPiece& x) const {
  const size_type n = std::min(length_, x.length_);
  int r = wordmemcmp(ptr_, x.ptr_, n);
  if (r != 0) return r < 0 ? -1 : 1;
  if (length_ < x.length_) return -1;
  if (length_ > x.length_) return 1;
  return 0;
}

bool operator==(const StringPiece& x, const StringPiece& y) {
  return x.size() == y.size() &&
         StringPiece::wordmemcmp(x.data(), y.data(), x.size()) == 0;
}

std::ostream& operator<<(std::ostream& o, const StringPiece& piece) {
  o.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  return o;
}

void StringPiece::CopyToString(std::string* target) const {
  // A null pointer must not reach assign(), even with length 0.
  target->assign(ptr_ == NULL ? "" : ptr_, length_);
}

void StringPiece::AppendToString(std::string* target) const {
  if (length_ > 0) target->append(ptr_, length_);
}

// Returns the number of bytes copied and adds no terminator. With length 5, |pos| 3 and |n| 10 it
// copies 2.
size_type StringPiece::copy(char* buf, size_type n, size_type pos) const {
  if (pos >= length_) return 0;
  size_type ret = std::min(length_ - pos, n);
  memcpy(buf, ptr_ + pos, ret);
  return ret;
}

size_type StringPiece::find(const StringPiece& s, size_type pos) const {
  if (pos > length_) return npos;
  if (s.length_ == 0) return pos;
  const char* result = std::search(ptr_ + pos, ptr_ + length_, s.ptr_, s.ptr_ + s.length_);
  const size_type xpos = result - ptr_;
  // Without a match std::search returns the end, so xpos equals length_ and adding the non-empty
  // |s| exceeds it.
  return xpos + s.length_ <= length_ ? xpos : npos;
}

size_type StringPiece::find(char c, size_type pos) const {
  if (pos >= length_) return npos;
  const void* result = memchr(ptr_ + pos, c, length_ - pos);
  return result == NULL ? npos : static_cast<const char*>(result) - ptr_;
}

size_type StringPiece::rfind(const StringPiece& s, size_type pos) const {
  if (length_ < s.length_) return npos;
  if (s.length_ == 0) return std::min(length_, pos);
  // |pos| limits where a match may start, so the range ends one needle length later. For "bc" in
  // "abcabc" with |pos| 3, min(4, 3) + 2 = 5 leaves "abcab" and the result is 1.
  const char* last = ptr_ + std::min(length_ - s.length_, pos) + s.length_;
  const char* result = std::find_end(ptr_, last, s.ptr_, s.ptr_ + s.length_);
  return result != last ? static_cast<size_type>(result - ptr_) : npos;
}

size_type StringPiece::rfind(char c, size_type pos) const {
  if (length_ == 0) return npos;
  for (size_type i = std::min(pos, length_ - 1);; --i) {
    if (ptr_[i] == c) return i;
    if (i == 0) break;
  }
  return npos;
}

size_type StringPiece::find_first_of(const StringPiece& s, size_type pos) const {
  if (length_ == 0 || s.length_ == 0) return npos;
  if (s.length_ == 1) return find(s.ptr_[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_type i = pos; i < length_; ++i) {
    if (lookup[static_cast<unsigned char>(ptr_[i])]) return i;
  }
  return npos;
}

size_type StringPiece::find_first_not_of(const StringPiece& s, size_type pos) const {
  if (length_ == 0) return npos;
  // Every byte is outside an empty set, so the first position looked at is the answer.
  if (s.length_ == 0) return pos < length_ ? pos : npos;
  if (s.length_ == 1) return find_first_not_of(s.ptr_[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_type i = pos; i < length_; ++i) {
    if (!lookup[static_cast<unsigned char>(ptr_[i])]) return i;
  }
  return npos;
}

size_type StringPiece::find_first_not_of(char c, size_type pos) const {
  for (size_type i = pos; i < length_; ++i) {
    if (ptr_[i] != c) return i;
  }
  return npos;
}

size_type StringPiece::find_last_of(const StringPiece& s, size_type pos) const {
  if (length_ == 0 || s.length_ == 0) return npos;
  if (s.length_ == 1) return find_last_of(s.ptr_[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (size_type i = std::min(pos, length_ - 1);; --i) {
    if (lookup[static_cast<unsigned char>(ptr_[i])]) return i;
    if (i == 0) break;
  }
  return npos;
}

size_type StringPiece::find_last_not_of(const StringPiece& s, size_type pos) const {
  if (length_ == 0) return npos;
  size_type i = std::min(pos, length_ - 1);
  if (s.length_ == 0) return i;
  if (s.length_ == 1) return find_last_not_of(s.ptr_[0], pos);
  bool lookup[256] = {false};
  BuildLookupTable(s, lookup);
  for (;; --i) {
    if (!lookup[static_cast<unsigned char>(ptr_[i])]) return i;
    if (i == 0) break;
  }
  return npos;
}

size_type StringPiece::find_last_not_of(char c, size_type pos) const {
  if (length_ == 0) return npos;
  for (size_type i = std::min(pos, length_ - 1);; --i) {
    if (ptr_[i] != c) return i;
    if (i == 0) break;
  }
  return npos;
}

StringPiece StringPiece::substr(size_type pos, size_type n) const {
  if (pos > length_) pos = length_;
  // |pos| is clamped first so that this subtraction cannot wrap. On "hello", |pos| 3 with |n| 10
  // gives "lo", and |pos| 9 gives an empty piece.
  if (n > length_ - pos) n = length_ - pos;
  return StringPiece(ptr_ + pos, n);
}

}  // namespace base
