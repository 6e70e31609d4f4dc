#include "file/sstable/internal/sstable_internal.h"

#include <isa-l/crc.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/file_base.h"
#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/key_order.h"
#include "file/sstable/internal/key_filter.h"
#include "util/compression/compression.h"

namespace file {
namespace sstable {

namespace {

// "begin: %p, end: %p" for a decoder whose next read would have ended at
// |needed| bytes past |cursor|. The position is computed as an integer: the
// decoder never forms a pointer beyond its buffer.
std::string PositionText(const char* cursor, uint64_t needed, const char* end) {
  char text[80];
  // The fixed text takes 14 characters, which leaves ample room for two printed pointers; snprintf
  // would cut a longer result rather than overrun the buffer.
  snprintf(
      text, sizeof(text), "begin: %p, end: %p",
      reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(cursor) + needed),
      static_cast<const void*>(end));
  return text;
}

// Gives NULL for a codec it has no name for; the DataBlock constructor turns that into a fatal
// check.
const char* CodecAlgorithmName(Compression_Codec::CompressionCodec codec) {
  switch (codec) {
    case Compression_Codec::kLzo:
      return "lzo";
    case Compression_Codec::kZlib:
      return "zlib";
    case Compression_Codec::kGzip:
      return "gzip";
    case Compression_Codec::kSnappy:
      return "snappy";
    default:
      return NULL;
  }
}

}  // namespace

// ---------------------------------------------------------------- BlockInfo

bool BlockInfo::MatchMagic(const char* data, size_t size, const char* magic) {
  // The size test has to come first, or memcmp could read past a short buffer. Only the leading
  // kMagicSize bytes count, so a whole section can be passed as well as a bare magic.
  return size >= kMagicSize && memcmp(data, magic, kMagicSize) == 0;
}

bool BlockInfo::MatchMagic(const std::string& data, const char* magic) {
  return MatchMagic(data.data(), data.size(), magic);
}

BlockInfo::Type BlockInfo::GetBlockType(const std::string& magic) {
  if (MatchMagic(magic, kDataBlockMagic)) return kData;
  if (MatchMagic(magic, kIndexBlockMagic)) return kIndex;
  if (MatchMagic(magic, kMetaBlockMagic)) return kMeta;
  if (MatchMagic(magic, kTrailerBlockMagic)) return kTrailer;
  return kUnknown;
}

// -------------------------------------------------------------------- Block

Block::~Block() {}

std::string Block::ToString() const { return std::string(); }

// The default refuses to decode; a section that can be read back overrides it.
bool Block::FromString(const std::string& /*data*/) { return false; }

// The default cannot fail. DataBlock has its own version because a codec can, and ToString has no
// way to report that.
bool Block::Serialize(std::string* out) const {
  *out = ToString();
  return true;
}

bool Block::WriteToFile(FileBase* file) const {
  std::string stored;
  if (!Serialize(&stored)) return false;
  // A section with no bytes is a success without a write, which is the case for a data block that
  // got no items and has no codec.
  if (stored.empty()) return true;
  Status status = file->Write(stored.data(), stored.size());
  if (!status.ok()) {
    LOG(WARNING) << status.ToString();
    return false;
  }
  return true;
}

std::string Block::WriteInt32(int32_t value) { return base::IntToBytes(value); }

std::string Block::WriteInt64(int64_t value) {
  return base::Int64ToBytes(value);
}

// Values from -112 to 127 take one byte. Others get a marker that holds sign and length, then the
// payload, high byte first: 300 (0x012C) becomes 8E 01 2C, with marker -114 for two bytes. A
// negative value stores its complement: -200 has payload 199 and becomes 87 C7, with marker -121.
std::string Block::WriteVint(int32_t value) {
  std::string out;
  if (value >= -112 && value <= 127) {
    out.push_back(static_cast<char>(value));
    return out;
  }
  int marker = -112;
  uint32_t payload = static_cast<uint32_t>(value);
  if (value < 0) {
    payload = ~payload;
    marker = -120;
  }
  int bytes = 0;
  // Counts the payload bytes without leading zero bytes and moves the marker down by one for each.
  // The payload cannot be zero here, as 0 and -1 were written in one byte above.
  for (uint32_t rest = payload; rest != 0; rest >>= 8) {
    --marker;
    ++bytes;
  }
  out.push_back(static_cast<char>(marker));
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(static_cast<char>((payload >> (8 * i)) & 0xFF));
  }
  return out;
}

int32_t Block::ReadInt32(const char** cursor) {
  return base::BytesToInt(cursor);
}

int64_t Block::ReadInt64(const char** cursor) {
  return base::BytesToInt64(cursor);
}

// Gives the total length including the marker, from the first byte alone, so callers can check the
// bounds before ReadVint. Marker -114 gives -111 + 114 = 3, and marker -121 gives -119 + 121 = 2.
int Block::VintSize(char first) {
  int f = static_cast<signed char>(first);
  if (f >= -112) return 1;
  return f < -120 ? -119 - f : -111 - f;
}

// Reads without any bounds check: the caller must first make sure that VintSize bytes are left.
// The cursor ends just after the number.
int32_t Block::ReadVint(const char** cursor) {
  int f = static_cast<signed char>(**cursor);
  int size = VintSize(**cursor);
  ++*cursor;
  if (size == 1) return f;
  uint32_t acc = 0;
  // The bytes are widened as unsigned; a sign-extended byte of 0x80 or more would overwrite the
  // higher bits already gathered.
  for (int i = 1; i < size; ++i) {
    acc = (acc << 8) | static_cast<unsigned char>(**cursor);
    ++*cursor;
  }
  // Markers below -120 stand for negative values, so the complement taken by WriteVint is undone:
  // payload 199 gives -200 again.
  if (f < -120) acc = ~acc;
  return static_cast<int32_t>(acc);
}

// ---------------------------------------------------------------- DataBlock

util::Compression* DataBlock::NewCodec(Compression_Codec::CompressionCodec codec) {
  if (codec == Compression_Codec::kUnCompress) return NULL;
  const char* name = CodecAlgorithmName(codec);
  if (name == NULL) {
    CHECK(false) << "not supported yet!";
    return NULL;
  }
  util::Compression* compression = util::Compression::GetCompressionAlgorithm(name);
  CHECK(compression != NULL) << "invalid compression algorithm: " << name;
  VLOG(5) << "compression algorithm for the data block: " << name;
  return compression;
}

DataBlock::DataBlock(Compression_Codec::CompressionCodec codec) : DataBlock(NewCodec(codec)) {}

DataBlock::DataBlock(util::Compression* compression)
    : compression_(compression),
      keys_sorted_(true),
      shared_prefix_(0),
      compressed_size_(0),
      checksum_stored_form_(false),
      stored_checksum_(0),
      stored_form_(false),
      stored_codec_(util::StoredFormCodec::kSnappy),
      last_stored_(false) {}

DataBlock::~DataBlock() {}

// Entries already decoded stay readable, since they live in decoded_ and offsets_. From here on
// the block counts as uncompressed, so it must not be used to read or write compressed data.
void DataBlock::ReleaseCodec() { compression_.reset(); }

void DataBlock::set_stored_form_blocks(Compression_Codec::CompressionCodec codec) {
  const char* name = CodecAlgorithmName(codec);
  stored_form_ = compression_.get() != NULL && name != NULL &&
                 util::StoredFormCodecForName(name, &stored_codec_);
}

