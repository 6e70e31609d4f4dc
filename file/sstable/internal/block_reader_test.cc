/*
 * Tests how a loaded table's data blocks are read: one at a time as stored bytes, as uncompressed
 * bytes or as decoded entries, and several at once as a raw run. The fixture writes a four-block
 * table and remembers its layout, so that what the reader returns can be compared with the bytes
 * in the file. Write has to come before Open, and damage is done to the file before or after Open
 * depending on which failure is wanted. Separate tests cover a block without bytes, the lifetime
 * and trimming of the scratch, and block ids out of range.
 */
#include "file/sstable/internal/block_reader.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/sstable/internal/sstable.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace sstable {
namespace {

using sstable_test::FourBlockEntries;
using sstable_test::KeyValues;
using sstable_test::TableLayout;
using sstable_test::TableOptions;
using sstable_test::TempDir;

// The four-block fixture written with |codec| (and checksums when asked),
// opened with the loader that makes the reader.
class BlockReaderTest : public ::testing::Test {
 protected:
  void Write(Compression_Codec::CompressionCodec codec, bool checksums) {
    // Every call takes a fresh name (1.sst, then 2.sst), so a table still loaded from an earlier
    // pass is not overwritten.
    path_ = dir_.File(std::to_string(++files_) + ".sst");
    TableOptions options;
    options.codec = codec;
    options.checksums = checksums;
    ASSERT_TRUE(sstable_test::WriteTable(path_, FourBlockEntries(), options, &layout_));
    // The tests use block ids 0 to 3, and FileBytes has the 4 built in.
    ASSERT_EQ(4u, layout_.block_offsets.size());
  }
  BlockReader* Open() {
    // Replaces the table loaded before, so a reader from an earlier Open must not be used after
    // this.
    impl_.reset(new SSTable::Impl);
    const Status status = impl_->Load(path_);
    // EXPECT rather than ASSERT, because ASSERT macros need a function returning void; callers
    // check the pointer instead.
    EXPECT_TRUE(status.ok()) << status.ToString();
    return impl_->block_reader();
  }
  // The bytes block |b| spans in the file.
  std::string FileBytes(int b) {
    // The last block has no following offset, so block 3 ends where the file info begins.
    const int64_t end = b + 1 < 4 ? layout_.block_offsets[b + 1] : layout_.file_info_offset;
    return sstable_test::ReadAll(path_).substr(layout_.block_offsets[b],
                                               end - layout_.block_offsets[b]);
  }

  // Declared before impl_ and therefore destroyed after it: the directory outlives the loaded
  // table.
  TempDir dir_;
  int files_ = 0;
  std::string path_;
  TableLayout layout_;
  std::unique_ptr<SSTable::Impl> impl_;
};

// Each block's stored bytes as the file holds them, their uncompressed form,
// and its entries, for every codec, through one scratch.
TEST_F(BlockReaderTest, ReadsStoredPlainAndDecodedBlocks) {
  const KeyValues& entries = FourBlockEntries();
  // Block b holds entries first_entry[b] up to but not including first_entry[b + 1]: block 2 has
  // entries 4 and 5, block 3 only entry 6. The closing 7 is the end of the last block.
  const int first_entry[] = {0, 2, 4, 6, 7};
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy,
                     Compression_Codec::kZlib, Compression_Codec::kGzip,
                     Compression_Codec::kLzo}) {
    for (bool checksums : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "codec " << codec << ", checksums " << checksums);
      Write(codec, checksums);
      BlockReader* reader = Open();
      ASSERT_TRUE(reader != NULL);
      EXPECT_EQ(4, reader->block_count());
      EXPECT_EQ(checksums, reader->has_checksums());
      BlockReader::Scratch scratch;
      // Uncompressed tables have no codec object; the other codecs must yield one, and asking
      // twice must give the same object.
      EXPECT_EQ(codec == Compression_Codec::kUnCompress, scratch.Codec(codec) == NULL);
      EXPECT_EQ(scratch.Codec(codec), scratch.Codec(codec));
      DataBlock block(static_cast<util::Compression*>(NULL));
      for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(layout_.block_offsets[b], reader->Offset(b));
        base::StringPiece stored;
        ASSERT_TRUE(reader->ReadStored(b, &scratch, &stored).ok());
        EXPECT_EQ(FileBytes(b), stored.as_string());
        EXPECT_EQ(static_cast<size_t>(reader->Length(b)), stored.size());
        base::StringPiece plain;
        ASSERT_TRUE(reader->ReadPlain(b, &scratch, &plain).ok());
        // The uncompressed form still carries the block's eight-byte marker, so the recorded size
        // compared below counts the header as well as the entries.
        EXPECT_EQ("DATABLK*", plain.substr(0, 8).as_string());
        EXPECT_EQ(reader->RecordedSize(b), static_cast<int64_t>(plain.size()));
        ASSERT_TRUE(reader->ReadBlock(b, true, &scratch, &block).ok());
        ASSERT_EQ(first_entry[b + 1] - first_entry[b], block.GetDataItemSize());
        for (int i = 0; i < block.GetDataItemSize(); ++i) {
          EXPECT_EQ(entries[first_entry[b] + i].first, block.GetKey(i));
          EXPECT_EQ(entries[first_entry[b] + i].second, block.GetValue(i));
        }
      }
      // A run holds the blocks back to back, as the file does.
      util::ByteBuffer run;
      int64_t got = 0;
      // The end id is exclusive: 1 and 4 mean blocks 1, 2 and 3.
      ASSERT_TRUE(reader->ReadRun(1, 4, &run, &got).ok());
      EXPECT_EQ(FileBytes(1) + FileBytes(2) + FileBytes(3), std::string(run.data(), got));
      EXPECT_TRUE(reader->last_failure().ok());
    }
  }
}

