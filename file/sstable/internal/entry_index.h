// The entry index section: for every data block, where every N-th entry
// starts in the block's uncompressed form, with that entry's key, so that a
// search inside a block binary-searches the indexed entries and then walks
// at most N entries; in an uncompressed table a lookup then reads only the
// slice of its block between two indexed entries. In a checksummed table
// each slice also has a CRC-32C of its own (the checksum section's
// function), so that reading less does not mean checking less.
//
// Slice s of a block runs from indexed entry s (entry s * N of the block) to
// indexed entry s + 1, the last one to the end of the block. The block's
// magic lies before slice 0 and belongs to none.
//
// It is the meta block named kKindName (see meta_block.h for the framing
// and why readers that know nothing of it skip it). Payload: the interval N
// (4 bytes, big-endian), flags (1 byte; 1 = slice checksums), the block
// count (4 bytes, big-endian), then per data block in file order: the
// length of its uncompressed form and its entry count E (varints), and for
// each of its ceil(E / N) slices: for every slice but the first, its first
// entry's offset less the previous slice's (varint), the key's length
// (varint) and the key; with slice checksums, the slice's CRC-32C (4 bytes,
// big-endian). Varints are little-endian base-128, at most 5 bytes.
//
// The first slice stores neither offset nor key: it always starts right
// after the magic, and a search never needs its key (a key not greater
// than the second slice's is searched from the first slice anyway), which
// keeps the section small when blocks hold few slices. Keys are whole, not
// prefix-compressed, so that what a parsed index holds never exceeds the
// section's own size, whatever a damaged or crafted section claims.
//
// Thread safety: a builder is used by one thread; a parsed EntryIndex is
// immutable and may be read from any number of threads.
#ifndef FILE_SSTABLE_INTERNAL_ENTRY_INDEX_H_
#define FILE_SSTABLE_INTERNAL_ENTRY_INDEX_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/string_piece.h"

namespace file {
namespace sstable {

class EntryIndexBuilder {
 public:
  static constexpr int kDefaultInterval = 16;

  // |interval| must be at least 1 (a fatal check).
  explicit EntryIndexBuilder(int interval = kDefaultInterval, bool slice_checksums = false);

  // Indexes the next data block from its uncompressed form ("DATABLK*" and
  // the entries; an empty form is a block of no entries). False, with the
  // reason, when the form is not a complete block; nothing is added then.
  bool AddBlock(const base::StringPiece& plain, std::string* error);
  // The same from a decoded block: its uncompressed form and where each of
  // its |count| entries starts in it, as a decoded DataBlock keeps them
  // (the offsets are trusted).
  void AddDecodedBlock(const base::StringPiece& plain, const uint32_t* offsets, size_t count);

  int block_count() const { return blocks_; }
  // The framed meta block of the blocks added.
  std::string Finish() const;

 private:
  int interval_;
  bool slice_checksums_;
  int blocks_;
  std::string payload_;
};

class EntryIndex {
 public:
  static constexpr char kKindName[] = "entry-index";

  EntryIndex();

  // Replaces the index by the one in the framed meta block |data|. Every
  // length, offset and key is checked against the bytes and against each
  // other. False, logging nothing, with the reason in |*error| when the
  // block is damaged or of another kind; the index then has no blocks.
  bool Parse(const base::StringPiece& data, std::string* error);

  int interval() const { return interval_; }
  bool has_slice_checksums() const { return slice_checksums_; }
  int block_count() const { return static_cast<int>(blocks_.size()); }

  // Per block; |block| < block_count() and |slice| < slice_count(block)
  // are fatal checks.
  uint32_t block_length(int block) const { return BlockAt(block).length; }
  uint32_t entry_count(int block) const { return BlockAt(block).entries; }
  int slice_count(int block) const;
  uint32_t SliceBegin(int block, int slice) const;
  uint32_t SliceEnd(int block, int slice) const;
  // The key of the slice's first entry; a view valid while the index lives.
  // Only for |slice| >= 1 (a fatal check): the first slice's key is not
  // stored.
  base::StringPiece SliceKey(int block, int slice) const;
  // The slice's CRC-32C; only with slice checksums.
  uint32_t SliceChecksum(int block, int slice) const;

  // The slice a search for |key| in |block| reads: the last one whose first
  // key is less than |key|, or slice 0 (-1 for a block of no entries).
  // The first entry of the block whose key is not less than |key| is in
  // that slice or, when the walk finds none there, opens the next slice,
  // whose key is SliceKey(block, slice + 1).
  int FindSlice(int block, const base::StringPiece& key) const;

  // True when |bytes| are slice |slice| of |block| as the index knows it:
  // of its length, and of its checksum when the index has them.
  bool CheckSlice(int block, int slice, const base::StringPiece& bytes) const;

  // Walks the entries of a slice's bytes (as for the whole block, without
  // the magic) to the first whose key is not less than |key|; |*found|
  // says whether there is one, and |*entry_key| and |*entry_value| then
  // view it in |slice|. False, with the reason, when an entry runs past the
  // end.
  static bool SearchSlice(const base::StringPiece& slice, const base::StringPiece& key,
                          bool* found, base::StringPiece* entry_key,
                          base::StringPiece* entry_value, std::string* error);

  // For Verify: true when |plain|, the uncompressed form of |block|, is
  // what the index says: its length and entry count, every indexed offset
  // the start of entry s * N, every stored key that entry's key, and every
  // slice checksum. Otherwise false with the first disagreement.
  bool Validate(int block, const base::StringPiece& plain, std::string* error) const;

 private:
  struct BlockEntry {
    uint32_t length;
    uint32_t entries;
    size_t first;  // index of its first indexed entry in the arrays below
  };
  const BlockEntry& BlockAt(int block) const;
  size_t Slot(int block, int slice) const;

  int interval_;
  bool slice_checksums_;
  std::vector<BlockEntry> blocks_;
  // Per indexed entry, all blocks in order: its offset, where its key lies
  // in |keys_| (one more start ends the last key), and its slice's
  // checksum.
  std::vector<uint32_t> offsets_;
  std::vector<size_t> key_starts_;
  std::vector<uint32_t> checksums_;
  std::string keys_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_ENTRY_INDEX_H_
