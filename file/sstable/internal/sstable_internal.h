// The records a table file is made of, and the integer encodings they share.
//
// A table file has no header. It is, in order: the data blocks (each one a
// DataBlock's stored form passed through the table's codec), the file info,
// the data index, optionally a meta index and the meta blocks it names (the
// checksum section), and a 60-byte trailer. All integers are big-endian. The
// trailer holds the offsets of the file info and the data index; data block i
// starts at the offset of index entry i and ends where entry i+1 starts (the
// last one ends at the file info).
//
// Each record has a writing half, filled by a builder and turned into bytes
// by ToString() / WriteToFile(), and a reading half, filled by FromString().
// Decoders check every length against the bytes that remain and return false
// on malformed input; they never read outside the given bytes.
//
// Thread safety: records are not synchronized; one thread uses a record at a
// time. A decoded record that is only read may be shared between threads.
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_INTERNAL_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/string_piece.h"
#include "file/sstable/public/compression_codec.h"
#include "util/compression/byte_buffer.h"
#include "util/compression/stored_form.h"

namespace util {
class Compression;
}  // namespace util

namespace file {

class FileBase;

namespace sstable {

// The four 8-byte magics that open the record kinds. They are stored without
// a terminator; comparisons look at exactly the first 8 bytes.
struct BlockInfo {
  enum Type {
    kData = 0,
    kIndex = 1,
    kMeta = 2,
    kTrailer = 3,
    kUnknown = 4,
  };

  static constexpr size_t kMagicSize = 8;
  static constexpr char kDataBlockMagic[] = "DATABLK*";
  static constexpr char kIndexBlockMagic[] = "IDXBLK)+";
  // Opens a meta block; the only one written is the checksum section. The
  // meta index naming meta blocks opens with kIndexBlockMagic, as the data
  // index does, and has the same entries.
  static constexpr char kMetaBlockMagic[] = "METABLKc";
  static constexpr char kTrailerBlockMagic[] = "TRABLK\"$";

  // True when |data| is at least 8 bytes long and begins with |magic|.
  static bool MatchMagic(const std::string& data, const char* magic);
  static bool MatchMagic(const char* data, size_t size, const char* magic);

  // The record kind whose magic opens |magic|; kUnknown for anything else,
  // a candidate shorter than 8 bytes included.
  static Type GetBlockType(const std::string& magic);
};

// Base of every record kind: the stored form, decoding, and the integer
// encodings all records use.
class Block {
 public:
  Block() {}
  virtual ~Block() = 0;

  // The record's complete stored form. The base returns the empty string.
  virtual std::string ToString() const;
  // Replaces the record's reading half by decoding |data|. The base refuses.
  virtual bool FromString(const std::string& data);

  // Puts the stored form into |*out|. False when the record cannot produce
  // one (a data block whose compression failed); an empty stored form is
  // not a failure. WriteToFile() writes what this returns.
  virtual bool Serialize(std::string* out) const;

  // Appends the stored form at the file's current position. An empty stored
  // form writes nothing and succeeds. False, after a log line, when the
  // record could not be serialized or the write failed; bytes already written
  // stay in the file.
  bool WriteToFile(FileBase* file) const;

  // Big-endian two's complement integers.
  static std::string WriteInt32(int32_t value);
  static std::string WriteInt64(int64_t value);
  // 1 to 5 bytes: one byte for -112..127, otherwise a length marker and the
  // significant bytes of the value (of its complement for negatives).
  static std::string WriteVint(int32_t value);

  // The readers decode at |*cursor| and advance past what they read. They do
  // not check bounds: the caller guarantees the bytes exist (4, 8, or
  // VintSize() of the first byte).
  static int32_t ReadInt32(const char** cursor);
  static int64_t ReadInt64(const char** cursor);
  static int32_t ReadVint(const char** cursor);

  // The total length in bytes (1 to 9) of the vint whose first byte is
  // |first|, so a decoder can check it against the bytes that remain.
  static int VintSize(char first);

