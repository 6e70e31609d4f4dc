/*
 * Checks the encoders and decoders of the table records (data blocks, file info, data index,
 * trailer, checksum section) against hand-written bytes, damaged bytes and each other. The usual
 * path fills a writer object, takes its stored form from ToString, Serialize or WriteToFile, and
 * hands those bytes to a second object of the same type, whose getters or searches are then
 * compared. Search results are measured against an independent answer, either a table of
 * positions, std::lower_bound or a plain binary search. MemoryFile and RecordingTail stand in for
 * real files and count what is written or read. KeyShapes and KeysBeside supply the keys for the
 * larger block and index searches.
 */
#include "file/sstable/internal/sstable_internal.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file/file_base.h"
#include "file/sstable/internal/meta_block.h"
#include "gtest/gtest.h"
#include "testing/log_capture.h"
#include "util/compression/compression.h"

namespace file {
namespace sstable {
namespace {

// Bytes from a list of values 0..255, so expected encodings read as hex.
std::string Bytes(std::initializer_list<int> values) {
  // Values go in one at a time, so zero bytes stay part of the string, where a literal turned into
  // a std::string would end at the first one. 255 becomes the byte 0xFF whether char is signed or
  // not.
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Runs the action and returns what it wrote to standard error. Googletest allows one stderr
// capture at a time, so the action must not start its own or call this function again. Failed
// EXPECTs inside the action still count against the running test.
std::string CapturedStderrOf(const std::function<void()>& action) {
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

// An in-memory file that records what is written and can refuse writes.
class MemoryFile : public FileBase {
 public:
  Status Write(const void* buffer, size_type length) override {
    // The call is counted before the failure check, so writes shows attempts, refused ones
    // included. A count of 0 therefore proves that the caller never reached the file, which the
    // contents alone could not show for a zero-length write.
    ++writes;
    if (fail) return Status::IOError("disk full");
    contents.append(static_cast<const char*>(buffer), length);
    return Status::OK();
  }
  Status Read(size_type, std::string*) override {
    return Status::Unsupported("write only");
  }
  Status Seek(size_type, SeekPos) override {
    return Status::Unsupported("write only");
  }
  Status Flush() override { return Status::OK(); }
  // Writes only append, so the size of contents is also the offset at which the next record will
  // start. FileLayoutTest takes its section offsets from here.
  size_type Position() const override { return contents.size(); }
  bool Eof() const override { return false; }

  std::string contents;
  int writes = 0;
  // Set by a test to refuse later writes; contents then stays as it was, because the check comes
  // before the append.
  bool fail = false;

 protected:
  Status OpenInternal(const std::string&, Mode) override {
    return Status::OK();
  }
  bool IsSeekable() const override { return false; }
};

// An algorithm that always fails, to show how a block reports it.
class FailingCompression : public util::Compression {
 public:
  using util::Compression::Compress;
  using util::Compression::Uncompress;
  bool Compress(const char*, uint64_t, std::string* result) override {
    // Output is left behind on purpose before the failure is returned. A caller that ignores the
    // result, or forgets to clear the string, would then hand out "partial" as if it were a stored
    // block.
    result->assign("partial");
    return false;
  }
  bool Uncompress(const char*, uint64_t, std::string*) override {
    return false;
  }
};

// ------------------------------------------------------ integer encodings

TEST(BlockTest, VintWorkedValues) {
  // Values from -112 to 127 are their own single byte. Others get a marker and a big-endian
  // payload: 0x8F down to 0x8C announce one to four bytes of a positive value, 0x87 down to 0x84
  // the same for a negative one, whose bits are inverted first. So 300 is 8E 01 2C, and -113
  // inverts to 112 and becomes 87 70.
  struct Case {
    int32_t value;
    std::string bytes;
  };
  const Case kCases[] = {
      {0, Bytes({0x00})},
      {127, Bytes({0x7F})},
      {-1, Bytes({0xFF})},
      {-112, Bytes({0x90})},
      {128, Bytes({0x8F, 0x80})},
      {255, Bytes({0x8F, 0xFF})},
      {256, Bytes({0x8E, 0x01, 0x00})},
      {300, Bytes({0x8E, 0x01, 0x2C})},
      {65536, Bytes({0x8D, 0x01, 0x00, 0x00})},
      {2147483647, Bytes({0x8C, 0x7F, 0xFF, 0xFF, 0xFF})},
      {-113, Bytes({0x87, 0x70})},
      {-129, Bytes({0x87, 0x80})},
      {-257, Bytes({0x86, 0x01, 0x00})},
      {-2147483647 - 1, Bytes({0x84, 0x7F, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& test : kCases) {
    EXPECT_EQ(test.bytes, Block::WriteVint(test.value)) << test.value;
    // Trailing bytes must not be consumed.
    std::string stored = test.bytes + "tail";
    const char* cursor = stored.data();
    // The length comes from the first byte alone, so it has to be asked for while the cursor still
    // stands on the marker. ReadVint on the next line moves the cursor past the integer.
    EXPECT_EQ(static_cast<int>(test.bytes.size()), Block::VintSize(*cursor));
    EXPECT_EQ(test.value, Block::ReadVint(&cursor)) << test.value;
    EXPECT_EQ(stored.data() + test.bytes.size(), cursor) << test.value;
  }
}

TEST(BlockTest, VintRoundTripsAcrossTheRange) {
  // The counter is 64 bits wide so that the last step can pass INT32_MAX and end the loop; a
  // 32-bit counter would overflow there. Steps of 458650 give 9365 values over the whole range,
  // and the odd-looking step keeps the low bytes changing.
  for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 65521 * 7 + 3) {
    std::string bytes = Block::WriteVint(static_cast<int32_t>(v));
    const char* cursor = bytes.data();
    ASSERT_EQ(v, Block::ReadVint(&cursor));
    ASSERT_EQ(bytes.data() + bytes.size(), cursor);
  }
}

TEST(BlockTest, VintWithMoreThanFourPayloadBytesKeepsTheLow32Bits) {
  // Marker 8B announces five payload bytes; the top one falls off.
  std::string bytes = Bytes({0x8B, 0xAA, 0x00, 0x00, 0x01, 0x02});
  const char* cursor = bytes.data();
  EXPECT_EQ(6, Block::VintSize(bytes[0]));
  // The payload reads as 0xAA00000102, and its low 32 bits are 0x00000102. The cursor must still
  // pass all six bytes, or whatever follows the integer would be read from the wrong place.
  EXPECT_EQ(0x0102, Block::ReadVint(&cursor));
  EXPECT_EQ(bytes.data() + 6, cursor);
}

TEST(BlockTest, FixedWidthIntegersAreBigEndian) {
  EXPECT_EQ(Bytes({0, 0, 0, 1}), Block::WriteInt32(1));
  EXPECT_EQ(std::string(8, '\xFF'), Block::WriteInt64(-1));
  EXPECT_EQ(Bytes({0x80, 0, 0, 0}), Block::WriteInt32(INT32_MIN));
  std::string bytes = Block::WriteInt32(-123456) +
                      Block::WriteInt64(0x0102030405060708LL) +
                      Block::WriteInt64(INT64_MIN);
  // The first integer takes bytes 0 to 3, so the second lies in bytes 4 to 11, most significant
  // byte first. The three reads below share one cursor, so a wrong width in any of them would
  // shift the values after it.
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8}), bytes.substr(4, 8));
  const char* cursor = bytes.data();
  EXPECT_EQ(-123456, Block::ReadInt32(&cursor));
  EXPECT_EQ(0x0102030405060708LL, Block::ReadInt64(&cursor));
  EXPECT_EQ(INT64_MIN, Block::ReadInt64(&cursor));
  EXPECT_EQ(bytes.data() + bytes.size(), cursor);
}

TEST(BlockInfoTest, MagicsAndTypes) {
  EXPECT_EQ(Bytes({0x44, 0x41, 0x54, 0x41, 0x42, 0x4C, 0x4B, 0x2A}),
            std::string(BlockInfo::kDataBlockMagic, 8));
  EXPECT_EQ(Bytes({0x49, 0x44, 0x58, 0x42, 0x4C, 0x4B, 0x29, 0x2B}),
            std::string(BlockInfo::kIndexBlockMagic, 8));
  EXPECT_EQ(Bytes({0x4D, 0x45, 0x54, 0x41, 0x42, 0x4C, 0x4B, 0x63}),
            std::string(BlockInfo::kMetaBlockMagic, 8));
  EXPECT_EQ(Bytes({0x54, 0x52, 0x41, 0x42, 0x4C, 0x4B, 0x22, 0x24}),
            std::string(BlockInfo::kTrailerBlockMagic, 8));
  struct Case {
    std::string candidate;
    BlockInfo::Type type;
  };
  // A type is recognised by the first eight bytes, exactly and with case: text after them is
  // ignored, seven bytes are too few, and an empty candidate is unknown instead of an error.
  const Case kCases[] = {
      {"DATABLK*", BlockInfo::kData},
      {"IDXBLK)+ and more", BlockInfo::kIndex},
      {"METABLKc", BlockInfo::kMeta},
      {"TRABLK\"$", BlockInfo::kTrailer},
      {"DATABLK", BlockInfo::kUnknown},
      {"databLK*", BlockInfo::kUnknown},
      {"", BlockInfo::kUnknown},
  };
  for (const Case& test : kCases) {
    EXPECT_EQ(test.type, BlockInfo::GetBlockType(test.candidate))
        << test.candidate;
  }
}

// ------------------------------------------------------------ WriteToFile

TEST(WriteToFileTest, AppendsStoredFormsAndSkipsEmptyOnes) {
  MemoryFile file;
  DataIndex empty_index;
  // An index without entries has an empty stored form. Writing it succeeds without touching the
  // file, so a caller need not test for emptiness first.
  EXPECT_TRUE(empty_index.WriteToFile(&file));
  EXPECT_EQ(0, file.writes);

  DataBlock block(Compression_Codec::kUnCompress);
  block.AddItem("k", "v");
  FileTrailer trailer;
  ASSERT_TRUE(block.WriteToFile(&file));
  ASSERT_TRUE(trailer.WriteToFile(&file));
  EXPECT_EQ(block.ToString() + trailer.ToString(), file.contents);
}

TEST(WriteToFileTest, FailedWriteIsReportedWithTheStatus) {
  MemoryFile file;
  file.fail = true;
  FileTrailer trailer;
  // The failed write must both return false and leave a warning that carries the text of the
  // file's status, since the bool alone does not tell the caller why.
  std::string log =
      CapturedStderrOf([&] { EXPECT_FALSE(trailer.WriteToFile(&file)); });
  EXPECT_NE(std::string::npos, log.find("WARNING")) << log;
  EXPECT_NE(std::string::npos, log.find("IO error : disk full")) << log;
}

TEST(WriteToFileTest, CompressionFailureFailsTheWrite) {
  MemoryFile file;
  DataBlock block(new FailingCompression);
  block.AddItem("key", "value");
  std::string log =
      CapturedStderrOf([&] { EXPECT_FALSE(block.WriteToFile(&file)); });
  EXPECT_NE(std::string::npos, log.find("compress failed!")) << log;
  EXPECT_EQ(0, file.writes);

  // The output string starts with old text so that the check can tell a cleared result from an
  // untouched one. After a failure neither "stale" nor the codec's "partial" may remain, and the
  // compressed size stays 0.
  std::string stored = "stale";
  EXPECT_FALSE(block.Serialize(&stored));
  EXPECT_EQ("", stored);
  EXPECT_EQ("", block.ToString());
  EXPECT_EQ(0, block.GetCompressedBufferSize());
}

// -------------------------------------------------------------- DataBlock

TEST(DataBlockTest, SingleEntryStoredForm) {
  DataBlock block(Compression_Codec::kUnCompress);
  block.AddItem("a", "bc");
  // The form is 8 bytes of magic, then for the entry two 4-byte big-endian lengths (key 1, value
  // 2), then key and value with nothing between them: 8 + 4 + 4 + 1 + 2 = 19.
  const std::string expected =
      std::string("DATABLK*") + Bytes({0, 0, 0, 1, 0, 0, 0, 2}) + "abc";
  ASSERT_EQ(19u, expected.size());
  EXPECT_EQ(19, block.GetUncompressedBufferSize());
  // The uncompressed size is known as soon as an entry is added, but the compressed size is set by
  // encoding. It reads 0 here and 19 after ToString, so callers that need it, such as those
  // filling a data index, must encode first.
  EXPECT_EQ(0, block.GetCompressedBufferSize());
  EXPECT_EQ(expected, block.ToString());
  EXPECT_EQ(19, block.GetCompressedBufferSize());

  // Clearing resets both sizes, and a block without entries encodes to nothing at all, not to a
  // bare magic.
  block.ClearItems();
  EXPECT_EQ(0, block.GetUncompressedBufferSize());
  EXPECT_EQ(0, block.GetCompressedBufferSize());
  EXPECT_EQ("", block.ToString());
}

TEST(DataBlockTest, EmptyPairIsDroppedButHalfEmptyPairsAreKept) {
  DataBlock block(Compression_Codec::kUnCompress);
  // An entry with both parts empty adds nothing, not even the 8 bytes its lengths would take. One
  // empty part is enough to store: its length is written as 0 and the pair comes back in order.
  block.AddItem("", "");
  EXPECT_EQ(0, block.GetUncompressedBufferSize());
  EXPECT_EQ("", block.ToString());

  block.AddItem("", "only value");
  block.AddItem("only key", "");
  DataBlock reader(Compression_Codec::kUnCompress);
  ASSERT_TRUE(reader.FromString(block.ToString()));
  ASSERT_EQ(2, reader.GetDataItemSize());
  EXPECT_EQ("", reader.GetKey(0));
  EXPECT_EQ("only value", reader.GetValue(0));
  EXPECT_EQ("only key", reader.GetKey(1));
  EXPECT_EQ("", reader.GetValue(1));
}

TEST(DataBlockTest, RoundTripsThroughEveryCodec) {
  const Compression_Codec::CompressionCodec kCodecs[] = {
      Compression_Codec::kLzo, Compression_Codec::kZlib,
      Compression_Codec::kUnCompress, Compression_Codec::kGzip,
      Compression_Codec::kSnappy};
  // The second key holds a zero byte, so its length of 7 is given explicitly. The last value is
  // longer than 65536 bytes, which a 16-bit length could not hold, and the long runs of one byte
  // let each real codec produce something smaller than the uncompressed form.
  std::vector<std::pair<std::string, std::string> > entries = {
      {"apple", "red"},
      {std::string("b\0inary", 7), std::string(3000, '\xEE')},
      {"cherry", ""},
      {"date", std::string(70000, 'd')},
  };
  for (auto codec : kCodecs) {
    DataBlock writer(codec);
    for (const auto& entry : entries) writer.AddItem(entry.first, entry.second);
    std::string stored = writer.ToString();
    // This size is meaningful because ToString has just run; before an encode it would not
    // describe the bytes in stored.
    EXPECT_EQ(static_cast<int64_t>(stored.size()),
              writer.GetCompressedBufferSize());
    if (codec != Compression_Codec::kUnCompress) {
      EXPECT_LT(stored.size(),
                static_cast<size_t>(writer.GetUncompressedBufferSize()))
          << codec;
    }
    DataBlock reader(codec);
    ASSERT_TRUE(reader.FromString(stored)) << codec;
    ASSERT_EQ(4, reader.GetDataItemSize()) << codec;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, reader.GetKey(i)) << codec;
      // Compared inside EXPECT_TRUE, so a mismatch does not print values of up to 70000 bytes.
      EXPECT_TRUE(entries[i].second == reader.GetValue(i)) << codec;
    }
  }
}

// Sortedness is judged on unsigned bytes with a proper prefix first, and a
// search gives the first stored entry not less than the key in either mode.
TEST(DataBlockTest, FindFirstNotLessInSortedAndUnsortedBlocks) {
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    bool sorted;
    // A position equal to the number of keys means that no stored key is at or after the one
    // sought.
    std::vector<std::pair<std::string, int> > searches;  // key, position
  };
  // Example from the first case: "c" skips both "b" entries and lands on position 2, the first of
  // the repeated "d" keys, while "g" passes all six keys and gives 6. In the case with high bytes
  // out of order, searching "\x7f" must stop at position 1, because 0x80 is larger when bytes are
  // unsigned; a signed comparison would go on to position 2.
  const Case kCases[] = {
      {"repeats", {"b", "b", "d", "d", "d", "f"}, true,
       {{"", 0}, {"b", 0}, {"c", 2}, {"d", 2}, {"d\x01", 5}, {"f", 5}, {"g", 6}}},
      {"prefixes and high bytes", {"", "a", "ab", "b\x7f", "b\x80", "\xff"}, true,
       {{"", 0}, {"a", 1}, {"aa", 2}, {"ab", 2}, {std::string("ab\0", 3), 3}, {"b\x80", 4},
        {"c", 5}, {std::string("\xff\0", 2), 6}}},
      {"one entry", {"m"}, true, {{"a", 0}, {"m", 0}, {"n", 1}}},
      {"signed order is not unsigned order", {"\x01", "\x80", "\x7f"}, false,
       {{"\x01", 0}, {"\x02", 1}, {"\x7f", 1}, {"\x81", 3}}},
      // An unsorted block stops at the first fitting entry in stored order,
      // even when a smaller fitting one follows.
      {"unsorted", {"c", "a", "e", "b", "d"}, false,
       {{"a", 0}, {"c", 0}, {"c\x01", 2}, {"d", 2}, {"e", 2}, {"e\x01", 5}}},
      {"a prefix after its extension", {"ab", "a"}, false, {{"a", 0}, {"b", 2}}},
  };
  for (const Case& test : kCases) {
    for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kZlib}) {
      DataBlock writer(codec);
      for (size_t i = 0; i < test.keys.size(); ++i) {
        // Each value records the position at which its key was added. The loop after the searches
        // can then see that decoding keeps stored order and pairs, even in blocks whose keys are
        // unsorted.
        writer.AddItem(test.keys[i], "v" + std::to_string(i));
      }
      DataBlock reader(codec);
      ASSERT_TRUE(reader.FromString(writer.ToString())) << test.what;
      EXPECT_EQ(test.sorted, reader.keys_sorted()) << test.what;
      for (const auto& search : test.searches) {
        EXPECT_EQ(search.second, reader.FindFirstNotLess(search.first))
            << test.what << ", key " << testing::PrintToString(search.first);
      }
      for (size_t i = 0; i < test.keys.size(); ++i) {
        EXPECT_EQ(test.keys[i], reader.KeyPiece(i).as_string()) << test.what;
        EXPECT_EQ("v" + std::to_string(i), reader.ValuePiece(i).as_string());
      }
    }
  }
  // With no entries a block counts as sorted, and a search returns 0, which is also its entry
  // count, so the usual test of position against size reports nothing found.
  DataBlock empty(Compression_Codec::kUnCompress);
  ASSERT_TRUE(empty.FromString("DATABLK*"));
  EXPECT_TRUE(empty.keys_sorted());
  EXPECT_EQ(0, empty.FindFirstNotLess(""));
}