bool DataBlock::Serialize(std::string* out) const {
  last_stored_ = false;
  if (compression_.get() == NULL) {
    *out = buffer_;
  } else if (stored_form_) {
    if (!util::CompressOrStore(compression_.get(), stored_codec_, buffer_.data(), buffer_.size(),
                               out, &last_stored_)) {
      LOG(ERROR) << "compress failed!";
      out->clear();
      return false;
    }
  } else if (!compression_->Compress(buffer_.data(), buffer_.size(), out)) {
    LOG(ERROR) << "compress failed!";
    out->clear();
    return false;
  }
  compressed_size_ = out->size();
  if (checksum_stored_form_) stored_checksum_ = Crc32c(out->data(), out->size());
  return true;
}

// Appends the stored bytes behind what *out already holds, and leaves *out as it was on failure.
// Without a codec the bytes go straight from buffer_, saving the extra copy that Serialize would
// make.
bool DataBlock::AppendStoredForm(std::string* out) const {
  if (compression_.get() == NULL) {
    out->append(buffer_);
    compressed_size_ = buffer_.size();
    if (checksum_stored_form_) stored_checksum_ = Crc32c(buffer_.data(), buffer_.size());
    return true;
  }
  // Serialize replaces the contents of its output, so it cannot be given *out directly. It also
  // records the size and the checksum. scratch_ belongs to the block, so two threads must not call
  // this on the same block at once.
  if (!Serialize(&scratch_)) return false;
  out->append(scratch_);
  return true;
}

// A failed compression gives an empty string, the same as an empty plain block; callers that must
// tell them apart use Serialize.
std::string DataBlock::ToString() const {
  std::string out;
  Serialize(&out);
  return out;
}

bool DataBlock::FromString(const std::string& data) {
  if (compression_.get() == NULL) return FromStringInternal(data);
  std::string plain;
  if (!compression_->Uncompress(data.data(), data.size(), &plain)) {
    LOG(ERROR) << "uncompress failed!";
    return false;
  }
  if (!BlockInfo::MatchMagic(plain, BlockInfo::kDataBlockMagic)) {
    LOG(INFO) << "invalid data block header.";
    return false;
  }
  decoded_.swap(plain);
  ViewDecoded();
  return DecodeAndLog();
}

bool DataBlock::FromStringInternal(const std::string& data) {
  if (!BlockInfo::MatchMagic(data, BlockInfo::kDataBlockMagic)) {
    LOG(INFO) << "invalid data block header.";
    return false;
  }
  decoded_ = data;
  ViewDecoded();
  return DecodeAndLog();
}

bool DataBlock::DecodeAndLog() {
  std::string error;
  if (!ResetEntries(&error)) {
    LOG(ERROR) << error;
    return false;
  }
  uint64_t bad_entry = 0;
  uint64_t needed = 0;
  if (DecodeEntries(true, &bad_entry, &needed)) return true;
  LOG(ERROR) << "not a complete data block, "
             << PositionText(view_.data() + bad_entry, needed, view_.data() + view_.size());
  return false;
}

namespace {

// The bytes entry |entry| takes when it fits in the |left| bytes from it,
// else 0 (an entry takes at least its 8 bytes of lengths). |*needed| is
// what it takes, for the report of one that does not fit.
inline uint64_t EntrySize(const char* entry, uint64_t left, uint64_t* needed) {
  // The two lengths cannot be read from fewer than 8 bytes, so the report asks for those 8 alone.
  if (left < 8) {
    *needed = 8;
    return 0;
  }
  const unsigned char* b = reinterpret_cast<const unsigned char*>(entry);
  // Lengths with the top bit set are negative int32s; read unsigned, they
  // always run past a block (blocks stay below 2^31 bytes).
  const uint32_t key_len = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                           (uint32_t{b[2]} << 8) | b[3];
  const uint32_t value_len = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) |
                             (uint32_t{b[6]} << 8) | b[7];
  *needed = 8 + uint64_t{key_len} + value_len;
  // The sum is 64 bits wide and cannot wrap: two lengths of 2147483647 give 4294967302. *needed is
  // set before this test because the error text uses it. A key of 3 and a value of 5 bytes take
  // 16.
  if ((key_len | value_len) >> 31 != 0 || *needed > left) return 0;
  return *needed;
}

}  // namespace

std::string DataBlock::IncompleteEntry(uint64_t entry, uint64_t needed, uint64_t size) {
  return "not a complete data block, entry at byte " + std::to_string(entry) + " needs " +
         std::to_string(needed) + " bytes, " + std::to_string(size - entry) + " left";
}

bool DataBlock::Search(const base::StringPiece& plain, const base::StringPiece& key,
                       bool* found, base::StringPiece* entry_key,
                       base::StringPiece* entry_value, std::string* error) {
  *found = false;
  if (plain.empty()) return true;  // a block without entries
  if (!BlockInfo::MatchMagic(plain.data(), plain.size(), BlockInfo::kDataBlockMagic)) {
    *error = "invalid data block header.";
    return false;
  }
  const char* begin = plain.data();
  const char* end = begin + plain.size();
  const char* cursor = begin + BlockInfo::kMagicSize;
  uint64_t needed = 0;
  while (cursor < end) {
    const uint64_t size = EntrySize(cursor, end - cursor, &needed);
    if (size == 0) {
      *error = DataBlock::IncompleteEntry(cursor - begin, needed, plain.size());
      return false;
    }
    const base::StringPiece candidate(cursor + 8, ReadLength(cursor));
    if (!KeyLess(candidate, key)) {
      *found = true;
      *entry_key = candidate;
      entry_value->set(cursor + 8 + candidate.size(), ReadLength(cursor + 4));
      return true;
    }
    cursor += size;
  }
  return true;
}

bool DataBlock::Decode(std::string* stored, int64_t size_hint, std::string* error,
                       bool check_order) {
  std::string plain;
  if (compression_.get() != NULL) {
    if (!compression_->Uncompress(stored->data(), stored->size(),
                                  size_hint > 0 ? size_hint : 0, &plain)) {
      *error = "uncompress failed!";
      return false;
    }
  } else {
    plain.swap(*stored);
  }
  decoded_.swap(plain);
  ViewDecoded();
  return DecodeView(error, check_order);
}

bool DataBlock::DecodeStored(const base::StringPiece& stored, util::Compression* codec,
                             int64_t size_hint, bool borrow, std::string* error,
                             bool check_order) {
  decoded_.clear();
  if (codec != NULL) {
    if (!codec->UncompressTo(stored.data(), stored.size(), size_hint > 0 ? size_hint : 0,
                             &owned_)) {
      view_.clear();
      offsets_.clear();
      key_heads_.clear();
      *error = "uncompress failed!";
      return false;
    }
    view_.set(owned_.data(), owned_.size());
  } else if (borrow) {
    view_ = stored;
  } else {
    if (!stored.empty()) memcpy(owned_.Reset(stored.size()), stored.data(), stored.size());
    view_.set(owned_.data(), stored.size());
  }
  return DecodeView(error, check_order);
}

bool DataBlock::DecodeView(std::string* error, bool check_order) {
  if (view_.empty()) {
    // What an empty block is stored as: no bytes, or a codec's form of none.
    view_.clear();
    offsets_.clear();
    key_heads_.clear();
    keys_sorted_ = true;
    return true;
  }
  if (!BlockInfo::MatchMagic(view_.data(), view_.size(), BlockInfo::kDataBlockMagic)) {
    offsets_.clear();
    key_heads_.clear();
    *error = "invalid data block header.";
    return false;
  }
  if (!ResetEntries(error)) return false;
  uint64_t bad_entry = 0;
  uint64_t needed = 0;
  if (DecodeEntries(check_order, &bad_entry, &needed)) return true;
  *error = DataBlock::IncompleteEntry(bad_entry, needed, view_.size());
  return false;
}