 private:
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
};

// One run of consecutive entries, compressed as a whole with the table's
// codec. Uncompressed stored form: "DATABLK*", then per entry the key length
// and value length (4 bytes each), the key and the value. No count, no
// terminator.
//
// Writing side: AddItem() ... ToString()/WriteToFile() ... ClearItems(), the
// same object (and codec scratch buffers) serving every block of a build.
// Reading side: FromString() once, then entries by position. A decoded block
// is one buffer holding its uncompressed bytes and the offset of each entry
// in it: keys and values are views into that buffer, not copies.
class DataBlock : public Block {
 public:
  // A codec outside kLzo..kSnappy is a fatal check ("not supported yet!"):
  // whoever reads a codec number from a file validates it first.
  explicit DataBlock(Compression_Codec::CompressionCodec codec);
  // A block compressed by |compression|, which it takes over; null stores
  // the block as it is.
  explicit DataBlock(util::Compression* compression);
  virtual ~DataBlock();

  // A new codec object for |codec|, owned by the caller; null for
  // kUnCompress. Other codecs outside kLzo..kSnappy are fatal, as for the
  // constructor.
  static util::Compression* NewCodec(Compression_Codec::CompressionCodec codec);

  // The compressed stored form; empty, after the log line "compress failed!",
  // when compression fails. Writers use Serialize() or WriteToFile(), which
  // report that failure as false.
  virtual std::string ToString() const;
  virtual bool FromString(const std::string& data);
  virtual bool Serialize(std::string* out) const;
  // As Serialize, but appends the stored form to |*out|, sparing a copy of
  // an uncompressed block. On failure |*out| is as it was.
  bool AppendStoredForm(std::string* out) const;

  // Decodes an uncompressed stored form into the entries. A missing magic
  // leaves the entries as they were; an entry that runs past the end is
  // refused, the entries before it staying decoded.
  bool FromStringInternal(const std::string& data);

  // The reader's decode of a block as the file stores it, consuming
  // |*stored|. |size_hint| is the uncompressed size recorded for the block:
  // a first guess for decompression, never trusted beyond that. A block
  // whose uncompressed form has no bytes decodes to no entries, as one
  // holding only the magic does. Logs nothing: false with the reason in
  // |*error| when the bytes cannot be a block. Unless |check_order|,
  // keys_sorted() stays false and searches scan (a block read for one walk
  // is never searched twice).
  bool Decode(std::string* stored, int64_t size_hint, std::string* error,
              bool check_order = true);

  // The reader's decode of checked stored bytes that stay where they are:
  // |codec| decompresses them into the block's own buffer, reused from the
  // previous decode and not zero-filled; without a codec (an uncompressed
  // table) they are copied into that buffer, unless |borrow|, when the
  // entries view |stored| itself, which the caller keeps unchanged for as
  // long as it reads the block. Otherwise as Decode.
  bool DecodeStored(const base::StringPiece& stored, util::Compression* codec,
                    int64_t size_hint, bool borrow, std::string* error, bool check_order);

  // Where a search for |key| stops in the uncompressed stored form |plain|,
  // without decoding it: the first entry in stored order whose key is not
  // less than |key|. The entries up to that one are checked against the
  // bytes that remain, and the search stops there: damage after the entry
  // is left to whoever reads the whole block (a scan, Verify, a cached
  // decode), unless a checksum was checked over the whole block first. On
  // success |*found| says whether there is such an entry, and |*entry_key|
  // and |*entry_value| view it in |plain|; false with the reason in
  // |*error|, as Decode gives it.
  static bool Search(const base::StringPiece& plain, const base::StringPiece& key, bool* found,
                     base::StringPiece* entry_key, base::StringPiece* entry_value,
                     std::string* error);

  // Why the entry at byte |entry| of a |size|-byte uncompressed form,
  // which needs |needed| bytes from there, makes it no block: the reason
  // Decode and Search give.
  static std::string IncompleteEntry(uint64_t entry, uint64_t needed, uint64_t size);

  // The length of the uncompressed form decoded last.
  int64_t GetDecodedSize() const { return view_.size(); }
  // The uncompressed form decoded last, and where entry |index| starts in
  // it (its two lengths, then its key and value).
  base::StringPiece GetDecoded() const { return view_; }
  uint32_t GetEntryOffset(size_t index) const {
    CheckIndex(index);
    return offsets_[index];
  }
  // The bytes a decoded block holds on to: its uncompressed form and its
  // entry offsets.
  size_t GetMemoryUsage() const {
    return decoded_.capacity() + owned_.capacity() + offsets_.capacity() * sizeof(offsets_[0]) +
           key_heads_.capacity() * sizeof(key_heads_[0]);
  }