// Sorted key sets of eight or more keys, the size from which blocks and
// indexes search by their keys' leading bytes: long shared prefixes, keys
// that extend one another, keys alike in their first eight bytes after the
// shared prefix, bytes at and past 0x80, an empty key, and repeats.
std::vector<std::vector<std::string> > KeyShapes() {
  std::vector<std::vector<std::string> > shapes;
  std::vector<std::string> counters;
  // Forty keys three apart, from 1234500 to 1234617, share their first 13 characters. The gaps
  // matter: raising or lowering the last digit gives sought keys that fall between two stored
  // ones.
  for (int i = 0; i < 40; ++i) {
    char key[32];
    snprintf(key, sizeof(key), "key-%012d", 1234500 + i * 3);
    counters.push_back(key);
  }
  shapes.push_back(counters);
  std::vector<std::string> extending;
  // Both loops start at n = 0, so the bare "p" is stored twice. Each longer key extends the one
  // before it, so their order depends on the rule that a proper prefix sorts first, and the ones
  // padded with zero bytes would look alike to a comparison that pads short keys with zeros.
  for (int n = 0; n < 12; ++n) extending.push_back("p" + std::string(n, '\0'));
  for (int n = 0; n < 12; ++n) extending.push_back("p" + std::string(n, '\x01'));
  shapes.push_back(extending);
  std::vector<std::string> alike;  // one head for all: they differ later
  for (int i = 0; i < 20; ++i) alike.push_back("shared/12345678/" + std::to_string(100 + i));
  // The key ending in 105 now stands four times in a row. A search for it must give the first of
  // the four, not whichever one a binary search happens to probe.
  alike.insert(alike.begin() + 5, 3, alike[5]);
  shapes.push_back(alike);
  std::vector<std::string> high;
  for (unsigned char c : {0x00, 0x01, 0x7f, 0x80, 0x81, 0xfe, 0xff}) {
    high.push_back(std::string("\xff\xfe") + static_cast<char>(c));
    high.push_back(std::string("\xff\xfe") + static_cast<char>(c) + std::string(9, '\x80'));
  }
  shapes.push_back(high);
  // The empty keys leave the set without a shared prefix, and "abcdefghij" and "abcdefghik" agree
  // in nine bytes, so their first eight cannot separate them and the rest of the key has to
  // decide.
  shapes.push_back({"", "", "a", "ab", "abcdefghij", "abcdefghik", "b", "b\x80", "c", "cc", "d"});
  // Sorting here makes the sets fit for std::lower_bound. std::string compares its characters as
  // unsigned bytes with a prefix first, the same order the blocks and indexes use, so the expected
  // positions and the tested ones rest on one ordering.
  for (std::vector<std::string>& keys : shapes) std::sort(keys.begin(), keys.end());
  return shapes;
}