bool DataBlock::ResetEntries(std::string* error) {
  offsets_.clear();
  key_heads_.clear();
  keys_sorted_ = true;
  // Entry offsets are 32-bit; no block the index can describe comes near.
  if (view_.size() > UINT32_MAX) {
    *error = "a data block of " + std::to_string(view_.size()) +
             " bytes, more than a block can hold";
    decoded_.clear();
    view_.clear();
    return false;
  }
  return true;
}

bool DataBlock::DecodeEntries(bool check_order, uint64_t* bad_entry, uint64_t* needed_bytes) {
  const char* begin = view_.data();
  const char* end = begin + view_.size();
  const char* cursor = begin + BlockInfo::kMagicSize;
  // Most entries are alike in size: reserve for what the first suggests.
  if (cursor + 8 <= end) {
    uint64_t first = 0;
    const uint64_t size = EntrySize(cursor, end - cursor, &first);
    if (size > 0) offsets_.reserve((end - cursor) / size + 1);
  }
  base::StringPiece previous;
  keys_sorted_ = check_order;
  while (cursor < end) {
    const uint64_t size = EntrySize(cursor, end - cursor, needed_bytes);
    if (size == 0) {
      *bad_entry = cursor - begin;
      return false;
    }
    if (keys_sorted_) {
      const base::StringPiece key(cursor + 8, ReadLength(cursor));
      if (!offsets_.empty() && KeyLess(key, previous)) keys_sorted_ = false;
      previous = key;
    }
    offsets_.push_back(static_cast<uint32_t>(cursor - begin));
    cursor += size;
  }
  // Too few entries to be out of order.
  if (offsets_.size() < 2) keys_sorted_ = true;
  if (check_order && keys_sorted_) BuildKeyHeads();
  return true;
}

namespace {

// The eight bytes of |key| after its first |skip| (at most its length) as a
// big-endian number, zero-padded: keys that share their first |skip| bytes
// have heads in their own order (equal heads decide nothing).
uint64_t KeyHead(const base::StringPiece& key, size_t skip) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(key.data()) + skip;
  // |skip| must not exceed the key's length, or this subtraction would wrap around.
  const size_t left = key.size() - skip;
  if (left >= 8) {
    uint64_t raw;
    // The key can start at any address, so the bytes are copied rather than read through a
    // uint64_t pointer. Swapping the bytes of a little-endian load puts the first one on top,
    // which makes numeric order equal to byte order.
    memcpy(&raw, at, 8);
    return __builtin_bswap64(raw);
  }
  uint64_t head = 0;
  // With "abcd" and a skip of 2 the head is 0x6364000000000000. The padding makes "a" and "a"
  // followed by a zero byte look alike, which is why equal heads need a comparison of the keys
  // themselves.
  for (size_t i = 0; i < 8; ++i) head = (head << 8) | (i < left ? at[i] : 0);
  return head;
}

// The length of the prefix |first| and |last| share.
size_t SharedPrefix(const base::StringPiece& first, const base::StringPiece& last) {
  // For "user1" and "user9" this is 4. In sorted order the keys between the two must start with
  // the same bytes.
  size_t shared = 0;
  while (shared < first.size() && shared < last.size() && first[shared] == last[shared]) {
    ++shared;
  }
  return shared;
}

// Where a search for |key| may land among sorted keys that all start with
// the |shared| bytes of |first| and whose heads are |heads| (|size| of
// them): the range [*low, *high) of keys whose order to |key| the heads
// leave open; keys before it are less than |key|, keys from it on more.
void NarrowByHeads(const base::StringPiece& key, const base::StringPiece& first, size_t shared,
                   const uint64_t* heads, int size, int* low, int* high) {
  // A key without the shared prefix is below or above them all.
  const size_t n = std::min(key.size(), shared);
  const int order = n == 0 ? 0 : memcmp(key.data(), first.data(), n);
  // A key that ends inside the shared prefix sorts before all keys: with "user" shared, "use"
  // gives the empty range at 0. A key such as "usf" is greater than the prefix and gives the empty
  // range at the end, below.
  if (order < 0 || (order == 0 && key.size() < shared)) {
    *low = *high = 0;
    return;
  }
  if (order > 0) {
    *low = *high = size;
    return;
  }
  // The key has at least |shared| bytes here, as KeyHead requires. With heads 10, 20, 20, 30 a
  // head of 20 gives the range [1, 3), while 25 gives [3, 3), which settles the answer without
  // comparing a key.
  const uint64_t head = KeyHead(key, shared);
  *low = static_cast<int>(std::lower_bound(heads, heads + size, head) - heads);
  *high = static_cast<int>(std::upper_bound(heads + *low, heads + size, head) - heads);
}

// The first position in [low, high) whose key (|key_at| of it) is not less
// than |key|, or |high|: the keys in the range are sorted.
template <typename KeyAt>
int FirstNotLessIn(int low, int high, const base::StringPiece& key, const KeyAt& key_at) {
  // Keys before low are less than |key| and keys from high on are not, so the two meet at the
  // answer. For keys b, d, f and a search for e: mid 1 moves low to 2, mid 2 moves high to 2, and
  // the result is 2.
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (KeyLess(key_at(mid), key)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

}  // namespace

void DataBlock::BuildKeyHeads() {
  // Small blocks are searched quickly enough by their keys.
  const size_t kMinEntries = 8;
  key_heads_.clear();
  // The empty key_heads_ tells FindFirstNotLess to search the keys alone.
  if (offsets_.size() < kMinEntries) return;
  // In a sorted block every key shares what the first and last share.
  const size_t shared = SharedPrefix(EntryKey(0), EntryKey(offsets_.size() - 1));
  // Stored together with the heads because a search must skip the same number of bytes when it
  // takes the head of its own key.
  shared_prefix_ = static_cast<uint32_t>(shared);
  key_heads_.resize(offsets_.size());
  for (size_t i = 0; i < offsets_.size(); ++i) key_heads_[i] = KeyHead(EntryKey(i), shared);
}

// The order of the keys is not checked while writing. A caller that wants fast lookups has to add
// them in ascending byte order; a reader finds out by comparing them. Key "ab" with value "xyz"
// takes 13 bytes: lengths 2 and 3 in four bytes each, then abxyz.
void DataBlock::AddItem(const base::StringPiece& key,
                        const base::StringPiece& value) {
  if (key.empty() && value.empty()) return;
  // The magic goes in with the first item, so a block without items has an empty buffer_. Decode
  // knows that form as a block with no entries.
  if (buffer_.empty()) {
    buffer_.append(BlockInfo::kDataBlockMagic, BlockInfo::kMagicSize);
  }
  // The two big-endian lengths, as WriteInt32 writes them, in one append.
  const uint32_t lengths[2] = {static_cast<uint32_t>(key.size()),
                               static_cast<uint32_t>(value.size())};
  char header[8];
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 4; ++j) {
      header[4 * i + j] = static_cast<char>(lengths[i] >> (24 - 8 * j));
    }
  }
  buffer_.append(header, sizeof(header));
  buffer_.append(key.data(), key.size());
  buffer_.append(value.data(), value.size());
}

// Resets the writing side alone; entries decoded earlier remain readable.
void DataBlock::ClearItems() {
  buffer_.clear();
  compressed_size_ = 0;
}

// Counts the magic and the 8 bytes of lengths per entry along with the keys and values.
int64_t DataBlock::GetUncompressedBufferSize() const { return buffer_.size(); }

// The size from the last successful Serialize or AppendStoredForm, or 0 if there was none since
// construction or ClearItems. Items added later are not reflected.
int64_t DataBlock::GetCompressedBufferSize() const { return compressed_size_; }

void DataBlock::IndexOutOfRange(size_t index) const {
  // The text this precondition has always reported.
  LOG(FATAL) << "Check failed: index < data_items_.size() && !data_items_.empty(). " << index
             << ", " << offsets_.size();
}