  // Appends one entry to the writing side. A pair whose key and value are
  // both empty is dropped.
  void AddItem(const base::StringPiece& key, const base::StringPiece& value);
  // Empties the writing side and resets both sizes; decoded entries stay.
  void ClearItems();

  // Length of the uncompressed stored form, magic included; 0 when empty.
  int64_t GetUncompressedBufferSize() const;
  // Length of the stored form last produced by ToString()/Serialize().
  int64_t GetCompressedBufferSize() const;
  // When set, Serialize() also takes the CRC-32C of the stored form it
  // produces, for a writer's checksum section.
  void set_checksum_stored_form(bool on) { checksum_stored_form_ = on; }
  uint32_t GetStoredChecksum() const { return stored_checksum_; }
  // When set, Serialize() writes a block that |codec|, the block's own,
  // would shrink by less than an eighth in the codec's stored form
  // (util/compression/stored_form.h): every decoder of the codec reads it,
  // and a reader that knows the form uses its bytes without decompressing.
  // Nothing changes for kUnCompress.
  void set_stored_form_blocks(Compression_Codec::CompressionCodec codec);
  // Whether the stored form Serialize() produced last was the codec's
  // stored form.
  bool last_block_stored() const { return last_stored_; }
  // The writing side's uncompressed form, magic included; empty for a block
  // without entries.
  base::StringPiece GetUncompressedBuffer() const { return buffer_; }

  // Decoded entries. GetKey/GetValue/KeyPiece/ValuePiece check
  // index < GetDataItemSize().
  int GetDataItemSize() const { return static_cast<int>(offsets_.size()); }
  std::string GetKey(size_t index) const;
  std::string GetValue(size_t index) const;
  // Views of a decoded entry; valid until the next decode or destruction.
  base::StringPiece KeyPiece(size_t index) const {
    CheckIndex(index);
    return EntryKey(index);
  }
  base::StringPiece ValuePiece(size_t index) const {
    CheckIndex(index);
    return EntryValue(index);
  }
  // Both views at once, reading the entry's lengths once: a walk's step.
  void EntryPieces(size_t index, base::StringPiece* key, base::StringPiece* value) const {
    CheckIndex(index);
    const char* entry = view_.data() + offsets_[index];
    const uint32_t key_length = ReadLength(entry);
    key->set(entry + 8, key_length);
    value->set(entry + 8 + key_length, ReadLength(entry + 4));
  }

  // True when the decoded keys are in non-decreasing byte order (so also
  // for zero or one entry), as Decode found when asked to check.
  bool keys_sorted() const { return keys_sorted_; }

  // The position of the first stored entry whose key is not less than
  // |key|, or GetDataItemSize() when there is none. A binary search when
  // the keys are sorted, a forward scan otherwise: both give the entry a
  // scan from the first entry in stored order stops at.
  int FindFirstNotLess(const base::StringPiece& key) const;
  // Asks the processor for what FindFirstNotLess reads first, for a caller
  // that will search several blocks and can let their misses overlap.
  void PrefetchSearch() const;

  // Frees the codec and its scratch buffers once the block is decoded for
  // reading only, so that cached blocks do not each keep one. The block can
  // then neither encode nor decode compressed bytes again.
  void ReleaseCodec();
  bool holds_codec() const { return compression_.get() != NULL; }

