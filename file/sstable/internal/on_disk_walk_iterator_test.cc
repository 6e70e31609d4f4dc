#include "file/sstable/internal/on_disk_walk_iterator.h"

#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "file/sstable/internal/sstable_internal.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"
#include "util/compression/compression.h"

namespace file {
namespace sstable {
namespace {

using sstable_test::Drain;
using sstable_test::KeyValues;
using sstable_test::StoredBlock;
using sstable_test::TableLayout;
using sstable_test::TableOptions;
using sstable_test::TempDir;

// Blocks [a b] [c d e] [f]; in the middle block the value length of "d"
// runs past the block's end. |*reason| is what a decode of that block says.
std::string DamagedMiddleBlock(Compression_Codec::CompressionCodec codec, std::string* reason) {
  const std::vector<KeyValues> kBlocks = {
      {{"a", "1"}, {"b", "2"}}, {{"c", "3"}, {"d", "4"}, {"e", "5"}}, {{"f", "6"}}};
  std::vector<StoredBlock> blocks;
  for (size_t b = 0; b < kBlocks.size(); ++b) {
    DataBlock writer(Compression_Codec::kUnCompress);
    for (const auto& entry : kBlocks[b]) writer.AddItem(entry.first, entry.second);
    std::string plain;
    EXPECT_TRUE(writer.Serialize(&plain));
    if (b == 1) {
      // The magic, "c" (8 + 1 + 1 bytes), then the last byte of d's value
      // length.
      plain[BlockInfo::kMagicSize + 10 + 7] = '\x40';
      DataBlock decoder(Compression_Codec::kUnCompress);
      std::string copy = plain;
      EXPECT_FALSE(decoder.Decode(&copy, 0, reason));
    }
    StoredBlock block;
    block.first_key = kBlocks[b][0].first;
    block.uncompressed_size = static_cast<int32_t>(plain.size());
    std::unique_ptr<util::Compression> compression(DataBlock::NewCodec(codec));
    if (compression == NULL) {
      block.bytes = plain;
    } else {
      EXPECT_TRUE(compression->Compress(plain.data(), plain.size(), &block.bytes));
    }
    blocks.push_back(block);
  }
  TableOptions options;
  options.codec = codec;
  return sstable_test::AssembleTableFromBlocks(blocks, 6, "f", options);
}

// Without a cache a walk meets damage among a block's entries when it
// reaches it: the entries before it come first, then the block's failure,
// in both codecs. A cached walk loses the whole block; so does a reverse
// walk, which needs every entry's position.
TEST(OnDiskWalkIteratorTest, DamageAmongEntriesEndsTheWalkWhereItLies) {
  base::FlagSaver flag_saver;
  TempDir dir;
  const std::string path = dir.File("t.sst");
  for (auto codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy}) {
    std::string decode_reason;
    const std::string bytes = DamagedMiddleBlock(codec, &decode_reason);
    ASSERT_TRUE(sstable_test::WriteWholeFile(path, bytes));
    struct Case {
      int cache;
      KeyValues walked;
    } cases[] = {
        {0, {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
        {128, {{"a", "1"}, {"b", "2"}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "codec " << codec << ", cache " << c.cache);
      FLAGS_on_disk_sstable_block_cache = c.cache;
      std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK));
      ASSERT_TRUE(table != NULL);
      ::testing::internal::CaptureStderr();
      std::unique_ptr<SSTable::Iterator> it(table->NewIterator());
      EXPECT_EQ(c.cache == 0, dynamic_cast<OnDiskWalkIterator*>(it.get()) != NULL);
      EXPECT_EQ(c.walked, Drain(it.get()));
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_TRUE(it->status().IsCorruption());
      const std::string prefix = "data block 1 at offset ";
      EXPECT_EQ(0u, it->status().message().find(prefix)) << it->status().message();
      const std::string suffix = ": " + decode_reason;
      ASSERT_GE(it->status().message().size(), suffix.size());
      EXPECT_EQ(suffix, it->status().message().substr(it->status().message().size() -
                                                      suffix.size()));
      EXPECT_EQ(it->status(), table->GetStatus());
      EXPECT_NE(std::string::npos, log.find(":ERROR:")) << log;
      // Done, it views its copies of the last entry it stood on, whose
      // block it no longer holds (the comparisons read the viewed bytes,
      // which a sanitizer checks).
      EXPECT_EQ(base::StringPiece(c.walked.back().first), it->key_view());
      EXPECT_EQ(base::StringPiece(c.walked.back().second), it->value_view());
      it->Next();
      EXPECT_TRUE(it->done());

      ::testing::internal::CaptureStderr();
      // A seek stops on its entry when it lies before the damage; one past
      // it fails as the walk does and keeps the entry it stood on.
      it->SeekKey("c");
      const bool stops_before = !it->done();
      const std::string landed = stops_before ? it->key() : "";
      it->SeekKey("d");
      const bool past_done = it->done();
      const Status past_status = it->status();
      std::unique_ptr<SSTable::Iterator> reverse(table->NewReverseIterator());
      const KeyValues backward = Drain(reverse.get());
      ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(c.cache == 0, stops_before);
      EXPECT_EQ(stops_before ? "c" : "", landed);
      EXPECT_TRUE(past_done);
      EXPECT_TRUE(past_status.IsCorruption());
      EXPECT_EQ(base::StringPiece(stops_before ? "c" : c.walked.back().first), it->key_view());
      EXPECT_EQ(KeyValues({{"f", "6"}}), backward);
      EXPECT_TRUE(reverse->status().IsCorruption());
    }
  }
}

}  // namespace
}  // namespace sstable
}  // namespace file