// Returns a copy, which stays valid when the block is decoded again.
std::string DataBlock::GetKey(size_t index) const {
  return KeyPiece(index).as_string();
}

std::string DataBlock::GetValue(size_t index) const {
  return ValuePiece(index).as_string();
}

void DataBlock::PrefetchSearch() const {
  if (!keys_sorted_ || key_heads_.empty()) return;
  // The lines the search's first probes read: all of a small block's
  // heads, a few spread over a large block's (asking for every line of
  // many large blocks at once only crowds them out).
  const char* heads_bytes = reinterpret_cast<const char*>(key_heads_.data());
  const size_t heads_size = key_heads_.size() * sizeof(key_heads_[0]);
  const size_t kMostLines = 8;
  const size_t step = std::max<size_t>(64, heads_size / kMostLines / 64 * 64);
  for (size_t at = 0; at < heads_size; at += step) __builtin_prefetch(heads_bytes + at);
}

void DataBlock::PrefetchAll() const {
  const char* heads_bytes = reinterpret_cast<const char*>(key_heads_.data());
  const size_t heads_size = key_heads_.size() * sizeof(key_heads_[0]);
  for (size_t at = 0; at < heads_size; at += 64) __builtin_prefetch(heads_bytes + at);
  const char* offsets_bytes = reinterpret_cast<const char*>(offsets_.data());
  const size_t offsets_size = offsets_.size() * sizeof(offsets_[0]);
  for (size_t at = 0; at < offsets_size; at += 64) __builtin_prefetch(offsets_bytes + at);
}

int DataBlock::FindFirstNotLess(const base::StringPiece& key) const {
  const int size = static_cast<int>(offsets_.size());
  if (!keys_sorted_) {
    int i = 0;
    while (i < size && KeyLess(EntryKey(i), key)) ++i;
    return i;
  }
  // The keys below |key| form a prefix of a sorted block; find its end.
  int low = 0;
  int high = size;
  if (!key_heads_.empty()) {
    // A block searched from the cache is rarely in the processor's caches:
    // ask for all it reads at once rather than one miss after another.
    PrefetchAll();
    NarrowByHeads(key, EntryKey(0), shared_prefix_, key_heads_.data(), size, &low, &high);
  }
  return FirstNotLessIn(low, high, key, [this](int i) { return EntryKey(i); });
}

// -------------------------------------------------------------- FileTrailer

FileTrailer::FileTrailer()
    : file_info_offset_(-1),
      data_index_offset_(-1),
      data_index_count_(0),
      meta_index_offset_(0),
      meta_index_count_(0),
      total_uncompressed_bytes_(0),
      entry_count_(0),
      compression_codec_(Compression_Codec::kUnCompress),
      version_(kCurrentVersion) {}

FileTrailer::~FileTrailer() {}

// The fields have fixed widths, 52 bytes after the magic, and no tags. Their order here is the
// format, so any change must be made in FromString and in TrailerSize as well.
std::string FileTrailer::ToString() const {
  std::string out(BlockInfo::kTrailerBlockMagic, BlockInfo::kMagicSize);
  out.append(WriteInt64(file_info_offset_));
  out.append(WriteInt64(data_index_offset_));
  out.append(WriteInt32(data_index_count_));
  out.append(WriteInt64(meta_index_offset_));
  out.append(WriteInt32(meta_index_count_));
  out.append(WriteInt64(total_uncompressed_bytes_));
  out.append(WriteInt32(entry_count_));
  out.append(WriteInt32(compression_codec_));
  out.append(WriteInt32(version_));
  return out;
}

bool FileTrailer::FromString(const std::string& data) {
  // The exact size match lets the reads below go without bounds checks.
  if (data.size() != static_cast<size_t>(TrailerSize())) {
    LOG(ERROR) << "error size: " << data.size();
    return false;
  }
  if (!BlockInfo::MatchMagic(data, BlockInfo::kTrailerBlockMagic)) {
    LOG(ERROR) << "invalid block magic.";
    return false;
  }
  const char* cursor = data.data() + BlockInfo::kMagicSize;
  file_info_offset_ = ReadInt64(&cursor);
  data_index_offset_ = ReadInt64(&cursor);
  data_index_count_ = ReadInt32(&cursor);
  meta_index_offset_ = ReadInt64(&cursor);
  meta_index_count_ = ReadInt32(&cursor);
  total_uncompressed_bytes_ = ReadInt64(&cursor);
  entry_count_ = ReadInt32(&cursor);
  // The codec and the version are taken as stored; any number is accepted here, so rejecting an
  // unsupported one is up to the caller.
  compression_codec_ = ReadInt32(&cursor);
  version_ = ReadInt32(&cursor);
  VLOG(6) << "trailer size: " << data.size()
          << ", file info offset: " << file_info_offset_
          << ", data index offset: " << data_index_offset_
          << ", data index count: " << data_index_count_;
  return true;
}

// ----------------------------------------------------------------- FileInfo

namespace {

// Key "k" with value "vv" becomes 01 6B 01 02 76 76: the key length, the key, the 01 marker, the
// value length and the value.
void AppendItem(const std::string& key, const std::string& value,
                std::string* out) {
  out->append(Block::WriteVint(static_cast<int32_t>(key.size())));
  out->append(key);
  out->push_back('\x01');
  out->append(Block::WriteVint(static_cast<int32_t>(value.size())));
  out->append(value);
}

// Reads a vint length at |*cursor| if it fits before |end| and is not
// negative.
bool ReadLength(const char** cursor, const char* end, int32_t* length) {
  // VintSize reads the first byte, so the test for an empty rest must come first. The cursor stays
  // put when the number does not fit, but has moved past it when the number is negative.
  if (*cursor >= end || Block::VintSize(**cursor) > end - *cursor) {
    return false;
  }
  *length = Block::ReadVint(cursor);
  return *length >= 0;
}

}  // namespace

FileInfo::FileInfo()
    : item_num_(4),
      decoded_items_(0),
      avg_key_len_(0),
      avg_value_len_(0),
      comparator_("com.zembrot.util.Bytes$ByteArrayComparator") {}

FileInfo::~FileInfo() {}

std::string FileInfo::ToString() const {
  std::string out = WriteInt32(item_num_);
  AppendItem(AVG_KEY_LEN, WriteInt32(avg_key_len_), &out);
  AppendItem(AVG_VALUE_LEN, WriteInt32(avg_value_len_), &out);
  AppendItem(COMPARATOR, comparator_, &out);
  AppendItem(LASTKEY, last_key_, &out);
  // buffer_ holds the items from AddItem, already encoded, so they follow the four fixed ones in
  // the order they were added.
  out.append(buffer_);
  return out;
}

bool FileInfo::FromString(const std::string& data) {
  if (data.empty()) return true;
  const char* begin = data.data();
  const char* end = begin + data.size();
  if (data.size() < 4) {
    LOG(ERROR) << "incomplete file info, " << data.size() << " bytes";
    return false;
  }
  const char* cursor = begin;
  item_num_ = ReadInt32(&cursor);
  while (cursor < end) {
    VLOG(7) << "BEGIN:" << (cursor - begin);
    const char* item = cursor;
    int32_t key_len = 0;
    int32_t value_len = 0;
    // The key must leave room for its 01 marker, which is not validated.
    bool complete =
        ReadLength(&cursor, end, &key_len) && key_len < end - cursor;
    const char* key_start = cursor;
    if (complete) {
      cursor += key_len + 1;
      complete =
          ReadLength(&cursor, end, &value_len) && value_len <= end - cursor;
    }
    if (!complete) {
      LOG(ERROR) << "incomplete file info item at offset " << (item - begin)
                 << " of " << data.size();
      return false;
    }
    std::string key(key_start, key_len);
    const char* value = cursor;
    cursor += value_len;
    ++decoded_items_;
    if ((key == AVG_KEY_LEN || key == AVG_VALUE_LEN) && value_len == 4) {
      const char* at = value;
      int32_t number = ReadInt32(&at);
      if (key == AVG_KEY_LEN) {
        avg_key_len_ = number;
        VLOG(7) << "avg key len: " << avg_key_len_;
      } else {
        avg_value_len_ = number;
        VLOG(7) << "avg value len: " << avg_value_len_;
      }
    } else if (key == COMPARATOR) {
      comparator_.assign(value, value_len);
      VLOG(7) << "comparator: " << comparator_;
    } else if (key == LASTKEY) {
      last_key_.assign(value, value_len);
      VLOG(7) << "last key: " << last_key_;
    } else {
      meta_items.push_back(std::make_pair(key, std::string(value, value_len)));
    }
  }
  return true;
}