 private:
  // Asks for every line of the key heads and entry offsets.
  void PrefetchAll() const;
  // Records the offset of every entry of |decoded_|, which opens with the
  // magic, and with |check_order| whether the keys are sorted. False when
  // an entry runs past the end: |*bad_entry| is its offset and |*needed|
  // the bytes it needs from there; the entries before it stay decoded.
  bool DecodeEntries(bool check_order, uint64_t* bad_entry, uint64_t* needed);
  // For a sorted block decoded with its order checked (one that is kept
  // and searched again), the length of the prefix all its keys share and
  // each key's next eight bytes as a big-endian number (zero-padded), so
  // that a search compares numbers in one small array and reads only the
  // keys those leave undecided.
  void BuildKeyHeads();
  // DecodeEntries, logging a failure at ERROR.
  bool DecodeAndLog();
  // Clears the entries; false, with the reason, for a form too large to
  // index.
  bool ResetEntries(std::string* error);
  // The decode of the uncompressed form |view_| into entries, for Decode
  // and DecodeStored.
  bool DecodeView(std::string* error, bool check_order);
  // Makes the entries view |decoded_|.
  void ViewDecoded() { view_ = base::StringPiece(decoded_); }

  void CheckIndex(size_t index) const {
    if (index >= offsets_.size()) IndexOutOfRange(index);
  }
  void IndexOutOfRange(size_t index) const;
  // The lengths and bytes of entry |index|, which exists.
  base::StringPiece EntryKey(size_t index) const {
    const char* entry = view_.data() + offsets_[index];
    return base::StringPiece(entry + 8, ReadLength(entry));
  }
  base::StringPiece EntryValue(size_t index) const {
    const char* entry = view_.data() + offsets_[index];
    const uint32_t key_length = ReadLength(entry);
    return base::StringPiece(entry + 8 + key_length, ReadLength(entry + 4));
  }
  static uint32_t ReadLength(const char* at) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  }

  std::unique_ptr<util::Compression> compression_;  // null for kUnCompress
  // Reading side: the uncompressed bytes the entries lie in, and where each
  // entry starts in them (a block holds less than 4 GiB). |view_| is
  // |decoded_| (the decodes of whole strings), |owned_| (DecodeStored) or a
  // caller's bytes (DecodeStored borrowing).
  base::StringPiece view_;
  std::string decoded_;
  util::ByteBuffer owned_;
  std::vector<uint32_t> offsets_;
  bool keys_sorted_;
  // See BuildKeyHeads; empty when the block has none.
  std::vector<uint64_t> key_heads_;
  uint32_t shared_prefix_;
  // Writing side.
  std::string buffer_;
  mutable int64_t compressed_size_;
  bool checksum_stored_form_;
  mutable uint32_t stored_checksum_;
  bool stored_form_;
  util::StoredFormCodec stored_codec_;
  mutable bool last_stored_;
  // Compressed bytes on their way into AppendStoredForm's output.
  mutable std::string scratch_;
};

// The fixed 60-byte record at the end of a file.
class FileTrailer : public Block {
 public:
  static constexpr int32_t kCurrentVersion = 1;

  FileTrailer();
  virtual ~FileTrailer();

  static int TrailerSize() { return 60; }

  virtual std::string ToString() const;
  // Needs exactly 60 bytes opening with the trailer magic. Neither the
  // version nor the codec number is validated here.
  virtual bool FromString(const std::string& data);

  int64_t get_file_info_offset() const { return file_info_offset_; }
  int64_t get_data_index_offset() const { return data_index_offset_; }
  int64_t get_meta_index_offset() const { return meta_index_offset_; }
  int32_t get_data_index_count() const { return data_index_count_; }
  int32_t get_meta_index_count() const { return meta_index_count_; }
  int64_t get_total_uncompressed_bytes() const {
    return total_uncompressed_bytes_;
  }
  int32_t get_entry_count() const { return entry_count_; }
  Compression_Codec::CompressionCodec get_compression_codec() const {
    return static_cast<Compression_Codec::CompressionCodec>(compression_codec_);
  }
  int32_t get_version() const { return version_; }
  // True when the trailer points at a meta index (either field set).
  bool names_meta_blocks() const { return meta_index_offset_ != 0 || meta_index_count_ != 0; }

  void set_file_info_offset(int64_t offset) { file_info_offset_ = offset; }
  void set_data_index_offset(int64_t offset) { data_index_offset_ = offset; }
  void set_data_index_count(int32_t count) { data_index_count_ = count; }
  void set_total_uncompressed_bytes(int64_t bytes) {
    total_uncompressed_bytes_ = bytes;
  }
  void set_entry_count(int32_t count) { entry_count_ = count; }
  void set_compression_codec(int32_t codec) { compression_codec_ = codec; }
  // The meta index between the data index and the trailer, and its entry
  // count; 0 and 0 when there is none.
  void set_meta_index_offset(int64_t offset) { meta_index_offset_ = offset; }
  void set_meta_index_count(int32_t count) { meta_index_count_ = count; }

