#include "util/compression/zlib_compression.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "util/compression/compression.h"

// Address-space limits cannot work under sanitizers that reserve terabytes
// of shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SSTABLE_NO_ADDRESS_LIMITS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SSTABLE_NO_ADDRESS_LIMITS 1
#endif
#endif

namespace util {
namespace {

TEST(ZlibCompressionTest, EmptyInputIsACompleteStream) {
  ZlibCompression zlib;
  std::string compressed;
  ASSERT_TRUE(zlib.Compress(std::string(), &compressed));
  ASSERT_FALSE(compressed.empty());
  EXPECT_EQ('\x78', compressed[0]);  // deflate, 32 KiB window
  std::string output = "stale";
  ASSERT_TRUE(zlib.Uncompress(compressed, &output));
  EXPECT_EQ("", output);
  // No bytes at all are not a zlib stream.
  EXPECT_FALSE(zlib.Uncompress(std::string(), &output));
}

TEST(ZlibCompressionTest, DecompressesFarBeyondTheFirstGuess) {
  // Expansion ratios from below the first guess (4x) to about 1000x, far
  // past it: the output outgrows its first buffer many times over.
  const size_t kSizes[] = {10, 1000, 100000, 4 << 20};
  ZlibCompression zlib;
  for (size_t size : kSizes) {
    std::string input(size, 'z');
    input[size / 2] = 'a';
    std::string compressed;
    ASSERT_TRUE(zlib.Compress(input, &compressed));
    std::string output;
    ASSERT_TRUE(zlib.Uncompress(compressed, &output)) << size;
    EXPECT_TRUE(input == output) << size;
  }
}

// The address space this process has mapped, in bytes.
uint64_t MappedBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL) return 0;
  unsigned long pages = 0;
  const int read = fscanf(f, "%lu", &pages);
  fclose(f);
  return read == 1 ? static_cast<uint64_t>(pages) * sysconf(_SC_PAGESIZE) : 0;
}

// In a child whose address space may grow by only |budget| bytes past what
// it maps already (the compressed input among it): decompresses
// |compressed| with |hint| and checks the result, then, when |must_not_fit|
// is not 0, checks that the budget binds by asking for that many bytes
// more. The exit code says which step failed.
int DecompressWithin(const std::string& name, const std::string& compressed,
                     uint64_t output_size, uint64_t hint, uint64_t budget,
                     uint64_t must_not_fit) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::unique_ptr<Compression> codec(Compression::GetCompressionAlgorithm(name));
    std::string output;
    output.reserve(16);  // the object's own small buffer, before the limit
    const uint64_t mapped = MappedBytes();
    if (mapped == 0) _exit(10);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = mapped + budget;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    if (!codec->Uncompress(compressed.data(), compressed.size(), hint, &output)) _exit(1);
    if (output.size() != output_size || output.find_first_not_of('z') != output_size / 2 ||
        output.find_first_not_of('z', output_size / 2 + 1) != std::string::npos) {
      _exit(2);
    }
    if (must_not_fit == 0) _exit(0);
    void* more = malloc(must_not_fit);
    _exit(more == NULL ? 0 : 3);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// A highly compressible value decompresses into memory near its own size:
// with the writer's record of the size, the output and the input and
// little else; without it, the output is gathered in pieces and joined, so
// about twice the output. A decoder that starts over in a larger buffer
// each time, keeping a scratch buffer and copying out, needs at least two
// outputs even when the first buffer is right.
TEST(ZlibCompressionTest, DecompressionMemoryStaysNearTheOutput) {
#ifdef SSTABLE_NO_ADDRESS_LIMITS
  GTEST_SKIP() << "address-space limits do not work under this sanitizer";
#endif
  const uint64_t kOutput = 64 << 20;
  const uint64_t kMargin = 16 << 20;
  for (const char* name : {"zlib", "gzip"}) {
    SCOPED_TRACE(name);
    std::string compressed;
    {
      std::string input(kOutput, 'z');
      input[kOutput / 2] = 'a';
      std::unique_ptr<Compression> codec(Compression::GetCompressionAlgorithm(name));
      ASSERT_TRUE(codec->Compress(input, &compressed));
    }
    // A second copy of the output would not have fit.
    EXPECT_EQ(0, DecompressWithin(name, compressed, kOutput, kOutput, kOutput + kMargin, kOutput));
    EXPECT_EQ(0, DecompressWithin(name, compressed, kOutput, 0, 2 * kOutput + kMargin, 0));
  }
}

TEST(ZlibCompressionTest, ScratchBufferServesSmallerCallsAfterLargerOnes) {
  ZlibCompression zlib;
  std::string big(1 << 20, 'q');
  std::string small = "small input";
  std::string compressed_big, compressed_small, output;
  ASSERT_TRUE(zlib.Compress(big, &compressed_big));
  ASSERT_TRUE(zlib.Compress(small, &compressed_small));
  ASSERT_TRUE(zlib.Uncompress(compressed_big, &output));
  EXPECT_TRUE(big == output);
  ASSERT_TRUE(zlib.Uncompress(compressed_small, &output));
  EXPECT_EQ(small, output);
}

}  // namespace
}  // namespace util