// The count must grow with the buffer, because ToString writes it in front of the items.
void FileInfo::AddItem(const std::string& key, const std::string& value) {
  AppendItem(key, value, &buffer_);
  ++item_num_;
}

// ---------------------------------------------------------------- DataIndex

DataIndex::DataIndex() : heads_state_(kHeadsUnknown), shared_prefix_(0), last_offset_(0) {}

DataIndex::~DataIndex() {}

// Gives the entries added for writing, not those that were decoded. It is empty, without even a
// magic, until the first AddEntry.
std::string DataIndex::ToString() const { return buffer_; }

bool DataIndex::FromString(const std::string& data) {
  // Adopt empties its argument, so the caller's string is copied first.
  std::string copy = data;
  return Adopt(&copy);
}

// Takes the bytes over without a copy. A wrong magic leaves *data alone; after that it is emptied,
// even if the entries prove to be incomplete.
bool DataIndex::Adopt(std::string* data) {
  if (!BlockInfo::MatchMagic(*data, BlockInfo::kIndexBlockMagic)) {
    LOG(ERROR) << "invalid data index header";
    return false;
  }
  raw_.swap(*data);
  // After the swap *data holds the bytes of the previous index, which the caller should not see.
  data->clear();
  std::string error;
  if (!DecodeRaw(-1, NULL, &error)) {
    LOG(ERROR) << error;
    return false;
  }
  return true;
}

bool DataIndex::DecodeEntries(const std::string& data, int limit, size_t* used,
                              std::string* error) {
  if (!BlockInfo::MatchMagic(data, BlockInfo::kIndexBlockMagic)) {
    *error = "invalid data index header";
    return false;
  }
  // A meta index is read together with the blocks it names, which may be
  // large: its few entries are decoded from a copy of the first bytes
  // when they lie there, which gives what the whole would.
  const size_t kPrefix = 4096;
  if (limit >= 0 && data.size() > kPrefix) {
    raw_.assign(data, 0, kPrefix);
    std::string ignored;
    if (DecodeRaw(limit, used, &ignored) && static_cast<int>(entries_.size()) == limit) {
      return true;
    }
  }
  raw_ = data;
  return DecodeRaw(limit, used, error);
}

bool DataIndex::DecodeRaw(int limit, size_t* used, std::string* error) {
  {
    std::lock_guard<std::mutex> lock(lazy_mu_);
    key_strings_.reset();
    key_heads_.clear();
    heads_state_.store(kHeadsUnknown, std::memory_order_release);
  }
  entries_.clear();
  const char* begin = raw_.data();
  const char* cursor = begin + BlockInfo::kMagicSize;
  const char* end = begin + raw_.size();
  // Entries with short keys take about 30 bytes; a first guess saves most
  // of the vector's regrowth.
  const size_t guess = (end - cursor) / 24 + 1;
  entries_.reserve(limit >= 0 ? std::min<size_t>(limit, guess) : guess);
  while (cursor < end && (limit < 0 || static_cast<int>(entries_.size()) < limit)) {
    uint64_t left = end - cursor;
    // Keys under 128 bytes, which nearly every index holds, have a one-byte
    // length: opening a large table is mostly this loop.
    if (left >= 13 && static_cast<signed char>(cursor[12]) >= 0) {
      const uint64_t needed = 13 + static_cast<unsigned char>(cursor[12]);
      if (needed <= left) {
        entries_.push_back(static_cast<uint64_t>(cursor - begin));
        cursor += needed;
        continue;
      }
    }
    // Offset, size and at least the first byte of the key length.
    if (left < 13 || static_cast<uint64_t>(12 + VintSize(cursor[12])) > left) {
      *error = "incomplete file, " + PositionText(cursor, 13, end);
      return false;
    }
    const char* at = cursor + 12;
    int32_t key_len = ReadVint(&at);
    uint64_t needed =
        (at - cursor) + static_cast<uint64_t>(static_cast<uint32_t>(key_len));
    if (key_len < 0 || needed > left) {
      *error = "incomplete file, " + PositionText(cursor, needed, end);
      return false;
    }
    entries_.push_back(static_cast<uint64_t>(cursor - begin));
    cursor += needed;
  }
  if (used != NULL) *used = cursor - begin;
  return true;
}

// Assumes that the data blocks lie one after another from offset 0 in the order of the calls.
// Blocks stored in 100 and 80 bytes get offsets 0 and 100. The offset advances by the stored size,
// while the entry records the uncompressed one.
void DataIndex::AddDataBlockInfo(int32_t compress_data_size,
                                 int32_t uncompress_data_size,
                                 const std::string& first_key) {
  AddEntry(last_offset_, uncompress_data_size, first_key);
  last_offset_ += compress_data_size;
}

// Leaves last_offset_ alone, so entries with explicit offsets do not shift those of
// AddDataBlockInfo.
void DataIndex::AddEntry(int64_t offset, int32_t size, const std::string& key) {
  if (buffer_.empty()) {
    buffer_.append(BlockInfo::kIndexBlockMagic, BlockInfo::kMagicSize);
  }
  buffer_.append(WriteInt64(offset));
  buffer_.append(WriteInt32(size));
  buffer_.append(WriteVint(static_cast<int32_t>(key.size())));
  buffer_.append(key);
}

void DataIndex::IndexOutOfRange() const {
  // The text this precondition has always reported.
  LOG(FATAL) << "Check failed: index < block_info_.size(). ";
}

// The first call copies all keys into strings, so lookups that can work on pieces avoid that cost.
// The returned reference remains valid after the lock is released, because the vector is left
// alone until the next decode.
const std::string& DataIndex::GetKey(size_t index) const {
  CheckIndex(index);
  std::lock_guard<std::mutex> lock(lazy_mu_);
  if (key_strings_ == NULL) {
    key_strings_.reset(new std::vector<std::string>(entries_.size()));
    for (size_t i = 0; i < entries_.size(); ++i) EntryKey(i).CopyToString(&(*key_strings_)[i]);
  }
  return (*key_strings_)[index];
}

int DataIndex::FindMinimalBlock(const std::string& key) const {
  return FindMinimalBlock(base::StringPiece(key));
}