 private:
  int64_t file_info_offset_;
  int64_t data_index_offset_;
  int32_t data_index_count_;
  int64_t meta_index_offset_;
  int32_t meta_index_count_;
  int64_t total_uncompressed_bytes_;
  int32_t entry_count_;
  int32_t compression_codec_;
  int32_t version_;
};

// The file-info block: an item count, four reserved items and the caller's
// metadata items. Each item is vint(key length), key, 01, vint(value
// length), value. The block has no magic.
class FileInfo : public Block {
 public:
  // Reserved keys, all under RESERVED_PREFIX. Plain character arrays: they
  // need no run-time initialisation, so every user of the library sees them
  // set, whatever the order of static construction.
  static constexpr char RESERVED_PREFIX[] = "hfile.";
  static constexpr char AVG_KEY_LEN[] = "hfile.AVG_KEY_LEN";
  static constexpr char AVG_VALUE_LEN[] = "hfile.AVG_VALUE_LEN";
  static constexpr char COMPARATOR[] = "hfile.COMPARATOR";
  static constexpr char LASTKEY[] = "hfile.LASTKEY";

  FileInfo();
  virtual ~FileInfo();

  // The item count, the four reserved items, then the caller's items in the
  // order added.
  virtual std::string ToString() const;
  // Reads reserved items into their fields (a later occurrence wins) and
  // every other item into meta_items. An average-length item counts only
  // when its value is 4 bytes; otherwise the field keeps its value and the
  // item goes to meta_items. False on truncated or inconsistent input.
  virtual bool FromString(const std::string& data);

  // Appends a caller item to the writing side and counts it. Reserved keys
  // are not refused; on reading, such an item overrides the reserved one.
  void AddItem(const std::string& key, const std::string& value);

  void set_last_key(const std::string& key) { last_key_ = key; }
  void set_avg_key_len(int32_t len) { avg_key_len_ = len; }
  void set_avg_value_len(int32_t len) { avg_value_len_ = len; }
  void set_comparator(const std::string& name) { comparator_ = name; }
  void set_item_num(int32_t num) { item_num_ = num; }
  const std::string& get_last_key() const { return last_key_; }
  int32_t get_avg_key_len() const { return avg_key_len_; }
  int32_t get_avg_value_len() const { return avg_value_len_; }
  const std::string& get_comparator() const { return comparator_; }
  int32_t get_item_num() const { return item_num_; }
  // The number of items FromString decoded, reserved ones included; a
  // sound file info counts as many (get_item_num), though no read relies
  // on it.
  int32_t get_decoded_item_count() const { return decoded_items_; }

  // The caller's items decoded by FromString(), in stored order.
  std::vector<std::pair<std::string, std::string> > meta_items;

 private:
  int32_t item_num_;
  int32_t decoded_items_;
  std::string last_key_;
  int32_t avg_key_len_;
  int32_t avg_value_len_;
  std::string comparator_;
  std::string buffer_;
};

// The data-index block: "IDXBLK)+", then per data block its offset
// (8 bytes), uncompressed size (4 bytes), vint(first key length) and first
// key. The trailer holds the entry count. The meta index has the same form,
// an entry per meta block holding its offset, stored size and name.
//
// The reading side keeps the block's bytes as they were read, in one
// buffer, and where each entry starts in it: decoding allocates nothing per
// entry, and a search reads keys in place.
class DataIndex : public Block {
 public:
  // One entry as a record of its own (the reading side does not keep
  // entries this way).
  struct DataBlockInfo {
    int64_t offset_;
    int32_t data_size_;
    std::string key_;
  };

  DataIndex();
  virtual ~DataIndex();