// Keys to search |keys| for: each of them, every prefix of each, each with
// a byte appended, with its last byte one up and one down, and the extremes.
std::vector<std::string> KeysBeside(const std::vector<std::string>& keys) {
  std::vector<std::string> sought = {"", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"};
  for (const std::string& key : keys) {
    // The range includes n = 0, the empty key, and n = key.size(), the key itself. The result is
    // neither sorted nor free of duplicates, so callers must work out an answer for each sought
    // key separately.
    for (size_t n = 0; n <= key.size(); ++n) sought.push_back(key.substr(0, n));
    sought.push_back(key + std::string(1, '\0'));
    sought.push_back(key + "\xff");
    if (!key.empty()) {
      std::string up = key;
      std::string down = key;
      // The last byte wraps: 0xFF goes up to 0x00 and 0x00 goes down to 0xFF. The changed key may
      // then sort on the other side of the original, which does no harm because the expected
      // position is computed from the bytes and not from the direction of the change.
      up.back() = static_cast<char>(up.back() + 1);
      down.back() = static_cast<char>(down.back() - 1);
      sought.push_back(up);
      sought.push_back(down);
    }
  }
  return sought;
}

// Larger blocks land where a scan from the first entry lands.
TEST(DataBlockTest, SearchesOfLargerBlocksMatchAScan) {
  for (const std::vector<std::string>& keys : KeyShapes()) {
    DataBlock writer(Compression_Codec::kUnCompress);
    for (size_t i = 0; i < keys.size(); ++i) writer.AddItem(keys[i], "v");
    DataBlock reader(Compression_Codec::kUnCompress);
    ASSERT_TRUE(reader.FromString(writer.ToString()));
    ASSERT_TRUE(reader.keys_sorted());
    ASSERT_EQ(keys.size(), static_cast<size_t>(reader.GetDataItemSize()));
    for (const std::string& key : KeysBeside(keys)) {
      // Past the last key lower_bound gives end(), so the expected index becomes keys.size(), the
      // same answer the block gives when nothing fits.
      const int expected = static_cast<int>(
          std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
      EXPECT_EQ(expected, reader.FindFirstNotLess(key))
          << testing::PrintToString(keys.front()) << " .. " << testing::PrintToString(keys.back())
          << ": " << testing::PrintToString(key);
    }
  }
}

// The entries are views into the block's own copy of the bytes: they outlive
// the caller's buffer, follow a new decode, and survive a refused one.
TEST(DataBlockTest, DecodedEntriesOwnTheirBytes) {
  // One codec keeps the bytes as they are and the other produces them by decompression. The stored
  // string is overwritten and then destroyed before the entries are read, so an entry that still
  // pointed into it would show up as X bytes or trip a sanitizer.
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
    DataBlock writer(codec);
    writer.AddItem("b", "first block");
    writer.AddItem("a", "unsorted");
    DataBlock reader(codec);
    {
      std::string stored = writer.ToString();
      ASSERT_TRUE(reader.FromString(stored));
      stored.assign(stored.size(), 'X');  // the caller reuses its buffer
    }
    EXPECT_FALSE(reader.keys_sorted());
    EXPECT_EQ("b", reader.GetKey(0));
    EXPECT_EQ("unsorted", reader.GetValue(1));

    writer.ClearItems();
    writer.AddItem("c", "second block");
    ASSERT_TRUE(reader.FromString(writer.ToString()));
    ASSERT_EQ(1, reader.GetDataItemSize());
    EXPECT_TRUE(reader.keys_sorted());
    EXPECT_EQ("c", reader.KeyPiece(0).as_string());
    EXPECT_EQ("second block", reader.ValuePiece(0).as_string());

    // Refused for its magic: the previous entries stay readable.
    CapturedStderrOf([&] {
      EXPECT_FALSE(reader.FromString(codec == Compression_Codec::kUnCompress
                                         ? std::string("IDXBLK)+")
                                         : std::string("garbage")));
    });
    // FromString leaves the old entries in place when the header is refused. DecodeStored behaves
    // differently and drops them, so code that reuses a block object must know which of the two it
    // called.
    ASSERT_EQ(1, reader.GetDataItemSize());
    EXPECT_EQ("second block", reader.GetValue(0));
  }
}

TEST(DataBlockTest, MagicAloneDecodesToNoEntries) {
  DataBlock block(Compression_Codec::kUnCompress);
  EXPECT_TRUE(block.FromString("DATABLK*"));
  EXPECT_EQ(0, block.GetDataItemSize());
}

TEST(DataBlockTest, MissingMagicIsLoggedAtInfo) {
  DataBlock block(Compression_Codec::kUnCompress);
  block.AddItem("kept", "entry");
  ASSERT_TRUE(block.FromString(block.ToString()));
  // The three cases are one byte short, empty, and the right length with another record's magic.
  // FromString refuses the empty string although that is what an uncompressed block without
  // entries encodes to; DecodeStored takes the same bytes as a block of no entries.
  for (const std::string& bad :
       {std::string("DATABLK"), std::string(), std::string("IDXBLK)+")}) {
    // Through a handler: INFO records stay off standard error by default.
    testing_support::LogCapture capture;
    EXPECT_FALSE(block.FromString(bad));
    EXPECT_TRUE(capture.Contains(logging::LOG_INFO, "invalid data block header."));
  }
  EXPECT_EQ(1, block.GetDataItemSize());  // untouched by the failures
}

TEST(DataBlockTest, RejectsEntriesThatRunPastTheBlock) {
  DataBlock writer(Compression_Codec::kUnCompress);
  writer.AddItem("first", "entry");
  writer.AddItem("second", "entry");
  // The good form has 45 bytes: 8 of magic, 18 for the first entry and 19 for the second, which
  // starts at byte 26. Cutting 15 bytes leaves 30, so the second entry keeps its key length but
  // has no value length.
  const std::string good = writer.ToString();
  const std::string magic = "DATABLK*";
  struct Case {
    const char* what;
    std::string stored;
  };
  // The lengths are signed 32-bit integers on disk, so negative ones are possible and must be
  // refused before use. With both lengths at 0x7FFFFFFF the entry needs 8 + 2 * 2147483647 =
  // 4294967302 bytes; a 32-bit sum would wrap to 6 and seem to fit in the 8 bytes left, so the
  // size has to be computed in a wider type.
  const Case kCases[] = {
      {"cut inside the last value", good.substr(0, good.size() - 1)},
      {"cut inside the lengths", good.substr(0, good.size() - 15)},
      {"cut after the key length", magic + Bytes({0, 0, 0, 1})},
      {"negative key length",
       magic + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
      {"negative value length",
       magic + Bytes({0, 0, 0, 0, 0x80, 0, 0, 0}) + "x"},
      {"huge key length",
       magic + Bytes({0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}) + "ab"},
      {"both lengths huge",
       magic + Bytes({0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF})},
  };
  for (const Case& test : kCases) {
    DataBlock reader(Compression_Codec::kUnCompress);
    std::string log = CapturedStderrOf(
        [&] { EXPECT_FALSE(reader.FromString(test.stored)) << test.what; });
    EXPECT_NE(std::string::npos, log.find("not a complete data block, begin: "))
        << test.what << ": " << log;
    EXPECT_NE(std::string::npos, log.find(", end: ")) << test.what;
  }
  // Entries before the damage stay decoded.
  DataBlock reader(Compression_Codec::kUnCompress);
  // A false result does not mean an empty block: the first entry was complete and is kept, and
  // only the cut second one is missing. Callers of FromString must go by the return value and not
  // by the number of entries.
  EXPECT_FALSE(reader.FromString(good.substr(0, good.size() - 1)));
  ASSERT_EQ(1, reader.GetDataItemSize());
  EXPECT_EQ("first", reader.GetKey(0));
}

TEST(DataBlockTest, CorruptCompressedBlocksAreRejected) {
  const Compression_Codec::CompressionCodec kCodecs[] = {
      Compression_Codec::kLzo, Compression_Codec::kZlib,
      Compression_Codec::kGzip, Compression_Codec::kSnappy};
  for (auto codec : kCodecs) {
    DataBlock writer(codec);
    writer.AddItem("key", std::string(500, 'v'));
    std::string stored = writer.ToString();
    std::string log = CapturedStderrOf([&] {
      DataBlock reader(codec);
      EXPECT_FALSE(reader.FromString(stored.substr(0, stored.size() - 3)));
    });
    EXPECT_NE(std::string::npos, log.find("uncompress failed!")) << codec;
    // A block whose bytes decompress but hold no magic.
    util::Compression* algo = util::Compression::GetCompressionAlgorithm(
        codec == Compression_Codec::kLzo    ? "lzo"
        : codec == Compression_Codec::kZlib ? "zlib"
        : codec == Compression_Codec::kGzip ? "gzip"
                                            : "snappy");
    std::string no_magic;
    ASSERT_TRUE(algo->Compress(std::string("NOTMAGIC..."), &no_magic));
    delete algo;
    DataBlock reader(codec);
    EXPECT_FALSE(reader.FromString(no_magic)) << codec;
  }
}

TEST(DataBlockDeathTest, UnknownCodecIsFatal) {
  // The codec number can come straight from a stored trailer, so values outside the enum are tried
  // too. The constructor ends the process for them; EXPECT_DEATH runs it in a child process so
  // that the test itself goes on.
  const int kCodecs[] = {Compression_Codec::kUnknown, -1, 9};
  for (int codec : kCodecs) {
    EXPECT_DEATH(
        {
          DataBlock block(
              static_cast<Compression_Codec::CompressionCodec>(codec));
        },
        "Check failed: false\\. not supported yet!")
        << codec;
  }
}

TEST(DataBlockDeathTest, EntryIndexOutOfRangeIsFatal) {
  DataBlock block(Compression_Codec::kUnCompress);
  // The two numbers in the message are the index asked for and the entry count: 0, 0 for a block
  // that has decoded nothing, and 3, 1 below once one entry is there.
  EXPECT_DEATH(block.GetKey(0),
               "Check failed: index < data_items_\\.size\\(\\) && "
               "!data_items_\\.empty\\(\\)\\. 0, 0");
  block.AddItem("k", "v");
  ASSERT_TRUE(block.FromString(block.ToString()));
  EXPECT_DEATH(block.GetValue(3), "\\. 3, 1");
}

// ------------------------------------------------------------ FileTrailer

TEST(FileTrailerTest, DefaultStoredForm) {
  FileTrailer trailer;
  // The 60 bytes are 8 of magic, two 8-byte offsets of -1 meaning not set, 28 zero bytes of
  // counts, sizes and the remaining offset, then the codec (2) and the version (1) as 4-byte
  // integers.
  const std::string expected = std::string("TRABLK\"$") +
                               std::string(16, '\xFF') + std::string(28, '\0') +
                               Bytes({0, 0, 0, 2, 0, 0, 0, 1});
  ASSERT_EQ(60u, expected.size());
  EXPECT_EQ(expected, trailer.ToString());
  EXPECT_EQ(60, FileTrailer::TrailerSize());
}

TEST(FileTrailerTest, RoundTripsEveryField) {
  FileTrailer writer;
  // The offsets need more than 32 bits, so a field cut to 4 bytes would show, and they differ in
  // their last byte, so a swap of the two would show as well.
  writer.set_file_info_offset(0x0102030405LL);
  writer.set_data_index_offset(0x0102030499LL);
  writer.set_data_index_count(7);
  writer.set_total_uncompressed_bytes(5000000000LL);
  writer.set_entry_count(123456);
  writer.set_compression_codec(Compression_Codec::kSnappy);
  const std::string stored = writer.ToString();
  // 5000000000 is 0x12A05F200, stored big-endian in the 8 bytes that begin at byte 40.
  EXPECT_EQ(Bytes({0, 0, 0, 1, 0x2A, 0x05, 0xF2, 0x00}), stored.substr(40, 8));

  FileTrailer reader;
  ASSERT_TRUE(reader.FromString(stored));
  EXPECT_EQ(0x0102030405LL, reader.get_file_info_offset());
  EXPECT_EQ(0x0102030499LL, reader.get_data_index_offset());
  // Not set by the writer above, so it keeps its default of 0, unlike the two offsets that default
  // to -1.
  EXPECT_EQ(0, reader.get_meta_index_offset());
  EXPECT_EQ(7, reader.get_data_index_count());
  EXPECT_EQ(5000000000LL, reader.get_total_uncompressed_bytes());
  EXPECT_EQ(123456, reader.get_entry_count());
  EXPECT_EQ(Compression_Codec::kSnappy, reader.get_compression_codec());
  EXPECT_EQ(FileTrailer::kCurrentVersion, reader.get_version());
  EXPECT_EQ(stored, reader.ToString());
}

TEST(FileTrailerTest, WrongSizeOrMagicIsRejected) {
  const std::string good = FileTrailer().ToString();
  struct Case {
    std::string stored;
    const char* message;
  };
  // The size must be exactly 60: one byte less and one byte more are both refused, so a reader has
  // to cut the trailer out of the file precisely before decoding it.
  const Case kCases[] = {
      {good.substr(0, 59), "error size: 59"},
      {good + "x", "error size: 61"},
      {"", "error size: 0"},
      {"XRABLK\"$" + good.substr(8), "invalid block magic."},
  };
  for (const Case& test : kCases) {
    FileTrailer trailer;
    std::string log = CapturedStderrOf(
        [&] { EXPECT_FALSE(trailer.FromString(test.stored)) << test.message; });
    EXPECT_NE(std::string::npos, log.find(test.message)) << log;
    EXPECT_EQ(-1, trailer.get_file_info_offset());
  }
}

TEST(FileTrailerTest, VersionAndCodecAreNotValidated) {
  std::string stored = FileTrailer().ToString();
  // The codec sits at byte 52 and the version at byte 56. Because decoding lets any number
  // through, the reader of a file must check the codec itself before building a DataBlock from it:
  // that constructor is fatal for 9, the very value used here.
  stored.replace(52, 4, Block::WriteInt32(9));
  stored.replace(56, 4, Block::WriteInt32(7));
  FileTrailer trailer;
  ASSERT_TRUE(trailer.FromString(stored));
  EXPECT_EQ(9, trailer.get_compression_codec());
  EXPECT_EQ(7, trailer.get_version());
}

// -------------------------------------------------------------- FileInfo

TEST(FileInfoTest, DefaultStoredFormOpening) {
  const std::string stored = FileInfo().ToString();
  // After a 4-byte item count each item is a vint key length, the key, a marker byte 01, a vint
  // value length and the value. Here 0x11 is 17, the length of "hfile.AVG_KEY_LEN", and 01 04
  // introduces a 4-byte integer 0. The form ends with 01 00: the marker and an empty last key.
  const std::string expected_start =
      Bytes({0, 0, 0, 4, 0x11}) + "hfile.AVG_KEY_LEN" +
      Bytes({0x01, 0x04, 0, 0, 0, 0, 0x13}) + "hfile.AVG_VALUE_LEN";
  EXPECT_EQ(expected_start, stored.substr(0, expected_start.size()));
  EXPECT_EQ("hfile.LASTKEY" + Bytes({0x01, 0x00}),
            stored.substr(stored.size() - 15));

  FileInfo reader;
  ASSERT_TRUE(reader.FromString(stored));
  EXPECT_EQ(4, reader.get_item_num());
  EXPECT_TRUE(reader.meta_items.empty());
  EXPECT_EQ("com.zembrot.util.Bytes$ByteArrayComparator",
            reader.get_comparator());
}

TEST(FileInfoTest, RoundTripsReservedAndCallerItems) {
  FileInfo writer;
  writer.set_avg_key_len(12);
  writer.set_avg_value_len(-3);
  writer.set_comparator("bytes");
  writer.set_last_key(std::string("last\0key", 8));
  writer.AddItem("ShardID", "3");
  // The key length of 200 is past 127 and takes a marker and one payload byte; the value length of
  // 1000 takes a marker and two. Lengths that fit in a single byte would not exercise the longer
  // forms.
  writer.AddItem(std::string(200, 'k'),
                 std::string(1000, 'v'));  // 2-byte vints
  // Unlike DataBlock, which drops an empty pair, the file info keeps it. The count is therefore 7:
  // four reserved items and the three added here.
  writer.AddItem("", "");
  EXPECT_EQ(7, writer.get_item_num());

  FileInfo reader;
  ASSERT_TRUE(reader.FromString(writer.ToString()));
  EXPECT_EQ(7, reader.get_item_num());
  EXPECT_EQ(12, reader.get_avg_key_len());
  EXPECT_EQ(-3, reader.get_avg_value_len());
  EXPECT_EQ("bytes", reader.get_comparator());
  EXPECT_EQ(std::string("last\0key", 8), reader.get_last_key());
  std::vector<std::pair<std::string, std::string> > expected = {
      {"ShardID", "3"},
      {std::string(200, 'k'), std::string(1000, 'v')},
      {"", ""}};
  EXPECT_EQ(expected, reader.meta_items);
}

TEST(FileInfoTest, CallerItemUnderAReservedKeyWins) {
  FileInfo writer;
  writer.set_last_key("reserved last key");
  writer.set_avg_key_len(5);
  writer.AddItem(FileInfo::LASTKEY, "caller last key");
  writer.AddItem(FileInfo::AVG_KEY_LEN, Block::WriteInt32(77));
  // Not a 4-byte integer: the average keeps its value, the item stays the
  // caller's, and the items after it still line up.
  writer.AddItem(FileInfo::AVG_VALUE_LEN, "not an int");
  writer.AddItem("after", "aligned");

  FileInfo reader;
  ASSERT_TRUE(reader.FromString(writer.ToString()));
  EXPECT_EQ("caller last key", reader.get_last_key());
  EXPECT_EQ(77, reader.get_avg_key_len());
  EXPECT_EQ(0, reader.get_avg_value_len());
  // Caller items that were understood as reserved ones went into their fields and no longer appear
  // in meta_items. What is left is the item whose value has 10 bytes instead of 4, and the
  // ordinary one after it.
  std::vector<std::pair<std::string, std::string> > expected = {
      {FileInfo::AVG_VALUE_LEN, "not an int"}, {"after", "aligned"}};
  EXPECT_EQ(expected, reader.meta_items);
}

TEST(FileInfoTest, EmptyBlockDecodesToNoItems) {
  FileInfo reader;
  // Zero bytes are accepted here, though DataBlock, DataIndex and FileTrailer all refuse them in
  // FromString. A caller to whom a missing file info matters must check the size itself.
  EXPECT_TRUE(reader.FromString(""));
  EXPECT_TRUE(reader.meta_items.empty());
}

TEST(FileInfoTest, OnlyPrefixesEndingAtAnItemBoundaryDecode) {
  FileInfo writer;
  writer.AddItem("meta", "data");
  writer.AddItem(std::string(130, 'x'), "long key");
  const std::string stored = writer.ToString();
  // Item boundaries: after the count, then after each item.
  std::set<size_t> boundaries = {0, 4};
  size_t at = 4;
  const char* cursor = stored.data() + 4;
  while (at < stored.size()) {
    int32_t key_len = Block::ReadVint(&cursor);
    // The extra byte is the marker between a key and the length of its value. The cursor has to
    // step over it, or the marker itself would be read as the value length.
    cursor += key_len + 1;
    int32_t value_len = Block::ReadVint(&cursor);
    cursor += value_len;
    at = cursor - stored.data();
    boundaries.insert(at);
  }
  ASSERT_EQ(8u, boundaries.size());  // the count and six items
  for (size_t cut = 0; cut <= stored.size(); ++cut) {
    FileInfo reader;
    // A prefix that ends after a whole item decodes even though the count at the front still says
    // six. The decoder stops at the end of the bytes and does not hold the count against the items
    // found, so success alone does not prove that nothing is missing.
    EXPECT_EQ(boundaries.count(cut) == 1,
              reader.FromString(stored.substr(0, cut)))
        << "prefix of " << cut << " bytes";
  }
}

TEST(FileInfoTest, RejectsCorruptLengths) {
  const std::string count = Block::WriteInt32(1);
  struct Case {
    const char* what;
    std::string stored;
  };
  // Each case starts with a valid count, except the last, whose count is a byte short. 0xFF is a
  // one-byte vint of -1 and 87 70 is -113; 8C announces four payload bytes and gets one, 8E
  // announces two and gets one. Length and marker have to be checked against the bytes left before
  // they are read.
  const Case kCases[] = {
      {"negative key length", count + Bytes({0xFF, 0x01, 0x00})},
      {"key past the end", count + Block::WriteVint(100000) + "abc"},
      {"key vint cut short", count + Bytes({0x8C, 0x00})},
      {"no marker after the key", count + Bytes({0x02}) + "ab"},
      {"negative value length",
       count + Bytes({0x01}) + "k" + Bytes({0x01, 0x87, 0x70})},
      {"value past the end",
       count + Bytes({0x01}) + "k" + Bytes({0x01, 0x05}) + "abcd"},
      {"value vint cut short",
       count + Bytes({0x01}) + "k" + Bytes({0x01, 0x8E, 0x01})},
      {"count cut short", Bytes({0, 0, 1})},
  };
  for (const Case& test : kCases) {
    FileInfo reader;
    EXPECT_FALSE(reader.FromString(test.stored)) << test.what;
  }
}

// ------------------------------------------------------------- DataIndex

TEST(DataIndexTest, AddDataBlockInfoChainsOffsets) {
  DataIndex index;
  EXPECT_EQ("", index.ToString());
  // The arguments are the stored size, the uncompressed size and the first key. No offset is
  // passed: each block starts where the stored sizes before it end, so these two land at 0 and
  // 100. Blocks must therefore be added in file order, with their compressed sizes, while the size
  // kept in the entry is the uncompressed 300.
  index.AddDataBlockInfo(100, 300, "a");
  index.AddDataBlockInfo(100, 300, "b");
  const std::string expected = std::string("IDXBLK)+") + Block::WriteInt64(0) +
                               Block::WriteInt32(300) + Bytes({0x01}) + "a" +
                               Block::WriteInt64(100) + Block::WriteInt32(300) +
                               Bytes({0x01}) + "b";
  EXPECT_EQ(expected, index.ToString());

  DataIndex reader;
  ASSERT_TRUE(reader.FromString(index.ToString()));
  ASSERT_EQ(2, reader.GetBlockSize());
  EXPECT_EQ(0, reader.GetOffset(0));
  EXPECT_EQ(100, reader.GetOffset(1));
  EXPECT_EQ(300, reader.GetDataSize(1));
  EXPECT_EQ("b", reader.GetKey(1));
}

TEST(DataIndexTest, MagicAloneDecodesToNoEntries) {
  DataIndex reader;
  EXPECT_TRUE(reader.FromString("IDXBLK)+"));
  EXPECT_EQ(0, reader.GetBlockSize());
  // With no blocks there is nothing to point at, and the answer is -1. Callers must test for it
  // before using the result as an index, since GetOffset is fatal out of range.
  EXPECT_EQ(-1, reader.FindMinimalBlock("any"));
}

TEST(DataIndexTest, RejectsBadMagicAndIncompleteEntries) {
  DataIndex writer;
  writer.AddDataBlockInfo(4096, 8000, std::string(300, 'f'));  // 2-byte vint
  writer.AddDataBlockInfo(4096, 8000, "g");
  const std::string good = writer.ToString();
  // The first entry ends at byte 323: 8 of magic, 8 + 4 for offset and size, 3 for the vint of 300
  // (8E 01 2C) and 300 of key.
  const size_t first_end = 8 + 12 + 3 + 300;
  for (size_t cut = 0; cut < good.size(); ++cut) {
    DataIndex reader;
    std::string log = CapturedStderrOf([&] {
      // Cuts right after the magic or after the first entry look like complete, shorter indexes,
      // so they decode. Missing entries can be noticed only by someone who knows the expected
      // number, which the trailer stores.
      EXPECT_EQ(cut == 8 || cut == first_end,
                reader.FromString(good.substr(0, cut)))
          << cut;
    });
    if (cut < 8) {
      EXPECT_NE(std::string::npos, log.find("invalid data index header"));
    } else if (cut != 8 && cut != first_end) {
      EXPECT_NE(std::string::npos, log.find("incomplete file, begin: "))
          << cut << ": " << log;
    }
  }
  const std::string entry_head = Block::WriteInt64(0) + Block::WriteInt32(1);
  // The bad key lengths are -113, then INT32_MAX, which would overflow a 32-bit position if added
  // to it, then a vint that announces four bytes and has one. The last case differs from a good
  // index in one byte of its magic.
  const std::string kBad[] = {
      "IDXBLK)+" + entry_head + Bytes({0x87, 0x70}) + "key",  // negative
      "IDXBLK)+" + entry_head + Block::WriteVint(INT32_MAX) + "key",
      "IDXBLK)+" + entry_head + Bytes({0x8C, 0x7F}),  // vint cut short
      "IDXBLK)*" + good.substr(8),
  };
  for (const std::string& bad : kBad) {
    DataIndex reader;
    EXPECT_FALSE(reader.FromString(bad));
  }
}

std::unique_ptr<DataIndex> IndexOf(const std::vector<std::string>& first_keys) {
  // The keys go through the stored form first, so searches run on a decoded index as they would
  // for a file. The check below is an EXPECT because ASSERT returns without a value and cannot be
  // used in a function that returns one.
  DataIndex writer;
  for (const std::string& key : first_keys)
    writer.AddDataBlockInfo(10, 10, key);
  std::unique_ptr<DataIndex> reader(new DataIndex);
  EXPECT_TRUE(reader->FromString(writer.ToString()));
  return reader;
}

TEST(DataIndexTest, FindMinimalBlock) {
  struct Case {
    std::vector<std::string> first_keys;
    std::string key;
    int block;
  };
  // A key equal to a block's first key gives the block before it, because repeats of that key may
  // already begin at the end of the earlier block. So "d" in b, d, f gives block 0 although block
  // 1 starts with "d", and a reader may have to go on into the next block. Keys before the first
  // one give 0, not -1.
  const Case kCases[] = {
      {{"b", "d", "f"}, "a", 0},
      {{"b", "d", "f"}, "b", 0},
      {{"b", "d", "f"}, "c", 0},
      {{"b", "d", "f"}, "d", 0},
      {{"b", "d", "f"}, "e", 1},
      {{"b", "d", "f"}, "f", 1},
      {{"b", "d", "f"}, "g", 2},
      {{"b", "b", "b", "d"}, "b", 0},
      {{"b", "b", "b", "d"}, "c", 2},
      {{"b", "b", "b", "d"}, "d", 2},
      {{"b", "b", "b", "d"}, "e", 3},
      {{"m"}, "", 0},
      {{"m"}, "m", 0},
      {{"m"}, "z", 0},
      // Bytes compare unsigned; a proper prefix sorts first.
      {{"a", "\x80"}, "\x7f", 0},
      {{"a", "\x80"}, "\x81", 1},
      {{"ab", "abc"}, "abc", 0},
      {{"ab", "abc"}, "abd", 1},
  };
  for (const Case& test : kCases) {
    std::unique_ptr<DataIndex> index = IndexOf(test.first_keys);
    EXPECT_EQ(test.block, index->FindMinimalBlock(test.key))
        << "key '" << test.key << "' in " << test.first_keys.size()
        << " blocks";
  }
}

// The block before the first one whose first key is not less than the key,
// in larger sorted indexes.
std::vector<int> ExpectedMinimalBlocks(const std::vector<std::string>& keys,
                                       const std::vector<std::string>& sought) {
  std::vector<int> expected;
  for (const std::string& key : sought) {
    // Counts the first keys that are smaller than the one sought. With b, d, f and "e" the count
    // is 2 and the answer block 1; a count of 0 stays at block 0. The keys must be sorted for
    // lower_bound to be valid.
    const int less = static_cast<int>(
        std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    expected.push_back(less > 0 ? less - 1 : 0);
  }
  return expected;
}

// Larger indexes: sorted ones give the block before the first one whose
// first key is not less than the key; indexes out of order (a damaged or
// foreign file) keep the answers of a plain binary search over their keys
// as stored.
TEST(DataIndexTest, FindMinimalBlockInLargerIndexes) {
  for (const std::vector<std::string>& keys : KeyShapes()) {
    std::unique_ptr<DataIndex> index = IndexOf(keys);
    const std::vector<std::string> sought = KeysBeside(keys);
    std::vector<int> found;
    for (const std::string& key : sought) found.push_back(index->FindMinimalBlock(key));
    EXPECT_EQ(ExpectedMinimalBlocks(keys, sought), found) << testing::PrintToString(keys.front());
  }

  // The plain search: the last probe decides.
  auto plain = [](const std::vector<std::string>& keys, const std::string& key) {
    int begin = 0;
    int end = static_cast<int>(keys.size()) - 1;
    int mid = 0;
    while (begin <= end) {
      // In b, d, f a search for "e" probes 1, where "d" is smaller, then 2, where "f" is not. The
      // loop ends with mid at 2 and the answer is 2 - 1 = 1. For "d" the last probe is 0, where
      // "b" is smaller, so 0 itself is returned.
      mid = begin + (end - begin) / 2;
      if (keys[mid] < key) {
        begin = mid + 1;
      } else {
        end = mid - 1;
      }
    }
    // Reads a key even if the loop never ran, so the list must not be empty; the ones below have
    // ten keys each.
    if (keys[mid] < key) return mid;
    return mid > 0 ? mid - 1 : 0;
  };
  // On unsorted keys the result depends on which positions are probed, so an index that changed
  // its midpoint rule, or searched by leading bytes as it does for sorted keys, would give other
  // answers here. The lists have one key far out of place, a fully reversed order and one swapped
  // pair near the end.
  const std::vector<std::vector<std::string> > unsorted = {
      {"a1", "a2", "a3", "zz", "a4", "a5", "a6", "a7", "a8", "a9"},
      {"k9", "k8", "k7", "k6", "k5", "k4", "k3", "k2", "k1", "k0"},
      {"m", "m1", "m2", "m3", "m4", "m5", "m6", "m8", "m7", "m9"},
  };
  for (const std::vector<std::string>& keys : unsorted) {
    std::unique_ptr<DataIndex> index = IndexOf(keys);
    for (const std::string& key : KeysBeside(keys)) {
      EXPECT_EQ(plain(keys, key), index->FindMinimalBlock(key))
          << testing::PrintToString(keys.front()) << ": " << testing::PrintToString(key);
    }
  }
}

// The first searches of a fresh index, from many threads at once, agree.
TEST(DataIndexConcurrentTest, FirstSearchesFromManyThreads) {
  for (const std::vector<std::string>& keys : KeyShapes()) {
    // Building the index searches nothing, so anything a first search may set up inside it is
    // still undone when the threads start and would be raced for.
    std::unique_ptr<DataIndex> index = IndexOf(keys);
    const std::vector<std::string> sought = KeysBeside(keys);
    // Sized before the threads start, and each thread appends to its own element, so the index is
    // the one object they share while working. The results are compared after the joins.
    std::vector<std::vector<int> > found(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < found.size(); ++t) {
      threads.emplace_back([&, t] {
        for (const std::string& key : sought) found[t].push_back(index->FindMinimalBlock(key));
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < found.size(); ++t) {
      EXPECT_EQ(ExpectedMinimalBlocks(keys, sought), found[t])
          << testing::PrintToString(keys.front());
    }
  }
}

TEST(DataIndexDeathTest, OffsetIndexOutOfRangeIsFatal) {
  std::unique_ptr<DataIndex> index = IndexOf({"a"});
  EXPECT_DEATH(index->GetOffset(1),
               "Check failed: index < block_info_\\.size\\(\\)\\. ");
}

// ------------------------------------------------------------- bit flips

// Every single-bit flip of each record's stored form. A decoder either
// refuses the bytes or accounts for every one of them; never reads outside
// them (the sanitizer build checks that).
TEST(BitFlipTest, DecodersRefuseOrAccountForEveryByte) {
  DataBlock block(Compression_Codec::kUnCompress);
  block.AddItem("alpha", "1");
  // A key of 130 bytes needs a two-byte length in the index, so the flips below also hit a vint
  // marker and its payload, not just single-byte lengths.
  block.AddItem(std::string(130, 'b'), "two");
  block.AddItem("", "3");
  DataIndex index;
  index.AddDataBlockInfo(40, 50, "alpha");
  index.AddDataBlockInfo(70, 80, std::string(130, 'b'));
  FileInfo info;
  info.set_last_key("zz");
  info.AddItem("meta", std::string(200, 'm'));
  const std::string stored_block = block.ToString();
  const std::string stored_index = index.ToString();
  const std::string stored_info = info.ToString();
  const std::string stored_trailer = FileTrailer().ToString();

  int refused = 0;
  auto flips = [](const std::string& bytes,
                  const std::function<void(const std::string&)>& check) {
    for (size_t pos = 0; pos < bytes.size(); ++pos) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string damaged = bytes;
        damaged[pos] = static_cast<char>(damaged[pos] ^ (1 << bit));
        check(damaged);
      }
    }
  };
  ::testing::internal::CaptureStderr();
  // Encoding the entries again is a fair comparison although AddItem drops empty pairs: if a flip
  // turns the last entry's value length from 1 to 0, its "3" is left over as a stray byte, too
  // short for another entry, and the block is refused.
  flips(stored_block, [&](const std::string& damaged) {
    DataBlock reader(Compression_Codec::kUnCompress);
    if (!reader.FromString(damaged)) {
      ++refused;
      return;
    }
    // The decoded entries must encode back to exactly the damaged bytes.
    DataBlock again(Compression_Codec::kUnCompress);
    for (int i = 0; i < reader.GetDataItemSize(); ++i) {
      again.AddItem(reader.GetKey(i), reader.GetValue(i));
    }
    EXPECT_TRUE(again.ToString() == damaged);
  });
  flips(stored_index, [&](const std::string& damaged) {
    DataIndex reader;
    if (!reader.FromString(damaged)) {
      ++refused;
      return;
    }
    // Adds up what the accepted entries take: 8 bytes of magic, then for each 12 for offset and
    // size, the key length as a vint, and the key. A sum that differs from the input means that
    // the decoder skipped or invented bytes.
    size_t consumed = 8;
    for (int i = 0; i < reader.GetBlockSize(); ++i) {
      const std::string& key = reader.GetKey(i);
      consumed += 12 + Block::WriteVint(key.size()).size() + key.size();
    }
    EXPECT_EQ(damaged.size(), consumed);
  });
  flips(stored_info, [&](const std::string& damaged) {
    // Refusals are counted and nothing more is asked: a flip inside a value simply gives another
    // valid value, and these bytes carry no checksum that would show it.
    FileInfo reader;
    if (!reader.FromString(damaged)) ++refused;
  });
  flips(stored_trailer, [&](const std::string& damaged) {
    FileTrailer reader;
    if (!reader.FromString(damaged)) ++refused;
  });
  ::testing::internal::GetCapturedStderr();
  // Flips of the magics alone: 64 bits each for the block, index, trailer.
  EXPECT_GE(refused, 3 * 64);
}

// ------------------------------------------------------------ whole file

TEST(FileLayoutTest, OneBlockFile) {
  MemoryFile file;
  DataBlock block(Compression_Codec::kZlib);
  block.AddItem("key", "value");
  // The block has to be written before the index entry is made, because encoding is what sets the
  // compressed size that goes into the entry.
  ASSERT_TRUE(block.WriteToFile(&file));
  DataIndex index;
  index.AddDataBlockInfo(block.GetCompressedBufferSize(),
                         block.GetUncompressedBufferSize(), "key");
  FileInfo info;
  info.set_last_key("key");
  // The position is taken before the section is written, since it is the start of the section that
  // the trailer must name. The trailer goes last because its fixed 60 bytes at the end of the file
  // are the one place a reader can find without knowing anything else.
  const int64_t info_offset = file.Position();
  ASSERT_TRUE(info.WriteToFile(&file));
  const int64_t index_offset = file.Position();
  ASSERT_TRUE(index.WriteToFile(&file));
  FileTrailer trailer;
  trailer.set_file_info_offset(info_offset);
  trailer.set_data_index_offset(index_offset);
  trailer.set_data_index_count(1);
  trailer.set_entry_count(1);
  trailer.set_compression_codec(Compression_Codec::kZlib);
  ASSERT_TRUE(trailer.WriteToFile(&file));

  // Read it back the way a loader finds the sections.
  const std::string& bytes = file.contents;
  FileTrailer read_trailer;
  ASSERT_TRUE(read_trailer.FromString(bytes.substr(bytes.size() - 60)));
  // The single block starts at offset 0 and the file info follows directly, so the block's stored
  // size and the file info's offset are the same number.
  EXPECT_EQ(block.GetCompressedBufferSize(),
            read_trailer.get_file_info_offset());
  FileInfo read_info;
  ASSERT_TRUE(read_info.FromString(bytes.substr(
      info_offset, read_trailer.get_data_index_offset() - info_offset)));
  EXPECT_EQ("key", read_info.get_last_key());
  DataIndex read_index;
  // The index has no stored length. It runs from its offset to the trailer, which holds here
  // because nothing is written between the two.
  ASSERT_TRUE(read_index.FromString(
      bytes.substr(index_offset, bytes.size() - 60 - index_offset)));
  ASSERT_EQ(1, read_index.GetBlockSize());
  EXPECT_EQ(0, read_index.GetOffset(0));
  DataBlock read_block(read_trailer.get_compression_codec());
  ASSERT_TRUE(read_block.FromString(bytes.substr(0, info_offset)));
  ASSERT_EQ(1, read_block.GetDataItemSize());
  EXPECT_EQ("value", read_block.GetValue(0));
}

TEST(Crc32cTest, KnownValues) {
  // No bytes give 0, and the digits 1 to 9 are the customary check input for CRC-32C. These values
  // tell it apart from the CRC-32 used by zlib, which has another polynomial.
  EXPECT_EQ(0u, Crc32c("", 0));
  EXPECT_EQ(0xE3069283u, Crc32c("123456789", 9));
  // 32 zero bytes and 32 bytes of 0xFF: RFC 3720's test values.
  EXPECT_EQ(0x8A9136AAu, Crc32c(std::string(32, '\0').data(), 32));
  EXPECT_EQ(0x62A8AB43u, Crc32c(std::string(32, '\xff').data(), 32));
}

TEST(ChecksumBlockTest, StoredFormAndRoundTrip) {
  ChecksumBlock writer;
  writer.block_crcs() = {0x01020304u, 0xFFFFFFFFu};
  writer.set_file_info_crc(5);
  writer.set_data_index_crc(6);
  writer.set_trailer_crc(0x80000000u);
  const std::string stored = writer.ToString();
  // The section is the magic, the kind's length and name, a 4-byte block count, one checksum per
  // block, then those of the file info, the data index and the trailer. A CRC-32C over all of that
  // closes it. For two blocks this makes 8 + 7 + 4 + 8 + 12 + 4 = 43 bytes.
  const std::string expected_head = Bytes({'M', 'E', 'T', 'A', 'B', 'L', 'K', 'c', 6}) +
                                    "crc32c" + Bytes({0, 0, 0, 2, 1, 2, 3, 4, 255, 255, 255,
                                                      255, 0, 0, 0, 5, 0, 0, 0, 6, 128, 0, 0, 0});
  ASSERT_EQ(expected_head.size() + 4, stored.size());
  EXPECT_EQ(expected_head, stored.substr(0, expected_head.size()));
  EXPECT_EQ(Block::WriteInt32(static_cast<int32_t>(Crc32c(expected_head.data(),
                                                          expected_head.size()))),
            stored.substr(expected_head.size()));

  ChecksumBlock reader;
  std::string error;
  ASSERT_TRUE(reader.Parse(stored, &error)) << error;
  EXPECT_EQ(writer.block_crcs(), reader.block_crcs());
  EXPECT_EQ(5u, reader.file_info_crc());
  EXPECT_EQ(6u, reader.data_index_crc());
  EXPECT_EQ(0x80000000u, reader.trailer_crc());

  ChecksumBlock empty;
  // The same reader is used again, so its two block checksums from the first parse must be gone
  // after it reads a section without blocks.
  ASSERT_TRUE(reader.Parse(empty.ToString(), &error)) << error;
  EXPECT_TRUE(reader.block_crcs().empty());
}

// Every damaged byte of the section, and anything but exactly one section,
// is refused; the section's own checksum is checked before anything it says.
TEST(ChecksumBlockTest, RefusesDamage) {
  ChecksumBlock writer;
  writer.block_crcs() = {1, 2, 3};
  const std::string stored = writer.ToString();
  ChecksumBlock reader;
  std::string error;
  for (size_t i = 0; i < stored.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = stored;
      // A CRC detects any single flipped bit, wherever it lies, including the bits of the stored
      // checksum itself. So there is no position at which a flip could be accepted.
      damaged[i] ^= static_cast<char>(1 << bit);
      EXPECT_FALSE(reader.Parse(damaged, &error)) << "byte " << i << " bit " << bit;
    }
  }
  for (size_t length = 0; length < stored.size(); ++length) {
    EXPECT_FALSE(reader.Parse(stored.substr(0, length), &error)) << length;
  }
  EXPECT_FALSE(reader.Parse(stored + "x", &error));

  // A self-consistent section of another kind, or with a count that does
  // not fit, is refused too.
  auto sealed = [](const std::string& body) {
    return body + Block::WriteInt32(static_cast<int32_t>(Crc32c(body.data(), body.size())));
  };
  const std::string magic = "METABLKc";
  EXPECT_FALSE(reader.Parse(sealed(magic + Bytes({3}) + "md5" + std::string(16, '\0')), &error));
  EXPECT_EQ("unknown checksum kind", error);
  // A count of 1 needs 4 + 12 bytes after it and gets 12. The next case stores -1 as the count,
  // and the last, a count of 0 with exactly 12 bytes, is accepted and shows that the hand-made
  // bodies are otherwise well formed.
  EXPECT_FALSE(reader.Parse(sealed(magic + Bytes({6}) + "crc32c" + Bytes({0, 0, 0, 1}) +
                                   std::string(12, '\0')),
                            &error));
  EXPECT_FALSE(reader.Parse(sealed(magic + Bytes({6}) + "crc32c" + Bytes({255, 255, 255, 255}) +
                                   std::string(12, '\0')),
                            &error));
  EXPECT_TRUE(reader.Parse(sealed(magic + Bytes({6}) + "crc32c" + Bytes({0, 0, 0, 0}) +
                                  std::string(12, '\0')),
                           &error))
      << error;
}

// The meta index of a checksummed table: one entry, as the data index
// encodes its entries, naming the section that follows it.
TEST(ChecksumMetaSectionTest, StoredForm) {
  ChecksumBlock sums;
  sums.block_crcs() = {7, 8};
  const std::string block = sums.ToString();
  const std::string meta = ChecksumMetaSection(sums, 1000);
  // The index takes 8 bytes of magic and one entry of 8 + 4 + 1 + 6, 27 in all, so with the meta
  // index at 1000 the section starts at 1027. Entry offsets are positions in the file, not within
  // the meta section.
  const std::string index = "IDXBLK)+" + Block::WriteInt64(1027) +
                            Block::WriteInt32(static_cast<int32_t>(block.size())) +
                            Bytes({6}) + "crc32c";
  EXPECT_EQ(index + block, meta);
  // The data index's decoder reads it.
  DataIndex reader;
  ASSERT_TRUE(reader.FromString(index));
  ASSERT_EQ(1, reader.GetBlockSize());
  EXPECT_EQ(1027, reader.GetOffset(0));
  EXPECT_EQ("crc32c", reader.GetKey(0));

  EXPECT_EQ(ChecksumBlockSize(2), static_cast<int64_t>(block.size()));
  // The arguments are the meta index offset, the block count and the offset where the tail ends.
  // The section would start at 1070 - 43 = 1027, but the meta index comes earlier, so reading must
  // begin at 1000.
  EXPECT_EQ(1000, ChecksumSearchStart(1000, 2, 1000 + meta.size()));

  std::unique_ptr<ChecksumBlock> found;
  std::string error;
  ASSERT_EQ(MetaSectionKind::kChecksums, FindChecksumSection(meta, 1000, 1000, 1, 2, &found, &error))
      << error;
  ASSERT_TRUE(found != NULL);
  EXPECT_EQ(sums.block_crcs(), found->block_crcs());
}

// A tail that serves its reads from one buffer and keeps what was asked,
// or fails every read from |fail_from| on.
class RecordingTail : public TailBytes {
 public:
  // The bytes are copied into bytes_, so a temporary may be passed in. The pieces that Read gives
  // out point into that copy and must not outlive this object.
  RecordingTail(const std::string& bytes, int64_t begin, int64_t fail_from = INT64_MAX)
      : TailBytes(begin, begin + static_cast<int64_t>(bytes.size())),
        bytes_(bytes),
        fail_from_(fail_from) {}
  bool Read(int64_t offset, int64_t size, base::StringPiece* out) override {
    EXPECT_GE(offset, begin());
    EXPECT_LE(offset + size, end());
    // The end of the read decides, so one that starts before fail_from_ and reaches past it fails
    // as a whole. Failed reads do not add to bytes_read_.
    if (offset + size > fail_from_) return false;
    bytes_read_ += size;
    *out = base::StringPiece(bytes_.data() + (offset - begin()), static_cast<size_t>(size));
    return true;
  }
  int64_t bytes_read() const { return bytes_read_; }

 private:
  const std::string bytes_;
  const int64_t fail_from_;
  int64_t bytes_read_ = 0;
};

// Meta blocks without a mark of the checksum section are passed over; any
// one mark (the index entry's name, the section's magic and kind where the
// entry points or before the trailer) declares the section, which must then
// be exactly what the writer makes.
TEST(ChecksumMetaSectionTest, FindsTheSectionByAnyMark) {
  ChecksumBlock sums;
  sums.block_crcs() = {7};
  const std::string block = sums.ToString();
  const int32_t size = static_cast<int32_t>(block.size());
  ASSERT_EQ(39, size);
  // Makes one index entry: offset, size, vint name length, name. It takes numbers and names that
  // no writer would store, such as a size of -1 or a misspelled kind.
  auto entry = [](int64_t offset, int32_t length, const std::string& name) {
    return Block::WriteInt64(offset) + Block::WriteInt32(length) +
           Block::WriteVint(static_cast<int32_t>(name.size())) + name;
  };
  // The bytes from file offset 100 to the trailer; the meta index starts
  // there unless a case says otherwise. One entry named "crc32c" ends at 127.
  const std::string foreign = "foreign block";
  // Two entries of 18 and 19 bytes after the magic put the foreign block at 100 + 8 + 18 + 19 =
  // 145; it is 13 bytes long, so the checksum section starts at 158.
  const std::string two = "IDXBLK)+" + entry(145, 13, "bloom") + entry(158, size, "crc32c") +
                          foreign + block;
  std::string damaged_block = block;
  // Byte 20 lies in the one block checksum, which takes bytes 19 to 22. Magic, kind, count and the
  // fixed checksums at the end stay correct, so nothing but the section's own checksum can reveal
  // the damage.
  damaged_block[20] ^= 1;
  struct Case {
    const char* name;
    std::string tail;
    int64_t meta_offset;
    int32_t count;
    int32_t blocks;
    MetaSectionKind kind;
    const char* reason;  // the start of the reason
  };
  // The index is 27 bytes long, so the section lies at 127 and the tail ends at 127 + 39 = 166.
  // The numbers in the cases follow from this: offset 128 is one too far, since 128 + 39 = 167,
  // and 166 - 39 = 127 is where a section just before the trailer must start.
  const std::string index = "IDXBLK)+" + entry(127, size, "crc32c");
  const std::vector<Case> cases = {
      {"the writer's section", index + block, 100, 1, 1, MetaSectionKind::kChecksums, ""},
      {"after a foreign block", two, 100, 2, 1, MetaSectionKind::kChecksums, ""},
      {"no meta blocks", "anything", 0, 0, 1, MetaSectionKind::kNone, ""},
      {"only foreign blocks", "IDXBLK)+" + entry(126, 13, "bloom") + foreign, 100, 1, 1,
       MetaSectionKind::kForeign, "the meta index at offset 100 names no checksum section"},
      {"a meta index of another kind", "META" + foreign + foreign + foreign, 100, 1, 1,
       MetaSectionKind::kForeign, "the meta index at offset 100 is not one this library writes"},
      {"a count without an index", "IDXBLK)+" + entry(126, 13, "bloom") + foreign, 0, 1, 1,
       MetaSectionKind::kForeign, "the trailer counts meta blocks but names no meta index"},
      // One damaged field, whichever, leaves another mark.
      {"entry renamed", "IDXBLK)+" + entry(127, size, "crc32C") + block, 100, 1, 1,
       MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 127 (found where the meta index points): the "
       "meta index at offset 100 with 1 entries does not name it"},
      {"index magic damaged", "IDXBLK)-" + entry(127, size, "crc32c") + block, 100, 1, 1,
       MetaSectionKind::kDamaged, "checksum section of 39 bytes at offset 127 (found before the "
       "trailer): the meta index at offset 100 with 1 entries does not name it"},
      {"index offset damaged", index + block, 36, 1, 1, MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 127 (found before the trailer): the meta index "
       "at offset 36"},
      {"no entries counted", index + block, 100, 0, 1, MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 127 (named by the meta index): the meta index "
       "at offset 100 with 0 entries"},
      {"more entries counted", index + block, 100, 2, 1, MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 127 (named by the meta index): the meta index "
       "at offset 100 with 2 entries"},
      {"block count damaged", index + block, 100, 1, 3, MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 127 (named by the meta index): it holds 1 "
       "block checksums for 3 blocks"},
      {"section damaged", index + damaged_block, 100, 1, 1, MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 127 (named by the meta index): section "
       "checksum mismatch"},
      {"section magic damaged", index + "X" + block.substr(1), 100, 1, 1,
       MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 127 (named by the meta index): no meta block "
       "magic"},
      {"section inside the index", "IDXBLK)+" + entry(110, size, "crc32c") + block, 100, 1, 1,
       MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 110 (named by the meta index): no meta block"},
      {"section past the trailer", "IDXBLK)+" + entry(128, size, "crc32c") + block, 100, 1, 1,
       MetaSectionKind::kDamaged,
       "checksum section of 39 bytes at offset 128 (named by the meta index): it lies outside"},
      {"negative size", "IDXBLK)+" + entry(127, -1, "crc32c") + block, 100, 1, 1,
       MetaSectionKind::kDamaged, "checksum section of -1 bytes at offset 127 (named by the meta "
       "index): it lies outside"},
      {"huge offset", "IDXBLK)+" + entry(INT64_MAX, size, "crc32c") + block, 100, 1, 1,
       MetaSectionKind::kDamaged, "checksum section of 39 bytes at offset 9223372036854775807"},
  };
  int unsealed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts out holding an object, so the check below also shows that a search without success
    // resets it to null and leaves no earlier section for a caller to use by mistake.
    std::unique_ptr<ChecksumBlock> found(new ChecksumBlock);
    std::string reason;
    EXPECT_EQ(c.kind,
              FindChecksumSection(c.tail, 100, c.meta_offset, c.count, c.blocks, &found, &reason));
    EXPECT_EQ(c.kind == MetaSectionKind::kChecksums, found != NULL);
    // Compares the start of the reason. For the cases with an empty string this holds for any
    // reason, so there the kind and the pointer carry the check.
    EXPECT_EQ(0u, reason.find(c.reason)) << reason;
    if (found != NULL) {
      EXPECT_EQ(sums.block_crcs(), found->block_crcs());
    }
    // Left unsealed where it can be, the same answer, but for the section's
    // own checksum, which only its Seal checks.
    RecordingTail source(c.tail, 100);
    std::unique_ptr<ChecksumBlock> lazy;
    ChecksumSectionPlace place;
    std::string lazy_reason;
    // Passing a place lets the search return a section before its block checksums have been read.
    // Results that are already final must match the eager search in kind and wording, and are done
    // at the continue below.
    const MetaSectionKind lazy_kind = FindChecksumSection(&source, c.meta_offset, c.count,
                                                          c.blocks, &lazy, &lazy_reason, &place);
    if (lazy_kind != MetaSectionKind::kChecksums || lazy->sealed()) {
      EXPECT_EQ(c.kind, lazy_kind);
      EXPECT_EQ(reason, lazy_reason);
      continue;
    }
    ++unsealed;
    std::string error;
    const bool sealed =
        lazy->Seal(base::StringPiece(c.tail).substr(place.offset - 100, place.size), &error);
    EXPECT_EQ(c.kind == MetaSectionKind::kChecksums, sealed);
    EXPECT_EQ(sealed, lazy->sealed());
    if (sealed) {
      EXPECT_EQ(sums.block_crcs(), lazy->block_crcs());
    } else {
      // The place's name, a colon and the error from Seal must read the same as the eager reason,
      // so that a user sees one message whichever way the section was opened. A failed seal also
      // leaves the block checksums empty, so they cannot be used unverified.
      EXPECT_EQ(reason, place.name + ": " + error);
      EXPECT_TRUE(lazy->block_crcs().empty());
    }
  }
  // The writer's section, after a foreign block or not, and the damaged one.
  EXPECT_EQ(3, unsealed);
  // The search starts at the earliest place it looks that lies in the file.
  EXPECT_EQ(100, ChecksumSearchStart(100, 1, 166));
  // With the tail ending at 166 and one block, the section would start at 127. A meta index offset
  // of 0 or 500 is no usable place, so 127 stands. For 1000 blocks the section would be 4035
  // bytes, more than the file has, and the result is the end itself, leaving nothing to read.
  EXPECT_EQ(127, ChecksumSearchStart(0, 1, 166));
  EXPECT_EQ(127, ChecksumSearchStart(500, 1, 166));
  EXPECT_EQ(166, ChecksumSearchStart(-1, 1000, 166));
}

// Finding the section reads its marks, not the blocks around it: large
// optional sections before it cost nothing, a meta index too long for the
// first read is read whole, and a read that fails is no section.
TEST(ChecksumMetaSectionTest, ReadsOnlyWhereTheMarksLie) {
  ChecksumBlock sums;
  sums.block_crcs() = {7, 8, 9};
  const std::string section = sums.ToString();
  const int64_t offset = 5000;
  struct Case {
    const char* name;
    int foreign_blocks;  // before the checksum section
    size_t foreign_size;
  };
  // The first case would cost 400000 bytes if the foreign blocks were read. In the second the 401
  // entries make an index of 12717 bytes, which does not fit in a first read of 4096.
  const Case cases[] = {{"two large blocks", 2, 200000}, {"a long meta index", 400, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string> > blocks;
    for (int i = 0; i < c.foreign_blocks; ++i) {
      blocks.push_back({"foreign-section-" + std::to_string(i), std::string(c.foreign_size, 'x')});
    }
    blocks.push_back({ChecksumBlock::kKindName, section});
    const std::string tail = MetaSection(blocks, offset);
    const int32_t count = static_cast<int32_t>(blocks.size());
    // The meta section is the index followed by the blocks without padding, so taking away the
    // blocks leaves the length of the index.
    const int64_t index_size = static_cast<int64_t>(tail.size()) -
                               c.foreign_blocks * static_cast<int64_t>(c.foreign_size) -
                               static_cast<int64_t>(section.size());
    RecordingTail source(tail, offset);
    std::unique_ptr<ChecksumBlock> found;
    std::string error;
    ASSERT_EQ(MetaSectionKind::kChecksums,
              FindChecksumSection(&source, offset, count, 3, &found, &error))
        << error;
    EXPECT_EQ(sums.block_crcs(), found->block_crcs());
    // The index (read in doubling prefixes), each block's head, the
    // section twice (its head at the writer's place, then whole).
    EXPECT_LE(source.bytes_read(),
              std::max<int64_t>(4 * index_size, 4096) + 15 * (c.foreign_blocks + 1) +
                  2 * static_cast<int64_t>(section.size()));

    std::string head;
    ASSERT_TRUE(ReadMetaIndexHead(&source, offset, count, &head));
    DataIndex index;
    size_t used = 0;
    ASSERT_TRUE(index.DecodeEntries(head, count, &used, &error)) << error;
    EXPECT_EQ(count, index.GetBlockSize());
    EXPECT_EQ(ChecksumBlock::kKindName, index.GetKey(count - 1));

    // Reads fail inside the index's magic, at the last byte of the index and at the last byte of
    // the section. Each must be reported as damage and not as a table without checksums, since a
    // reader might otherwise go on unverified. The pointer still holds the section found above and
    // must be reset.
    for (int64_t fail_from : {offset + 4, offset + index_size - 1,
                              offset + static_cast<int64_t>(tail.size()) - 1}) {
      RecordingTail failing(tail, offset, fail_from);
      EXPECT_EQ(MetaSectionKind::kDamaged,
                FindChecksumSection(&failing, offset, count, 3, &found, &error))
          << "reads fail from " << fail_from;
      EXPECT_TRUE(found == NULL);
    }
  }
}


// An unsealed section: its fixed parts are read, the block checksums are
// not until the whole section seals it, which every damaged bit, and a
// section other than the one opened, refuses.
TEST(ChecksumBlockTest, UnsealedUntilTheWholeSectionChecks) {
  ChecksumBlock writer;
  // The product wraps modulo 2^32, which is defined for unsigned integers. The multiplier is odd,
  // so no two of the 20000 values are equal and a checksum in the wrong position would show.
  for (uint32_t i = 0; i < 20000; ++i) writer.block_crcs().push_back(i * 2654435761u);
  writer.set_file_info_crc(11);
  writer.set_data_index_crc(12);
  writer.set_trailer_crc(13);
  const int64_t offset = 7000;
  const std::string tail = ChecksumMetaSection(writer, offset);
  const std::string stored = writer.ToString();
  const int64_t size = static_cast<int64_t>(stored.size());

  // Found unsealed, reading the meta index's first bytes and the section's
  // ends, not its block checksums.
  RecordingTail source(tail, offset);
  std::unique_ptr<ChecksumBlock> found;
  ChecksumSectionPlace place;
  std::string error;
  ASSERT_EQ(MetaSectionKind::kChecksums,
            FindChecksumSection(&source, offset, 1, 20000, &found, &error, &place))
      << error;
  // The index's first read, the head where the writer puts the section,
  // then the head and end again as the section's.
  EXPECT_EQ(4096 + 15 + ChecksumBlock::kHeadSize + ChecksumBlock::kEndSize, source.bytes_read());
  // The section has 35 + 4 * 20000 = 80035 bytes, far more than was read, so the search cannot
  // have gone through the block checksums.
  EXPECT_GT(size, 80000);
  EXPECT_EQ(offset + static_cast<int64_t>(tail.size()) - size, place.offset);
  EXPECT_EQ(size, place.size);
  EXPECT_FALSE(found->sealed());
  // Until it is sealed the object knows how many blocks there are, from the head, but has no
  // checksums for them. Code that wants block_crcs must seal first and cannot take an empty vector
  // to mean a table without blocks; block_count tells the two apart.
  EXPECT_TRUE(found->block_crcs().empty());
  EXPECT_EQ(20000, found->block_count());
  EXPECT_EQ(11u, found->file_info_crc());
  EXPECT_EQ(12u, found->data_index_crc());
  EXPECT_EQ(13u, found->trailer_crc());

  // Fixed parts that are not the writer's are refused.
  const base::StringPiece head(stored.data(), ChecksumBlock::kHeadSize);
  const base::StringPiece end(stored.data() + size - ChecksumBlock::kEndSize,
                              ChecksumBlock::kEndSize);
  ChecksumBlock reader;
  // The total size must agree exactly with the count stored in the head. Four bytes less or more
  // would be one block checksum missing or too many, and both are refused before anything is sized
  // by the count.
  EXPECT_FALSE(reader.ParseEnds(head, end, size - 4, &error));
  EXPECT_FALSE(reader.ParseEnds(head, end, size + 4, &error));
  for (int64_t i = 0; i < ChecksumBlock::kHeadSize; ++i) {
    std::string damaged = head.as_string();
    damaged[i] ^= 0x20;
    EXPECT_FALSE(reader.ParseEnds(damaged, end, size, &error)) << "head byte " << i;
  }

  // Every flip of the section fails its seal and leaves it unsealed; so
  // does a sound section other than the one opened.
  for (size_t i = 0; i < stored.size(); i += 97) {
    std::string damaged = stored;
    damaged[i] ^= 0x04;
    EXPECT_FALSE(found->Seal(damaged, &error)) << "byte " << i;
    EXPECT_FALSE(found->sealed());
    EXPECT_TRUE(found->block_crcs().empty());
  }
  ChecksumBlock other;
  // This section carries a valid checksum of its own, so it would pass on its own terms. It is
  // refused because its trailer checksum, 14, is not the 13 read when the section was opened.
  other.block_crcs() = writer.block_crcs();
  other.set_file_info_crc(11);
  other.set_data_index_crc(12);
  other.set_trailer_crc(14);
  EXPECT_FALSE(found->Seal(other.ToString(), &error));
  EXPECT_FALSE(found->sealed());
  // The trailer checksum is put right first, so that the number of blocks, 19999 instead of 20000,
  // is the one thing left that differs.
  other.set_trailer_crc(13);
  other.block_crcs().pop_back();
  EXPECT_FALSE(found->Seal(other.ToString(), &error));

  // Succeeds after many refusals on the same object: a failed Seal leaves the parts read at
  // opening in place, and it may be tried again with the right bytes.
  ASSERT_TRUE(found->Seal(stored, &error)) << error;
  EXPECT_TRUE(found->sealed());
  EXPECT_EQ(writer.block_crcs(), found->block_crcs());
  EXPECT_EQ(20000, found->block_count());
}

// A decoded block's bytes decide whether it is empty; the size hint never
// changes what is decoded.
TEST(DataBlockTest, DecodeForReading) {
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kZlib,
                     Compression_Codec::kGzip, Compression_Codec::kSnappy,
                     Compression_Codec::kLzo}) {
    SCOPED_TRACE(codec);
    DataBlock writer(codec);
    std::string empty_form;
    ASSERT_TRUE(writer.Serialize(&empty_form));
    writer.AddItem("k", "v");
    std::string stored;
    ASSERT_TRUE(writer.Serialize(&stored));
    // The hints are none, negative, too small, exact and 2^40. The hint may come from an index
    // entry that is damaged, so it must neither limit the decoded bytes nor be trusted as an
    // amount of memory to reserve.
    for (int64_t hint : {int64_t{0}, int64_t{-5}, int64_t{1}, writer.GetUncompressedBufferSize(),
                         int64_t{1} << 40}) {
      DataBlock reader(codec);
      std::string error;
      // Decode receives a pointer to the string and may change it, so each round works on a fresh
      // copy.
      std::string bytes = stored;
      ASSERT_TRUE(reader.Decode(&bytes, hint, &error)) << error;
      ASSERT_EQ(1, reader.GetDataItemSize());
      EXPECT_EQ("k", reader.GetKey(0));
      EXPECT_EQ("v", reader.GetValue(0));
      // The decoded size counts the magic and the lengths too: 8 + 8 + 2 = 18 for this entry. For
      // a block without entries it is 0, as checked below.
      EXPECT_EQ(writer.GetUncompressedBufferSize(), reader.GetDecodedSize());
      // The same object decodes an empty block next.
      bytes = empty_form;
      ASSERT_TRUE(reader.Decode(&bytes, hint, &error)) << error;
      EXPECT_EQ(0, reader.GetDataItemSize());
      EXPECT_EQ(0, reader.GetDecodedSize());
    }
  }
  DataBlock reader(Compression_Codec::kUnCompress);
  std::string error;
  std::string bytes = "DATABLK*";
  ASSERT_TRUE(reader.Decode(&bytes, 0, &error));
  EXPECT_EQ(0, reader.GetDataItemSize());
  bytes = "DATABLK+";
  EXPECT_FALSE(reader.Decode(&bytes, 0, &error));
  EXPECT_EQ("invalid data block header.", error);
  // The length of 18 is given because the literal contains zero bytes. The entry at byte 8 needs 4
  // + 4 + 1 + 2 = 11 bytes and 10 are left, which are the numbers the message must report.
  bytes = std::string("DATABLK*\0\0\0\1\0\0\0\2ab", 18);
  EXPECT_FALSE(reader.Decode(&bytes, 0, &error));
  EXPECT_EQ("not a complete data block, entry at byte 8 needs 11 bytes, 10 left", error);
  DataBlock zlib(Compression_Codec::kZlib);
  bytes = "not zlib";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(zlib.Decode(&bytes, 100, &error));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("uncompress failed!", error);
}

// The reader's decode of bytes left in place: copied or decompressed into
// the block's own buffer, which one block object reuses from block to
// block, or viewed where they lie when the caller lends them.
TEST(DataBlockTest, DecodeStoredOwnsOrBorrowsItsBytes) {
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy,
                     Compression_Codec::kZlib, Compression_Codec::kLzo}) {
    SCOPED_TRACE(codec);
    // The codec object stays with the caller and is passed to each call, so many blocks can share
    // one. The reader below is built with a null codec, and the cast selects the constructor that
    // takes a pointer.
    std::unique_ptr<util::Compression> decompressor(DataBlock::NewCodec(codec));
    DataBlock writer(codec);
    writer.AddItem("a", "first");
    writer.AddItem("b", std::string(300, 'x'));
    std::string first = writer.ToString();
    writer.ClearItems();
    writer.AddItem("c", "second");
    std::string second = writer.ToString();

    DataBlock reader(static_cast<util::Compression*>(NULL));
    EXPECT_FALSE(reader.holds_codec());
    std::string error;
    for (bool borrow : {false, true}) {
      SCOPED_TRACE(borrow);
      ASSERT_TRUE(reader.DecodeStored(first, decompressor.get(), 0, borrow, &error, true))
          << error;
      // The larger block is decoded first and the one-entry block after it into the same object,
      // so entries or bytes left over from the earlier decode would be noticed.
      ASSERT_EQ(2, reader.GetDataItemSize());
      EXPECT_EQ(std::string(300, 'x'), reader.GetValue(1));
      // Only an uncompressed block lent its bytes views them.
      const char* key = reader.KeyPiece(0).data();
      // Tests whether the key's address lies inside the caller's string. If it does, the entries
      // are valid only while that string lives and stays unchanged. Compressed blocks are never
      // viewed, because their entries exist only after decompression.
      const bool viewed = key >= first.data() && key < first.data() + first.size();
      EXPECT_EQ(borrow && codec == Compression_Codec::kUnCompress, viewed);
      ASSERT_TRUE(reader.DecodeStored(second, decompressor.get(), 1 << 20, borrow, &error, true))
          << error;
      ASSERT_EQ(1, reader.GetDataItemSize());
      // Must not happen in the borrowing round: an uncompressed block would then see its own
      // entries turn to X.
      if (!borrow) second.assign(second.size(), 'X');  // owned: the caller may reuse its bytes
      EXPECT_EQ("c", reader.GetKey(0));
      EXPECT_EQ("second", reader.GetValue(0));
      // Restores the bytes for the next round, after the entries have been read, since assigning
      // to the string may invalidate borrowed views into it.
      second = writer.ToString();
    }
    // A block without entries, in the codec's form of none, has none.
    writer.ClearItems();
    const std::string none = writer.ToString();
    ASSERT_TRUE(reader.DecodeStored(none, decompressor.get(), 0, false, &error, true)) << error;
    EXPECT_EQ(0, reader.GetDataItemSize());
    // Bytes that are no block leave no entries behind.
    ASSERT_TRUE(reader.DecodeStored(first, decompressor.get(), 0, false, &error, true));
    const std::string damaged = codec == Compression_Codec::kUnCompress ? "IDXBLK)+" : "junk";
    CapturedStderrOf([&] {
      EXPECT_FALSE(reader.DecodeStored(damaged, decompressor.get(), 0, false, &error, true));
    });
    EXPECT_EQ(0, reader.GetDataItemSize());
  }
}