const std::vector<uint64_t>* DataIndex::KeyHeads() const {
  // The acquire load pairs with the release store below: a thread that sees kHeadsBuilt also sees
  // the finished key_heads_ and shared_prefix_, and needs no lock.
  const int state = heads_state_.load(std::memory_order_acquire);
  if (state != kHeadsUnknown) return state == kHeadsBuilt ? &key_heads_ : NULL;
  std::lock_guard<std::mutex> lock(lazy_mu_);
  // Another thread may have done the work while this one waited. The mutex already orders the
  // memory, so a relaxed load is enough.
  if (heads_state_.load(std::memory_order_relaxed) == kHeadsUnknown) {
    // Heads order keys only when the index is sorted; an index that is not
    // (a damaged or foreign file) keeps the plain search and its answers.
    const size_t kMinEntries = 8;
    const size_t size = entries_.size();
    bool sorted = size >= kMinEntries;
    const size_t shared = sorted ? SharedPrefix(EntryKey(0), EntryKey(size - 1)) : 0;
    const base::StringPiece first = sorted ? EntryKey(0) : base::StringPiece();
    std::vector<uint64_t> heads;
    if (sorted) heads.resize(size);
    for (size_t i = 0; sorted && i < size; ++i) {
      const base::StringPiece key = EntryKey(i);
      // The order is not known yet, so the prefix shared by the first and last key must be
      // confirmed for those between them. The length test comes first, as memcmp and KeyHead both
      // rely on it.
      if (key.size() < shared || (shared > 0 && memcmp(key.data(), first.data(), shared) != 0)) {
        sorted = false;
        break;
      }
      heads[i] = KeyHead(key, shared);
      // Different heads decide the order by themselves; equal ones need the whole keys. Comparing
      // neighbours is enough to show that the entire index is sorted.
      if (i > 0 && (heads[i] < heads[i - 1] ||
                    (heads[i] == heads[i - 1] && KeyLess(key, EntryKey(i - 1))))) {
        sorted = false;
      }
    }
    if (sorted) {
      // Both members must be in place before the state is published, or a reader without the lock
      // could use unfinished heads.
      key_heads_.swap(heads);
      shared_prefix_ = static_cast<uint32_t>(shared);
    }
    // A negative outcome is remembered too, so an unsorted or small index is examined once per
    // decode and not at every lookup.
    heads_state_.store(sorted ? kHeadsBuilt : kHeadsNone, std::memory_order_release);
  }
  return heads_state_.load(std::memory_order_relaxed) == kHeadsBuilt ? &key_heads_ : NULL;
}

// Returns the last block whose first key is strictly less than |key|, block 0 if there is none, or
// -1 for an empty index. With first keys a, f, m both "g" and "m" give block 1. For "m" this
// matters because equal keys may already end the block before, so a caller must be ready to go on
// to the next block.
int DataIndex::FindMinimalBlock(const base::StringPiece& key) const {
  if (entries_.empty()) return -1;
  const std::vector<uint64_t>* heads = KeyHeads();
  if (heads != NULL) {
    // With L first keys less than |key|: L - 1, or 0.
    const int size = static_cast<int>(entries_.size());
    int low = 0;
    int high = size;
    NarrowByHeads(key, EntryKey(0), shared_prefix_, heads->data(), size, &low, &high);
    const int less = FirstNotLessIn(low, high, key, [this](int i) { return EntryKey(i); });
    return less > 0 ? less - 1 : 0;
  }
  int begin = 0;
  int end = static_cast<int>(entries_.size()) - 1;
  int mid = 0;
  // Each step is logged only at verbosity 6 and above; the check is done
  // once, not per step.
  const bool verbose = VLOG_IS_ON(6);
  while (begin <= end) {
    mid = begin + (end - begin) / 2;
    if (verbose) VLOG(6) << "begin: " << begin << "; mid: " << mid << "; end: " << end;
    if (KeyLess(EntryKey(mid), key)) {
      begin = mid + 1;
    } else {
      end = mid - 1;
    }
  }
  // |mid| is the last entry probed, and in a sorted index it is either the last one less than
  // |key| or the first one not less. For a, f, m and "g" the probes are 1 and 2; m is not less, so
  // the answer is 1, as with the heads.
  if (KeyLess(EntryKey(mid), key)) return mid;
  return mid > 0 ? mid - 1 : 0;
}

// ------------------------------------------------------------ ChecksumBlock

uint32_t Crc32c(const char* data, size_t size) {
  // The library's CRC takes a signed length and leaves the customary
  // inversions to the caller.
  uint32_t crc = 0xFFFFFFFFu;
  while (size > 0) {
    // Pieces of at most 2^30 bytes fit the library's int length. The running value passes from one
    // piece to the next without inversion, so the split does not affect the sum.
    const int n = static_cast<int>(std::min<size_t>(size, 1 << 30));
    crc = crc32_iscsi(reinterpret_cast<unsigned char*>(const_cast<char*>(data)), n, crc);
    data += n;
    size -= n;
  }
  // Inverted once, after the last piece. For no bytes at all the result is 0.
  return ~crc;
}

namespace {

void AppendCrc(uint32_t crc, std::string* out) {
  out->append(Block::WriteInt32(static_cast<int32_t>(crc)));
}

uint32_t ReadCrc(const char** cursor) {
  return static_cast<uint32_t>(Block::ReadInt32(cursor));
}

}  // namespace

ChecksumBlock::ChecksumBlock()
    : block_count_(0), sealed_(true), file_info_crc_(0), data_index_crc_(0), trailer_crc_(0) {}

ChecksumBlock::~ChecksumBlock() {}

std::string ChecksumBlock::ToString() const {
  std::string out(BlockInfo::kMetaBlockMagic, BlockInfo::kMagicSize);
  // The array's size includes the terminating zero, which is not stored.
  const size_t name_length = sizeof(kKindName) - 1;
  out.append(WriteVint(static_cast<int32_t>(name_length)));
  out.append(kKindName, name_length);
  out.append(WriteInt32(static_cast<int32_t>(block_crcs_.size())));
  for (uint32_t crc : block_crcs_) AppendCrc(crc, &out);
  AppendCrc(file_info_crc_, &out);
  AppendCrc(data_index_crc_, &out);
  AppendCrc(trailer_crc_, &out);
  // Has to come last: the sum covers everything from the magic to the trailer's CRC, and Parse
  // checks it over the same range.
  AppendCrc(Crc32c(out.data(), out.size()), &out);
  return out;
}

bool ChecksumBlock::FromString(const std::string& data) {
  std::string error;
  return Parse(data, &error);
}

bool ChecksumBlock::Parse(const std::string& data, std::string* error) {
  return Parse(base::StringPiece(data), error);
}

bool ChecksumBlock::Parse(const base::StringPiece& data, std::string* error) {
  // Its own CRC first: a damaged section must not pass for another kind.
  if (!BlockInfo::MatchMagic(data.data(), data.size(), BlockInfo::kMetaBlockMagic)) {
    *error = "no meta block magic";
    return false;
  }
  if (data.size() < BlockInfo::kMagicSize + 4) {
    *error = "section of " + std::to_string(data.size()) + " bytes";
    return false;
  }
  const char* begin = data.data();
  const char* end = begin + data.size() - 4;
  const char* at = end;
  const uint32_t own = ReadCrc(&at);
  if (own != Crc32c(begin, end - begin)) {
    *error = "section checksum mismatch";
    return false;
  }
  const char* cursor = begin + BlockInfo::kMagicSize;
  int32_t name_length = 0;
  if (!ReadLength(&cursor, end, &name_length) || name_length > end - cursor ||
      std::string(cursor, name_length) != kKindName) {
    *error = "unknown checksum kind";
    return false;
  }
  cursor += name_length;
  if (end - cursor < 4) {
    *error = "no block count";
    return false;
  }
  const int32_t count = ReadInt32(&cursor);
  // The block CRCs and the three section CRCs fill the rest exactly.
  if (count < 0 || static_cast<uint64_t>(end - cursor) != 4 * (static_cast<uint64_t>(count) + 3)) {
    *error = "block count " + std::to_string(count) + " does not fit the section";
    return false;
  }
  // Opening a table decodes every block's CRC: a tight loop over the
  // big-endian words, not a call per word.
  block_crcs_.resize(count);
  for (int32_t i = 0; i < count; ++i) {
    uint32_t raw;
    memcpy(&raw, cursor + 4 * static_cast<size_t>(i), sizeof(raw));
    block_crcs_[i] = __builtin_bswap32(raw);
  }
  cursor += 4 * static_cast<size_t>(count);
  file_info_crc_ = ReadCrc(&cursor);
  data_index_crc_ = ReadCrc(&cursor);
  trailer_crc_ = ReadCrc(&cursor);
  sealed_ = true;
  return true;
}

