// The key filter section: a blocked Bloom filter over every key of a table,
// so that a lookup of a key the table does not hold is mostly answered
// without reading a data block.
//
// Each key's 64-bit hash (MurmurHash64A, seed kHashSeed) picks one 512-bit
// block (one cache line) from its upper 32 bits and sets k bits in it, k
// chosen at build time for the bits per key; a probe reads one cache line.
// Theory, for 512-bit blocks at 10 bits per key (k = 7): a false-positive
// rate of about 0.96%, against 0.82% for an unblocked Bloom filter
// (TheoreticalFalsePositiveRate gives it for any size).
//
// It is the meta block named kKindName (see meta_block.h for the framing
// and why readers that know nothing of it skip it). Payload, big-endian:
// the probe count k (1 byte), the block count B (4 bytes), the number of
// distinct keys added (8 bytes), then B blocks of 64 bytes, bit p of a block
// being bit p % 8 of its byte p / 8.
//
// Thread safety: a builder is used by one thread; a parsed KeyFilter is
// immutable and may be probed from any number of threads.
#ifndef FILE_SSTABLE_INTERNAL_KEY_FILTER_H_
#define FILE_SSTABLE_INTERNAL_KEY_FILTER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/string_piece.h"

namespace file {
namespace sstable {

class KeyFilterBuilder {
 public:
  static constexpr int kDefaultBitsPerKey = 10;

  // |bits_per_key| must be 1 to 64 (a fatal check).
  explicit KeyFilterBuilder(int bits_per_key = kDefaultBitsPerKey);

  // Sizes the filter for |keys| keys before the first AddKey, so that each
  // key sets its bits at once and the builder holds bits per key bits per
  // key instead of 8 bytes. More keys than that make the filter less
  // precise, never wrong. Nothing for 0 keys or after the first AddKey.
  void Reserve(uint64_t keys);

  // Adds a key as the table stores it. A key equal to the one added just
  // before counts once (a sorted table's duplicates).
  void AddKey(const base::StringPiece& key);
  // Keys counted so far.
  uint64_t key_count() const { return keys_; }

  // The framed meta block of a filter over the keys added. With no keys it
  // has no blocks, and the filter holds nothing.
  std::string Finish() const;

 private:
  int bits_per_key_;
  uint64_t keys_;
  uint64_t last_hash_;
  // Until Reserve: every distinct key's hash, the filter made at Finish.
  std::vector<uint64_t> hashes_;
  // After Reserve: the filter's blocks and probe count, set as keys come.
  uint32_t blocks_;
  int probes_;
  std::string bits_;
};

class KeyFilter {
 public:
  static constexpr char kKindName[] = "key-filter.bloom512";
  static constexpr uint64_t kHashSeed = 0x6b65792d66696c74ULL;

  KeyFilter();

  // Replaces the filter by the one in the framed meta block |data|. False,
  // logging nothing, with the reason in |*error| when the block is damaged or
  // of another kind; the filter then holds nothing and must not be used.
  bool Parse(const base::StringPiece& data, std::string* error);

  // False only when |key| was never added; true for every added key and
  // for a small share of others.
  bool MayContain(const base::StringPiece& key) const;
  // Asks the processor for the bits MayContain(|key|) reads, for a caller
  // about to ask of many keys, so that their cache misses overlap.
  void Prefetch(const base::StringPiece& key) const;

  int probes() const { return probes_; }
  uint32_t block_count() const { return static_cast<uint32_t>(bits_.size() / kBlockBytes); }
  uint64_t key_count() const { return key_count_; }
  // Bytes of filter bits held.
  size_t bits_size() const { return bits_.size(); }

  // The expected false-positive rate of a filter of 512-bit blocks holding
  // |bits_per_key| bits per key with |probes| bits set per key: the Bloom
  // rate of a block, averaged over the Poisson number of keys per block.
  static double TheoreticalFalsePositiveRate(double bits_per_key, int probes);
  // The probe count a builder chooses: the one of least rate.
  static int BestProbes(double bits_per_key);

  static constexpr size_t kBlockBytes = 64;

 private:
  int probes_;
  uint64_t key_count_;
  std::string bits_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_KEY_FILTER_H_
