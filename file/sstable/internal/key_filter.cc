#include "file/sstable/internal/key_filter.h"

#include <math.h>
#include <string.h>

#include "base/hash.h"
#include "base/logging.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/sstable_internal.h"

namespace file {
namespace sstable {

namespace {

const int kMaxProbes = 16;
const int kBlockBits = 512;
const size_t kHeaderSize = 1 + 4 + 8;

uint64_t HashKey(const base::StringPiece& key) {
  return base::MurmurHash64A(key.data(), static_cast<int>(key.size()), KeyFilter::kHashSeed);
}

uint32_t BlockOf(uint64_t hash, uint32_t blocks) {
  // Maps the upper half onto [0, blocks) without a division.
  return static_cast<uint32_t>(((hash >> 32) * blocks) >> 32);
}

// The probes' bit positions in the block: the top nine bits of successive
// products of the hash with an odd constant, each of which mixes all of the
// hash's bits (the lower half in particular, which chose no block).
template <typename Visit>
void ForEachProbe(uint64_t hash, int probes, Visit visit) {
  uint64_t x = hash;
  for (int i = 0; i < probes; ++i) {
    x *= 0x9E3779B97F4A7C15ULL;
    visit(static_cast<uint32_t>(x >> 55));
  }
}

}  // namespace

constexpr char KeyFilter::kKindName[];
constexpr uint64_t KeyFilter::kHashSeed;
constexpr size_t KeyFilter::kBlockBytes;

KeyFilterBuilder::KeyFilterBuilder(int bits_per_key)
    : bits_per_key_(bits_per_key), keys_(0), last_hash_(0), blocks_(0), probes_(1) {
  CHECK(bits_per_key >= 1 && bits_per_key <= 64) << "bits per key " << bits_per_key;
}

namespace {

uint32_t BlocksFor(uint64_t keys, int bits_per_key) {
  const uint64_t bits = keys * static_cast<uint64_t>(bits_per_key);
  const uint64_t wanted = (bits + kBlockBits - 1) / kBlockBits;
  CHECK_LE(wanted, uint64_t{0xFFFFFFFFu}) << "filter of " << keys << " keys";
  return static_cast<uint32_t>(wanted);
}

int ProbesFor(uint32_t blocks, uint64_t keys) {
  return blocks == 0 ? 1 : KeyFilter::BestProbes(static_cast<double>(blocks) * kBlockBits / keys);
}

void SetBits(uint64_t hash, uint32_t blocks, int probes, unsigned char* base) {
  unsigned char* block = base + size_t{BlockOf(hash, blocks)} * KeyFilter::kBlockBytes;
  ForEachProbe(hash, probes, [block](uint32_t bit) { block[bit >> 3] |= 1u << (bit & 7); });
}

}  // namespace

void KeyFilterBuilder::Reserve(uint64_t keys) {
  if (keys == 0 || keys_ > 0 || blocks_ > 0) return;
  blocks_ = BlocksFor(keys, bits_per_key_);
  probes_ = ProbesFor(blocks_, keys);
  bits_.assign(size_t{blocks_} * KeyFilter::kBlockBytes, '\0');
}

void KeyFilterBuilder::AddKey(const base::StringPiece& key) {
  const uint64_t hash = HashKey(key);
  // Equal hashes in a row are (nearly always) one key repeated; dropping one
  // that is not changes no answer, since its bits are set all the same.
  if (keys_ > 0 && last_hash_ == hash) return;
  last_hash_ = hash;
  ++keys_;
  if (blocks_ > 0) {
    SetBits(hash, blocks_, probes_, reinterpret_cast<unsigned char*>(&bits_[0]));
  } else {
    hashes_.push_back(hash);
  }
}

std::string KeyFilterBuilder::Finish() const {
  // A reserved filter that got no key is written as no filter: a filter's
  // blocks and its key count are both zero or both not.
  const bool reserved = blocks_ > 0 && keys_ > 0;
  const uint32_t blocks = reserved ? blocks_ : BlocksFor(keys_, bits_per_key_);
  const int probes = reserved ? probes_ : ProbesFor(blocks, keys_);

  std::string payload(kHeaderSize + size_t{blocks} * KeyFilter::kBlockBytes, '\0');
  payload[0] = static_cast<char>(probes);
  const std::string count = Block::WriteInt32(static_cast<int32_t>(blocks));
  const std::string key_count = Block::WriteInt64(static_cast<int64_t>(keys_));
  memcpy(&payload[1], count.data(), 4);
  memcpy(&payload[5], key_count.data(), 8);
  unsigned char* base = reinterpret_cast<unsigned char*>(&payload[kHeaderSize]);
  if (reserved) {
    memcpy(base, bits_.data(), bits_.size());
  } else {
    for (uint64_t hash : hashes_) SetBits(hash, blocks, probes, base);
  }
  return FrameMetaBlock(KeyFilter::kKindName, payload);
}

KeyFilter::KeyFilter() : probes_(1), key_count_(0) {}

bool KeyFilter::Parse(const base::StringPiece& data, std::string* error) {
  bits_.clear();
  key_count_ = 0;
  base::StringPiece payload;
  if (!UnframeMetaBlock(data, kKindName, &payload, error)) return false;
  if (payload.size() < kHeaderSize) {
    *error = "key filter header of " + std::to_string(payload.size()) + " bytes";
    return false;
  }
  const char* at = payload.data();
  const int probes = static_cast<unsigned char>(*at++);
  const uint32_t blocks = static_cast<uint32_t>(Block::ReadInt32(&at));
  const int64_t keys = Block::ReadInt64(&at);
  if (probes < 1 || probes > kMaxProbes) {
    *error = "key filter with " + std::to_string(probes) + " probes";
    return false;
  }
  if (keys < 0 || (blocks == 0) != (keys == 0)) {
    *error = "key filter of " + std::to_string(blocks) + " blocks for " + std::to_string(keys) +
             " keys";
    return false;
  }
  if (payload.size() - kHeaderSize != uint64_t{blocks} * kBlockBytes) {
    *error = "key filter of " + std::to_string(blocks) + " blocks in " +
             std::to_string(payload.size() - kHeaderSize) + " bytes";
    return false;
  }
  probes_ = probes;
  key_count_ = static_cast<uint64_t>(keys);
  bits_.assign(at, payload.size() - kHeaderSize);
  return true;
}

bool KeyFilter::MayContain(const base::StringPiece& key) const {
  const uint32_t blocks = block_count();
  if (blocks == 0) return false;
  const uint64_t hash = HashKey(key);
  const unsigned char* block =
      reinterpret_cast<const unsigned char*>(bits_.data()) + size_t{BlockOf(hash, blocks)} * kBlockBytes;
  bool all = true;
  ForEachProbe(hash, probes_, [block, &all](uint32_t bit) {
    all &= (block[bit >> 3] >> (bit & 7)) & 1;
  });
  return all;
}

void KeyFilter::Prefetch(const base::StringPiece& key) const {
  const uint32_t blocks = block_count();
  if (blocks == 0) return;
  __builtin_prefetch(bits_.data() + size_t{BlockOf(HashKey(key), blocks)} * kBlockBytes);
}

double KeyFilter::TheoreticalFalsePositiveRate(double bits_per_key, int probes) {
  // Keys per block are Poisson with mean 512 / bits_per_key; a block with j
  // keys has each bit still clear with probability (1 - 1/512)^(k j).
  const double mean = kBlockBits / bits_per_key;
  const int limit = static_cast<int>(mean + 12 * sqrt(mean) + 50);
  double rate = 0;
  double log_p = -mean;  // log of P(j = 0)
  for (int j = 0; j <= limit; ++j) {
    if (j > 0) log_p += log(mean) - log(static_cast<double>(j));
    const double clear = pow(1.0 - 1.0 / kBlockBits, static_cast<double>(probes) * j);
    rate += exp(log_p) * pow(1.0 - clear, probes);
  }
  return rate;
}

int KeyFilter::BestProbes(double bits_per_key) {
  int best = 1;
  double best_rate = TheoreticalFalsePositiveRate(bits_per_key, 1);
  for (int k = 2; k <= kMaxProbes; ++k) {
    const double rate = TheoreticalFalsePositiveRate(bits_per_key, k);
    if (rate < best_rate) {
      best = k;
      best_rate = rate;
    }
  }
  return best;
}

}  // namespace sstable
}  // namespace file