bool ChecksumBlock::ParseEnds(const base::StringPiece& head, const base::StringPiece& end,
                              int64_t size, std::string* error) {
  static const char kHead[] = "METABLKc\x06" "crc32c";
  static_assert(sizeof(kHead) - 1 + 4 == kHeadSize, "head layout");
  if (head.size() != static_cast<size_t>(kHeadSize) || end.size() != static_cast<size_t>(kEndSize) ||
      memcmp(head.data(), kHead, sizeof(kHead) - 1) != 0) {
    *error = "not the head this library writes";
    return false;
  }
  const char* cursor = head.data() + sizeof(kHead) - 1;
  const int32_t count = ReadInt32(&cursor);
  if (count < 0 || size != ChecksumBlockSize(count)) {
    *error = "block count " + std::to_string(count) + " does not fit the section";
    return false;
  }
  cursor = end.data();
  file_info_crc_ = ReadCrc(&cursor);
  data_index_crc_ = ReadCrc(&cursor);
  trailer_crc_ = ReadCrc(&cursor);
  block_crcs_.clear();
  block_count_ = count;
  sealed_ = false;
  return true;
}

bool ChecksumBlock::Seal(const base::StringPiece& data, std::string* error) {
  ChecksumBlock whole;
  if (!whole.Parse(data, error)) return false;
  if (whole.block_count() != block_count() || whole.file_info_crc_ != file_info_crc_ ||
      whole.data_index_crc_ != data_index_crc_ || whole.trailer_crc_ != trailer_crc_) {
    *error = "the section differs from the one the table was opened with";
    return false;
  }
  block_crcs_.swap(whole.block_crcs_);
  sealed_ = true;
  return true;
}

// Builds an index with one entry, followed by the checksum block it points to. |offset| is where
// the result will stand in the file, and the entry holds the block's absolute position, so the
// section must be written exactly there.
std::string ChecksumMetaSection(const ChecksumBlock& sums, int64_t offset) {
  const std::string block = sums.ToString();
  // The entry's offset has a fixed width, so the index's length does not
  // depend on it.
  const size_t index_length =
      BlockInfo::kMagicSize + 8 + 4 + 1 + sizeof(ChecksumBlock::kKindName) - 1;
  DataIndex index;
  index.AddEntry(offset + index_length, static_cast<int32_t>(block.size()),
                 ChecksumBlock::kKindName);
  std::string out = index.ToString();
  // The 1 in the computed length is the vint of the name's length, which holds for names of up to
  // 127 bytes. A longer name or a changed entry layout stops here instead of writing a wrong
  // offset.
  CHECK_EQ(index_length, out.size());
  return out + block;
}

int64_t ChecksumBlockSize(int32_t block_count) {
  // Magic, the kind name with its one-byte length, the count, a CRC per
  // block, three section CRCs and the section's own.
  return static_cast<int64_t>(BlockInfo::kMagicSize + 1 + sizeof(ChecksumBlock::kKindName) - 1 +
                              4) +
         4 * (static_cast<int64_t>(block_count) + 4);
}

namespace {

// Where the writer puts the checksum section of a table of |block_count|
// blocks whose trailer is at |trailer_offset|, or -1 when it cannot lie in
// the file.
int64_t WriterSectionOffset(int32_t block_count, int64_t trailer_offset) {
  if (block_count < 0) return -1;
  const int64_t start = trailer_offset - ChecksumBlockSize(block_count);
  return start >= 0 ? start : -1;
}

// True when |at| (with |left| bytes after it) opens a checksum section: the
// meta block magic, then the kind name.
bool OpensChecksumSection(const char* at, size_t left) {
  static const char kHead[] = "METABLKc\x06" "crc32c";
  const size_t head = sizeof(kHead) - 1;
  return left >= head && memcmp(at, kHead, head) == 0;
}

struct MetaEntry {
  int64_t offset;
  int32_t size;
  std::string name;
};

// Decodes up to |limit| meta index entries of |bytes| (which open with the
// index magic), stopping quietly at the first that does not fit. |*used| is
// the length of what was decoded.
std::vector<MetaEntry> MetaEntries(const char* bytes, size_t size, int limit, size_t* used) {
  std::vector<MetaEntry> entries;
  const char* cursor = bytes + BlockInfo::kMagicSize;
  const char* end = bytes + size;
  while (static_cast<int>(entries.size()) < limit && end - cursor >= 13) {
    const char* at = cursor + 12;
    int32_t name_length = 0;
    if (!ReadLength(&at, end, &name_length) || name_length > end - at) break;
    MetaEntry entry;
    const char* fields = cursor;
    entry.offset = Block::ReadInt64(&fields);
    entry.size = Block::ReadInt32(&fields);
    entry.name.assign(at, name_length);
    entries.push_back(entry);
    cursor = at + name_length;
  }
  *used = cursor - bytes;
  return entries;
}

}  // namespace

int64_t ChecksumSearchStart(int64_t meta_offset, int32_t block_count, int64_t trailer_offset) {
  int64_t start = trailer_offset;
  if (meta_offset >= 1 && meta_offset < trailer_offset) start = meta_offset;
  const int64_t section = WriterSectionOffset(block_count, trailer_offset);
  if (section >= 0 && section < start) start = section;
  return start;
}

namespace {

// The whole tail in one buffer.
class StringTail : public TailBytes {
 public:
  StringTail(const std::string& bytes, int64_t begin)
      : TailBytes(begin, begin + static_cast<int64_t>(bytes.size())), bytes_(bytes) {}
  bool Read(int64_t offset, int64_t size, base::StringPiece* out) override {
    *out = base::StringPiece(bytes_.data() + (offset - begin()), static_cast<size_t>(size));
    return true;
  }

 private:
  const std::string& bytes_;
};

// The meta index is small; its first read is sized for the usual few
// entries and grows only for an index that does not fit.
const int64_t kMetaIndexFirstRead = 4096;

}  // namespace

MetaSectionKind FindChecksumSection(const std::string& tail, int64_t tail_offset,
                                int64_t meta_offset, int32_t meta_count, int32_t block_count,
                                std::unique_ptr<ChecksumBlock>* sums, std::string* reason) {
  StringTail bytes(tail, tail_offset);
  return FindChecksumSection(&bytes, meta_offset, meta_count, block_count, sums, reason);
}

bool ReadMetaIndexHead(TailBytes* tail, int64_t meta_offset, int32_t count, std::string* out) {
  const int64_t remaining = tail->end() - meta_offset;
  int64_t chunk = std::min(kMetaIndexFirstRead, remaining);
  for (;;) {
    base::StringPiece piece;
    if (!tail->Read(meta_offset, chunk, &piece)) return false;
    piece.CopyToString(out);
    if (chunk == remaining || count < 1) return true;
    // Decoded from a prefix, the entries are what the whole gives once
    // all |count| of them lie in it.
    DataIndex index;
    size_t used = 0;
    std::string ignored;
    if (index.DecodeEntries(*out, count, &used, &ignored) && index.GetBlockSize() == count) {
      return true;
    }
    chunk = std::min(2 * chunk, remaining);
  }
}