// Failures name the block, its offset and the path, stay as the last
// failure, and leave other blocks readable.
TEST_F(BlockReaderTest, FailuresNameTheBlock) {
  struct Case {
    const char* what;
    bool checksums;
    Status::Code code;
    const char* reason;
  } cases[] = {
      {"damaged block, checked", true, Status::kCorruption, "checksum mismatch"},
      {"damaged block, unchecked", false, Status::kCorruption, "invalid data block header."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(Compression_Codec::kUnCompress, c.checksums);
    // The damage hits the first byte of block 2. Nothing is compressed, so that byte belongs to
    // the header marker, and the header check notices it even when no checksum does.
    ASSERT_TRUE(sstable_test::CorruptFile(path_, layout_.block_offsets[2], 0x01));
    BlockReader* reader = Open();
    ASSERT_TRUE(reader != NULL);
    BlockReader::Scratch scratch;
    DataBlock block(static_cast<util::Compression*>(NULL));
    ::testing::internal::CaptureStderr();
    const Status status = reader->ReadBlock(2, true, &scratch, &block);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.code, status.code());
    const std::string where = "data block 2 at offset " +
                              std::to_string(layout_.block_offsets[2]) + " of " + path_ + ": ";
    // Position 0 means the message starts with the place and the reason; more text may follow.
    EXPECT_EQ(0u, status.message().find(where + c.reason)) << status.message();
    EXPECT_EQ(status.message(), reader->last_failure().message());
    EXPECT_TRUE(reader->ReadBlock(3, true, &scratch, &block).ok());
    // A successful read of block 3 does not clear the failure recorded for block 2.
    EXPECT_EQ(status.message(), reader->last_failure().message());

    // Bytes from a window are checked when they are decoded.
    util::ByteBuffer run;
    int64_t got = 0;
    // Succeeds although block 2 is damaged, since a run hands back the bytes unverified.
    ASSERT_TRUE(reader->ReadRun(2, 3, &run, &got).ok());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(reader->Decode(2, base::StringPiece(run.data(), got), false, false, true,
                                &scratch, &block)
                     .ok());
    ::testing::internal::GetCapturedStderr();
  }

  // A file cut short after it was opened fails the blocks past its end as
  // a short read.
  Write(Compression_Codec::kSnappy, false);
  BlockReader* reader = Open();
  ASSERT_TRUE(reader != NULL);
  // Leaves block 2 whole and exactly one byte of block 3, hence "short read, 1 of" below. The cut
  // also drops what follows the blocks, so the table has to be opened first.
  ASSERT_TRUE(sstable_test::TruncateFile(path_, layout_.block_offsets[3] + 1));
  BlockReader::Scratch scratch;
  base::StringPiece stored;
  EXPECT_TRUE(reader->ReadStored(2, &scratch, &stored).ok());
  ::testing::internal::CaptureStderr();
  const Status cut = reader->ReadStored(3, &scratch, &stored);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Status::kIOError, cut.code());
  EXPECT_NE(std::string::npos, cut.message().find("short read, 1 of ")) << cut.message();
}

