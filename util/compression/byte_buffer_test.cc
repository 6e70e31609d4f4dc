#include "util/compression/byte_buffer.h"

#include <string.h>

#include "gtest/gtest.h"

namespace util {
namespace {

// The buffer keeps its storage while it shrinks and grows within it, and
// grows to exactly what is asked when it must.
TEST(ByteBufferTest, ReusesItsStorage) {
  ByteBuffer buffer;
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(0u, buffer.capacity());
  char* first = buffer.Reset(100);
  ASSERT_NE(nullptr, first);
  memset(first, 'a', 100);
  EXPECT_EQ(100u, buffer.size());
  EXPECT_EQ(100u, buffer.capacity());

  EXPECT_EQ(first, buffer.Reset(10));
  EXPECT_EQ(10u, buffer.size());
  EXPECT_EQ(first, buffer.Reset(100));
  EXPECT_EQ(100u, buffer.capacity());

  buffer.Reset(4000);
  EXPECT_EQ(4000u, buffer.size());
  EXPECT_EQ(4000u, buffer.capacity());

  memcpy(buffer.mutable_data(), "abcdef", 6);
  buffer.Truncate(6);
  EXPECT_EQ(6u, buffer.size());
  EXPECT_EQ(0, memcmp("abcdef", buffer.data(), 6));

  ByteBuffer moved(std::move(buffer));
  EXPECT_EQ(6u, moved.size());
  EXPECT_EQ(0, memcmp("abcdef", moved.data(), 6));

  moved.Release();
  EXPECT_EQ(0u, moved.size());
  EXPECT_EQ(0u, moved.capacity());
  EXPECT_EQ(nullptr, moved.data());
}

TEST(ByteBufferDeathTest, TruncatingPastTheSizeIsFatal) {
  ByteBuffer buffer;
  buffer.Reset(4);
  EXPECT_DEATH(buffer.Truncate(5), "Check failed: size <= size_");
}

}  // namespace
}  // namespace util