MetaSectionKind FindChecksumSection(TailBytes* tail, int64_t meta_offset, int32_t meta_count,
                                    int32_t block_count, std::unique_ptr<ChecksumBlock>* sums,
                                    std::string* reason, ChecksumSectionPlace* unsealed) {
  sums->reset();
  if (meta_offset == 0 && meta_count == 0) return MetaSectionKind::kNone;
  const int64_t tail_offset = tail->begin();
  const int64_t trailer_offset = tail->end();
  // Whether [offset, offset + size) lies in |tail|; compared without
  // subtracting from stored values, so that none can overflow.
  auto in_tail = [&](int64_t offset, int64_t size) {
    return offset >= tail_offset && offset <= trailer_offset && size >= 0 &&
           size <= trailer_offset - offset;
  };
  bool read_failed = false;
  auto read = [&](int64_t offset, int64_t size, base::StringPiece* out) {
    if (tail->Read(offset, size, out)) return true;
    read_failed = true;
    return false;
  };
  static const char kReadFailed[] = "the meta blocks cannot be read";

  // The meta index, when the trailer names one in the file.
  bool has_index = false;
  std::vector<MetaEntry> entries;
  size_t index_used = 0;
  if (meta_offset >= 1 && in_tail(meta_offset, BlockInfo::kMagicSize)) {
    const int64_t remaining = trailer_offset - meta_offset;
    // A damaged count must not hide the first entry, which is the one the
    // writer makes.
    const size_t limit = meta_count > 0 ? static_cast<size_t>(meta_count) : 1;
    int64_t chunk = std::min(kMetaIndexFirstRead, remaining);
    for (;;) {
      base::StringPiece index;
      if (!read(meta_offset, chunk, &index)) {
        *reason = kReadFailed;
        return MetaSectionKind::kDamaged;
      }
      has_index = BlockInfo::MatchMagic(index.data(), index.size(), BlockInfo::kIndexBlockMagic);
      if (!has_index) break;
      // Entries decoded from a prefix are the whole's once |limit| of them
      // lie in it; an index that stops short is decoded from all there is.
      entries = MetaEntries(index.data(), index.size(), static_cast<int>(limit), &index_used);
      if (entries.size() == limit || chunk == remaining) break;
      chunk = std::min(2 * chunk, remaining);
    }
  }

  // Whether a checksum section opens at |offset|, which lies in the tail.
  auto opens_section = [&](int64_t offset) {
    // The magic, the kind name's length and the name.
    const int64_t kHead = BlockInfo::kMagicSize + 1 + sizeof(ChecksumBlock::kKindName) - 1;
    const int64_t head = std::min<int64_t>(kHead, trailer_offset - offset);
    base::StringPiece bytes;
    return read(offset, head, &bytes) && OpensChecksumSection(bytes.data(), bytes.size());
  };

  // Every place a mark of the checksum section shows, with its length
  // there and what found it.
  struct Candidate {
    int64_t offset;
    int64_t size;
    const char* found_by;
  };
  std::vector<Candidate> candidates;
  for (const MetaEntry& entry : entries) {
    const bool fits = in_tail(entry.offset, entry.size);
    if (entry.name == ChecksumBlock::kKindName) {
      candidates.push_back({entry.offset, entry.size, "named by the meta index"});
    } else if (fits && opens_section(entry.offset)) {
      candidates.push_back({entry.offset, entry.size, "found where the meta index points"});
    }
  }
  const int64_t writer_offset = WriterSectionOffset(block_count, trailer_offset);
  if (writer_offset >= tail_offset && opens_section(writer_offset)) {
    candidates.push_back(
        {writer_offset, trailer_offset - writer_offset, "found before the trailer"});
  }
  if (read_failed) {
    *reason = kReadFailed;
    return MetaSectionKind::kDamaged;
  }
  const std::string index_text = "the meta index at offset " + std::to_string(meta_offset);
  if (candidates.empty()) {
    // A table written with only this library's other sections has no
    // checksums to look for: nothing is passed over.
    bool all_known = has_index && !entries.empty() &&
                     static_cast<int>(entries.size()) == meta_count;
    for (const MetaEntry& entry : entries) {
      all_known &= entry.name == EntryIndex::kKindName || entry.name == KeyFilter::kKindName;
    }
    if (all_known) return MetaSectionKind::kNone;
    if (!has_index) {
      *reason = meta_offset >= 1 ? index_text + " is not one this library writes"
                                 : "the trailer counts meta blocks but names no meta index";
    } else {
      *reason = index_text + " names no checksum section";
    }
    return MetaSectionKind::kForeign;
  }

  // Why a section |found| at |c| is not the one the trailer and the meta
  // index describe as the writer does, or "" when it is.
  auto damage_of = [&](const ChecksumBlock& found, const Candidate& c) {
    bool named = false;
    for (const MetaEntry& entry : entries) {
      named |= entry.name == ChecksumBlock::kKindName && entry.offset == c.offset &&
               entry.size == c.size;
    }
    if (found.block_count() != block_count) {
      return "it holds " + std::to_string(found.block_count()) + " block checksums for " +
             std::to_string(block_count) + " blocks";
    }
    if (!has_index || static_cast<int>(entries.size()) != meta_count || !named ||
        static_cast<uint64_t>(meta_offset) + index_used > static_cast<uint64_t>(c.offset)) {
      return index_text + " with " + std::to_string(meta_count) + " entries does not name it";
    }
    return std::string();
  };
  auto name_of = [](const Candidate& c) {
    return "checksum section of " + std::to_string(c.size) + " bytes at offset " +
           std::to_string(c.offset) + " (" + c.found_by + ")";
  };

  // One place only, and that sound in all but its own CRC: its fixed parts
  // serve, the rest waits for Seal. Anything else is judged on the whole
  // section below, so that a refusal reads as the full search's.
  bool one_place = true;
  for (const Candidate& c : candidates) {
    one_place &= c.offset == candidates[0].offset && c.size == candidates[0].size;
  }
  const Candidate& only = candidates[0];
  if (unsealed != NULL && one_place && in_tail(only.offset, only.size) &&
      only.size >= ChecksumBlock::kHeadSize + ChecksumBlock::kEndSize) {
    base::StringPiece head;
    base::StringPiece end;
    if (!read(only.offset, ChecksumBlock::kHeadSize, &head) ||
        !read(only.offset + only.size - ChecksumBlock::kEndSize, ChecksumBlock::kEndSize, &end)) {
      *reason = kReadFailed;
      return MetaSectionKind::kDamaged;
    }
    std::unique_ptr<ChecksumBlock> block(new ChecksumBlock);
    std::string error;
    if (block->ParseEnds(head, end, only.size, &error) && damage_of(*block, only).empty()) {
      unsealed->offset = only.offset;
      unsealed->size = only.size;
      unsealed->name = name_of(only);
      sums->swap(block);
      return MetaSectionKind::kChecksums;
    }
  }

  // The first candidate that is a sealed section is the one; the others
  // found the same or are damage.
  std::string first_error;
  for (const Candidate& c : candidates) {
    std::string error;
    std::unique_ptr<ChecksumBlock> block(new ChecksumBlock);
    if (!in_tail(c.offset, c.size)) {
      error = "it lies outside the meta blocks";
    } else {
      base::StringPiece bytes;
      if (!read(c.offset, c.size, &bytes)) {
        *reason = kReadFailed;
        return MetaSectionKind::kDamaged;
      }
      if (block->Parse(bytes, &error)) {
        error = damage_of(*block, c);
        if (error.empty()) {
          sums->swap(block);
          return MetaSectionKind::kChecksums;
        }
      }
    }
    if (first_error.empty()) first_error = name_of(c) + ": " + error;
  }
  *reason = first_error;
  return MetaSectionKind::kDamaged;
}

}  // namespace sstable
}  // namespace file