  // The entries added so far; empty while nothing was added.
  virtual std::string ToString() const;
  // False on a missing magic or an entry that runs past the end
  // ("incomplete file, ").
  virtual bool FromString(const std::string& data);
  // FromString, taking over the bytes of |*data| (left empty) instead of
  // copying them.
  bool Adopt(std::string* data);
  // FromString without the log line, stopping after |limit| entries when
  // |limit| is not negative; the bytes after them are left alone. |*used|,
  // when not null, is the length decoded. On failure |*error| says why.
  bool DecodeEntries(const std::string& data, int limit, size_t* used, std::string* error);

  // Records a data block just written: it starts where the previous one
  // ended, and the next one starts |compress_data_size| bytes later.
  void AddDataBlockInfo(int32_t compress_data_size,
                        int32_t uncompress_data_size,
                        const std::string& first_key);
  // Appends an entry with an explicit offset (a meta index entry: the meta
  // block's offset, stored size and name).
  void AddEntry(int64_t offset, int32_t size, const std::string& key);

  // Decoded entries. GetOffset/GetDataSize/GetKey/KeyPiece check the index.
  int GetBlockSize() const { return static_cast<int>(entries_.size()); }
  int64_t GetOffset(size_t index) const {
    CheckIndex(index);
    return ReadOffset(index);
  }
  int32_t GetDataSize(size_t index) const {
    CheckIndex(index);
    uint32_t raw;
    memcpy(&raw, raw_.data() + entries_[index] + 8, sizeof(raw));
    return static_cast<int32_t>(__builtin_bswap32(raw));
  }
  // The first key as a string of its own, made for every entry on the
  // first call; searches and other hot paths use KeyPiece.
  const std::string& GetKey(size_t index) const;
  // A view of the first key; valid until the next decode or destruction.
  base::StringPiece KeyPiece(size_t index) const {
    CheckIndex(index);
    return EntryKey(index);
  }

  // The block a search for |key| starts from: with L entries whose first key
  // is less than |key|, L - 1, or 0 when L is 0. A block whose first key
  // equals |key| is not chosen, since equal keys may end the block before
  // it. Returns -1 for an empty index.
  int FindMinimalBlock(const std::string& key) const;
  int FindMinimalBlock(const base::StringPiece& key) const;
  int FindMinimalBlock(const char* key) const { return FindMinimalBlock(base::StringPiece(key)); }

 private:
  // The heads of the first keys (as a cached data block keeps them) when
  // the index holds at least a few entries in sorted order, built by the
  // first search; null otherwise, and searches compare keys as they are.
  const std::vector<uint64_t>* KeyHeads() const;
  void CheckIndex(size_t index) const {
    if (index >= entries_.size()) IndexOutOfRange();
  }
  void IndexOutOfRange() const;
  // Decodes |raw_|: where each entry starts, checking every length; at most
  // |limit| entries when it is not negative. |*used| as for DecodeEntries.
  bool DecodeRaw(int limit, size_t* used, std::string* error);

  // Inline: every block read and the check of the index at open read it.
  int64_t ReadOffset(size_t index) const {
    uint64_t raw;
    memcpy(&raw, raw_.data() + entries_[index], sizeof(raw));
    return static_cast<int64_t>(__builtin_bswap64(raw));
  }
  base::StringPiece EntryKey(size_t index) const {
    const char* at = raw_.data() + entries_[index] + 12;
    // Keys under 128 bytes have a one-byte length (decoding refused
    // negative lengths).
    if (static_cast<signed char>(*at) >= 0) {
      return base::StringPiece(at + 1, static_cast<unsigned char>(*at));
    }
    const int32_t length = ReadVint(&at);
    return base::StringPiece(at, static_cast<uint32_t>(length));
  }