// A search reads entries only up to the one it stops at: damage after it is
// for whoever decodes the whole block, damage before it fails the search.
TEST(DataBlockTest, SearchStopsAtItsEntry) {
  DataBlock writer(Compression_Codec::kUnCompress);
  writer.AddItem("a", "1");
  writer.AddItem("c", "3");
  writer.AddItem("e", "5");
  const std::string whole = writer.ToString();
  // The last entry's key length now runs far past the block.
  std::string damaged = whole;
  // The last entry is 4 + 4 + 1 + 1 = 10 bytes long, so this is the top byte of its key length,
  // which turns from 1 into 0x7F000001.
  damaged[damaged.size() - 10] = '\x7f';
  struct Case {
    std::string key;
    bool searched;
    bool found;
    std::string value;
  } cases[] = {
      {"", true, true, "1"}, {"b", true, true, "3"}, {"c", true, true, "3"},
      {"d", false, false, ""}, {"f", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    bool found = false;
    base::StringPiece key;
    base::StringPiece value;
    std::string error;
    EXPECT_EQ(c.searched, DataBlock::Search(damaged, c.key, &found, &key, &value, &error));
    if (c.searched) {
      EXPECT_EQ(c.found, found);
      EXPECT_EQ(c.value, value.as_string());
    } else {
      EXPECT_NE(std::string::npos, error.find("not a complete data block")) << error;
    }
    // The whole block finds every key, or says there is none.
    error.clear();
    ASSERT_TRUE(DataBlock::Search(whole, c.key, &found, &key, &value, &error)) << error;
    // The return value and found say different things: false from Search means that the block
    // could not be read, while true with found unset means that it was read to its end and holds
    // no key at or after the one sought, as for "f".
    EXPECT_EQ(c.key != "f", found);
  }
  DataBlock reader(Compression_Codec::kUnCompress);
  std::string error;
  EXPECT_FALSE(reader.DecodeStored(damaged, NULL, 0, false, &error, true));
}

}  // namespace
}  // namespace sstable
}  // namespace file
