// What a read from the page cache costs on this machine, without any table
// code: the floor under an uncached lookup. Compares one positional read of a
// block at a random offset with copying the same bytes out of a mapping, on a
// 128 MiB file that is in the page cache, and an empty system call.
//
//   taskset -c 3 build/release/bench/positional_read_floor_benchmark

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/scratch_dir.h"
#include "benchmark/benchmark.h"

namespace {

constexpr size_t kFileBytes = size_t{128} << 20;

// The benchmark file, written once and read through once so that every page
// is cached; aborts when it cannot be made.
const std::string& CachedFile() {
  static const std::string* path = [] {
    std::string* made = new std::string(ScratchDir("read_floor") + "/data");
    const int fd = open(made->c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) abort();
    std::vector<char> chunk(1 << 20);
    std::mt19937_64 rng(7);
    for (size_t done = 0; done < kFileBytes; done += chunk.size()) {
      for (char& c : chunk) c = static_cast<char>(rng());
      if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) abort();
    }
    close(fd);
    return made;
  }();
  return *path;
}

std::vector<uint64_t> RandomOffsets(size_t length) {
  std::mt19937_64 rng(11);
  std::vector<uint64_t> offsets(1 << 16);
  for (uint64_t& offset : offsets) offset = rng() % (kFileBytes - length);
  return offsets;
}

void BM_EmptySystemCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(syscall(SYS_getppid));
}
BENCHMARK(BM_EmptySystemCall);

void BM_PositionalRead(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const int fd = open(CachedFile().c_str(), O_RDONLY);
  if (fd < 0) abort();
  std::vector<char> buffer(length);
  const std::vector<uint64_t> offsets = RandomOffsets(length);
  for (uint64_t offset : offsets) {
    if (pread(fd, buffer.data(), length, static_cast<off_t>(offset)) < 0) abort();
  }
  size_t i = 0;
  for (auto _ : state) {
    const ssize_t got = pread(fd, buffer.data(), length,
                              static_cast<off_t>(offsets[i++ & (offsets.size() - 1)]));
    if (got != static_cast<ssize_t>(length)) {
      state.SkipWithError("short read");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  close(fd);
}
BENCHMARK(BM_PositionalRead)->Arg(256)->Arg(2048)->Arg(4096)->Arg(65536);

void BM_MappedCopy(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const int fd = open(CachedFile().c_str(), O_RDONLY);
  if (fd < 0) abort();
  void* map = mmap(NULL, kFileBytes, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) abort();
  const char* bytes = static_cast<const char*>(map);
  std::vector<char> buffer(length);
  const std::vector<uint64_t> offsets = RandomOffsets(length);
  // Touch every page once so the run measures mapped hits, not page faults.
  uint64_t sum = 0;
  for (size_t page = 0; page < kFileBytes; page += 4096) sum += bytes[page];
  benchmark::DoNotOptimize(sum);
  size_t i = 0;
  for (auto _ : state) {
    memcpy(buffer.data(), bytes + offsets[i++ & (offsets.size() - 1)], length);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  munmap(map, kFileBytes);
  close(fd);
}
BENCHMARK(BM_MappedCopy)->Arg(256)->Arg(2048)->Arg(4096)->Arg(65536);

}  // namespace