  // Reading side: the bytes read, and the offset of each entry in them.
  std::string raw_;
  std::vector<uint64_t> entries_;
  // Guards what the first call that needs it makes: GetKey's strings and
  // KeyHeads' heads.
  mutable std::mutex lazy_mu_;
  // GetKey's strings, made on its first call.
  mutable std::unique_ptr<std::vector<std::string> > key_strings_;
  // KeyHeads' state (kHeadsUnknown until the first search after a decode),
  // the heads and the length of the prefix all first keys share; written
  // under |lazy_mu_| before the state is published.
  enum { kHeadsUnknown = 0, kHeadsBuilt = 1, kHeadsNone = 2 };
  mutable std::atomic<int> heads_state_;
  mutable std::vector<uint64_t> key_heads_;
  mutable uint32_t shared_prefix_;
  // Writing side.
  std::string buffer_;
  int64_t last_offset_;
};

// CRC-32C (Castagnoli; the iSCSI polynomial) of |size| bytes, as commonly
// defined: the CRC of "123456789" is 0xE3069283. Uses the processor's CRC
// instructions when it has them.
uint32_t Crc32c(const char* data, size_t size);

// The checksum section of a table: a CRC-32C of every data block as the file
// stores it (after the codec), of the file info, of the data index and of
// the trailer, closed by a CRC-32C of all of the section's bytes before it.
// It is a meta block named "crc32c" in the meta index, which follows the
// data index; the trailer's meta index offset names that index (count 1). A
// reader that knows nothing of meta blocks ends the data index at that
// offset and reads the table as it would without them.
//
// Stored form: "METABLKc", vint(name length) and the name of the checksum
// kind ("crc32c"), the block count (4 bytes), one CRC per data block, the
// file info, data index and trailer CRCs, and the section's own CRC; every
// CRC 4 bytes big-endian.
class ChecksumBlock : public Block {
 public:
  static constexpr char kKindName[] = "crc32c";

  ChecksumBlock();
  virtual ~ChecksumBlock();

  virtual std::string ToString() const;
  // False, logging nothing, unless |data| is exactly one section of this
  // kind whose own CRC matches; Parse says why.
  virtual bool FromString(const std::string& data);
  bool Parse(const std::string& data, std::string* error);
  bool Parse(const base::StringPiece& data, std::string* error);

  // Reads only the fixed parts of the |size|-byte section: |head| holds
  // its first kHeadSize bytes (the magic, the kind name and the block
  // count), |end| its last kEndSize (the three section CRCs and its own).
  // The section's own CRC cannot be checked without the block CRCs
  // between them, so the result is unsealed: the section CRCs are in
  // place, the block CRCs are not until Seal. False, logging nothing,
  // unless the head is the one the writer writes and |size| is exactly
  // what its block count takes; |*error| says why.
  static constexpr int64_t kHeadSize = BlockInfo::kMagicSize + 1 + 6 + 4;
  static constexpr int64_t kEndSize = 16;
  bool ParseEnds(const base::StringPiece& head, const base::StringPiece& end, int64_t size,
                 std::string* error);
  // Parses the whole section |data| (as Parse does, its own CRC first) into
  // an unsealed one, which it must match in every fixed part; then the
  // block CRCs are in place. False, changing nothing, otherwise.
  bool Seal(const base::StringPiece& data, std::string* error);
  // False only between ParseEnds and a successful Seal.
  bool sealed() const { return sealed_; }
  // The number of block CRCs the section holds, sealed or not.
  int32_t block_count() const {
    return sealed_ ? static_cast<int32_t>(block_crcs_.size()) : block_count_;
  }

  // Empty until sealed.
  std::vector<uint32_t>& block_crcs() { return block_crcs_; }
  const std::vector<uint32_t>& block_crcs() const { return block_crcs_; }
  uint32_t file_info_crc() const { return file_info_crc_; }
  uint32_t data_index_crc() const { return data_index_crc_; }
  uint32_t trailer_crc() const { return trailer_crc_; }
  void set_file_info_crc(uint32_t crc) { file_info_crc_ = crc; }
  void set_data_index_crc(uint32_t crc) { data_index_crc_ = crc; }
  void set_trailer_crc(uint32_t crc) { trailer_crc_ = crc; }

