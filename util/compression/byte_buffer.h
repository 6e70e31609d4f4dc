// A growable byte buffer that is reused across calls and never zero-fills:
// growing it allocates without initialising, and shrinking keeps the
// storage. Decoders that overwrite every byte they ask for (a decompressor,
// a positional read) use it where a std::string would write each byte twice.
//
// Thread safety: none; one owner at a time. Not copyable; movable.
#ifndef UTIL_COMPRESSION_BYTE_BUFFER_H_
#define UTIL_COMPRESSION_BYTE_BUFFER_H_

#include <stddef.h>

#include <memory>

namespace util {

class ByteBuffer {
 public:
  ByteBuffer() : size_(0), capacity_(0) {}
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&&) = default;
  ByteBuffer& operator=(ByteBuffer&&) = default;

  // Makes the buffer |size| bytes long and returns its start. The bytes are
  // unspecified (not those held before when the buffer grew): the caller
  // writes them. Storage grows to exactly |size|, so a buffer sized for
  // the largest block seen holds no more than that. Throws std::bad_alloc
  // as new[] does.
  char* Reset(size_t size);
  // Shortens the buffer to |size| (no more than size()), keeping its bytes.
  void Truncate(size_t size);
  // Frees the storage.
  void Release();

  const char* data() const { return data_.get(); }
  char* mutable_data() { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
  size_t capacity_;
};

}  // namespace util

#endif  // UTIL_COMPRESSION_BYTE_BUFFER_H_