// A block the index gives no bytes reads as no bytes, from the file or from
// its map, and decodes to no entries.
TEST(BlockReaderEmptyBlockTest, ReadsAsNoBytes) {
  TempDir dir;
  const std::string path = dir.File("t.sst");
  std::vector<sstable_test::StoredBlock> blocks(3);
  DataBlock writer(Compression_Codec::kUnCompress);
  writer.AddItem("a", "1");
  blocks[0].bytes = writer.ToString();
  blocks[0].first_key = "a";
  blocks[0].uncompressed_size = static_cast<int32_t>(blocks[0].bytes.size());
  blocks[1].first_key = "b";  // no bytes
  // The copy keeps block 0's uncompressed size, which still fits because both blocks hold one
  // entry with a one-byte key and a one-byte value.
  blocks[2] = blocks[0];
  blocks[2].first_key = "c";
  writer.ClearItems();
  writer.AddItem("c", "3");
  blocks[2].bytes = writer.ToString();
  ASSERT_TRUE(sstable_test::WriteWholeFile(
      path, sstable_test::AssembleTableFromBlocks(blocks, 2, "c", TableOptions())));
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped);
    SSTable::Impl impl;
    ASSERT_TRUE(impl.Load(path).ok());
    BlockReader* reader = impl.block_reader();
    // On the first pass the && stops before Map is called, so reads come from the file; on the
    // second, Map must return true.
    EXPECT_EQ(mapped, mapped && reader->Map());
    BlockReader::Scratch scratch;
    // Starts non-empty so that the check below proves ReadStored assigned it.
    base::StringPiece stored("not empty");
    ASSERT_TRUE(reader->ReadStored(1, &scratch, &stored).ok());
    EXPECT_TRUE(stored.empty());
    DataBlock block(static_cast<util::Compression*>(NULL));
    ASSERT_TRUE(reader->ReadBlock(1, true, &scratch, &block).ok());
    EXPECT_EQ(0, block.GetDataItemSize());
    ASSERT_TRUE(reader->ReadBlock(2, true, &scratch, &block).ok());
    EXPECT_EQ("c", block.GetKey(0));
  }
}

// A thread's scratch is its own and lasts; Trim frees only what grew large.
TEST(BlockReaderScratchTest, ThreadScratchAndTrim) {
  BlockReader::Scratch* mine = BlockReader::Scratch::ForThisThread();
  EXPECT_EQ(mine, BlockReader::Scratch::ForThisThread());
  BlockReader::Scratch* other = NULL;
  // The join makes the write to other visible here. That thread has ended, so its pointer is only
  // compared, not dereferenced.
  std::thread([&other] { other = BlockReader::Scratch::ForThisThread(); }).join();
  EXPECT_NE(mine, other);

  BlockReader::Scratch scratch;
  scratch.stored.Reset(64 << 10);
  // 8 MiB is large enough for Trim to free, while the 64 KiB buffer above keeps its full capacity.
  scratch.plain.Reset(8 << 20);
  scratch.Trim();
  EXPECT_EQ(size_t{64 << 10}, scratch.stored.capacity());
  EXPECT_EQ(0u, scratch.plain.capacity());
}

TEST(BlockReaderDeathTest, BlockOutsideTheIndexIsFatal) {
  TempDir dir;
  const std::string path = dir.File("t.sst");
  ASSERT_TRUE(sstable_test::WriteTable(path, FourBlockEntries()));
  SSTable::Impl impl;
  ASSERT_TRUE(impl.Load(path).ok());
  BlockReader::Scratch scratch;
  base::StringPiece stored;
  // Valid ids are 0 to 3, so 4 and -1 are the nearest invalid ones on either side. Each statement
  // dies in a child process, which lets the second check run.
  EXPECT_DEATH(impl.block_reader()->ReadStored(4, &scratch, &stored), "invalid block_id: 4");
  EXPECT_DEATH(impl.block_reader()->ReadStored(-1, &scratch, &stored), "invalid block_id: -1");
}

}  // namespace
}  // namespace sstable
}  // namespace file