 private:
  std::vector<uint32_t> block_crcs_;
  // The count ParseEnds read; block_crcs_.size() stands for it once sealed.
  int32_t block_count_;
  bool sealed_;
  uint32_t file_info_crc_;
  uint32_t data_index_crc_;
  uint32_t trailer_crc_;
};

// What a checksummed table holds between its data index and its trailer:
// the meta index, with one entry naming the checksum section
// (ChecksumBlock::kKindName), and the section itself. |offset| is where the
// meta index starts in the file.
std::string ChecksumMetaSection(const ChecksumBlock& sums, int64_t offset);

// The length of the checksum section of a table of |block_count| blocks.
int64_t ChecksumBlockSize(int32_t block_count);

// What lies between a table's data index and its trailer.
enum class MetaSectionKind {
  kNone,       // the trailer names no meta blocks, or only this library's
               // sections other than checksums
  kForeign,    // meta blocks, none bearing a mark of the checksum section
  kChecksums,  // the checksum section, sound
  kDamaged,    // a mark of the checksum section, but the section is not sound
};

// The file offset from which FindChecksumSection needs the file's bytes, for
// a trailer at |trailer_offset| naming a meta index at |meta_offset| and
// |block_count| data blocks: the earliest of the places it looks at that
// lie in the file, or |trailer_offset| when none does.
int64_t ChecksumSearchStart(int64_t meta_offset, int32_t block_count, int64_t trailer_offset);

// Finds the checksum section among a table's meta blocks. |tail| holds the
// file's bytes from |tail_offset| up to the trailer, which gives
// |meta_offset| and |meta_count| (the meta index) and |block_count| (data
// blocks). A single damaged byte must not make the section pass for
// foreign meta blocks, so any of its marks declares it: an entry named
// ChecksumBlock::kKindName in the meta index, or the section's own magic
// and kind name where a meta index entry points or where the writer puts
// it (ending at the trailer, sized for |block_count|). A declared section
// must then be exactly what the writer makes: sealed by its own CRC,
// holding |block_count| block checksums, and named by a meta index at
// |meta_offset| of |meta_count| entries. kChecksums with the section in
// |*sums|; kForeign and kDamaged with the reason in |*reason|; kNone when
// both meta fields are 0. The trailer's own CRC is the caller's to check.
// Logs nothing.
MetaSectionKind FindChecksumSection(const std::string& tail, int64_t tail_offset,
                                int64_t meta_offset, int32_t meta_count, int32_t block_count,
                                std::unique_ptr<ChecksumBlock>* sums, std::string* reason);

// A table's bytes from begin() up to its trailer (end()), read only where
// asked, so that finding the checksum section costs the few places its
// marks lie rather than the whole tail (the optional sections may be large).
class TailBytes {
 public:
  TailBytes(int64_t begin, int64_t end) : begin_(begin), end_(end) {}
  virtual ~TailBytes() {}
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  // Views the |size| bytes at file offset |offset|, which the caller keeps
  // within [begin(), end()); the view lives as long as this object. False
  // when they cannot be read (the implementation keeps why).
  virtual bool Read(int64_t offset, int64_t size, base::StringPiece* out) = 0;

 private:
  const int64_t begin_;
  const int64_t end_;
};

// Where a checksum section found unsealed lies, for its Seal on first use.
struct ChecksumSectionPlace {
  int64_t offset = 0;
  int64_t size = 0;
  // How a failure of the section is reported: its size, offset and what
  // found it, as the full search reports a section it refuses.
  std::string name;
};

// FindChecksumSection over |tail|, reading from it only the meta index's
// entries, the first bytes of each block they point to and of the place
// the writer puts the section, and the candidate sections themselves. The
// answer is the one the whole tail in one buffer gives, unless a read
// fails: then it is kDamaged and the failure is |tail|'s to report.
//
// With |unsealed| not null, a section that only one place can hold is not
// read whole when its fixed parts (ChecksumBlock::ParseEnds) and the meta
// index describe it as the writer does: it is returned unsealed, with its
// place in |*unsealed|, and its own CRC and block CRCs are left to Seal.
// Every other answer, and every refusal, is the one the full read gives;
// only the section's own CRC, which a damaged block CRC breaks, is
// checked later.
MetaSectionKind FindChecksumSection(TailBytes* tail, int64_t meta_offset, int32_t meta_count,
                                    int32_t block_count, std::unique_ptr<ChecksumBlock>* sums,
                                    std::string* reason, ChecksumSectionPlace* unsealed = NULL);

// The first bytes of the meta index at |meta_offset| of |tail|: at least
// |count| entries when they lie there (the whole of what lies before the
// trailer otherwise). False when it cannot be read.
bool ReadMetaIndexHead(TailBytes* tail, int64_t meta_offset, int32_t count, std::string* out);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SSTABLE_INTERNAL_H_
