#include "util/compression/byte_buffer.h"

#include "base/logging.h"

namespace util {

char* ByteBuffer::Reset(size_t size) {
  if (size > capacity_) {
    // Dropped first, so that the old and the new storage are never both held.
    data_.reset();
    capacity_ = 0;
    data_.reset(new char[size]);
    capacity_ = size;
  }
  size_ = size;
  return data_.get();
}

void ByteBuffer::Truncate(size_t size) {
  CHECK(size <= size_) << "truncating " << size_ << " bytes to " << size;
  size_ = size;
}

void ByteBuffer::Release() {
  data_.reset();
  size_ = capacity_ = 0;
}

}  // namespace util
