// Reads of tables with the key filter, the entry index and stored-form
// blocks: the same answers as without them, fewer bytes read, and damage to
// a section never turning into a wrong answer.
#include "file/sstable/internal/table_sections.h"

#include <stdio.h>

#include <map>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/flags.h"
#include "file/sstable/internal/block_reader.h"
#include "file/sstable/internal/merged_sstable.h"
#include "file/sstable/internal/meta_block.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_builder.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/lookup_results.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "gtest/gtest.h"
#include "testing/sstable_test_util.h"

namespace file {
namespace {

using sstable::BlockReader;
using sstable_test::KeyValues;
using sstable_test::NoiseBytes;

// Sorted pairs with a key stored twice (the copies may straddle a slice or
// a block) and an empty key.
KeyValues Pairs(int count, bool noisy) {
  // The empty key sorts before every other byte string, so it has to be the first pair for the
  // list to be in key order.
  KeyValues pairs;
  pairs.push_back({"", "the empty key"});
  for (int i = 0; i < count; ++i) {
    char key[32];
    // Keys take even numbers only, so each odd number is a key known to be absent. Padding to six
    // digits makes number order the same as byte order.
    snprintf(key, sizeof(key), "key-%06d", i * 2);
    // Plain values are runs of one letter, which compress well: i = 31 gives 21 times 'f' under
    // "key-000062". Noisy values give a codec little to gain.
    pairs.push_back({key, noisy ? NoiseBytes(i, 80) : std::string(20 + i % 30, 'a' + i % 26)});
    // The second copy comes after the first, so a lookup must give the first value and never
    // "again". The first such key is i = 5, "key-000010".
    if (i % 37 == 5) pairs.push_back({key, "again"});
  }
  return pairs;
}

// Keys between, before and after the stored ones.
std::vector<std::string> Probes(int count) {
  // The last of these is "key-000000" followed by a zero byte, which sorts directly after the
  // stored key and is itself absent. The length 11 is passed because a string built from the
  // literal alone would end at that zero byte.
  std::vector<std::string> probes = {"", "a", "key-", "zzz", std::string("key-000000\0", 11)};
  // Runs through the even (stored) and odd (absent) numbers and past the end: with a count of 200
  // the last stored key is "key-000398", and the probes go on to "key-000400".
  for (int i = 0; i < 2 * count + 1; ++i) {
    char key[32];
    snprintf(key, sizeof(key), "key-%06d", i);
    probes.push_back(key);
  }
  return probes;
}

struct Built {
  std::string plain;
  std::string sectioned;
};

// Writes the same pairs to two tables, differing only in the three section options, and returns
// their paths. The file names are fixed, so a second call with the same directory replaces the
// tables of the first; close those before building again.
Built Build(const sstable_test::TempDir& dir, const KeyValues& pairs, int codec, bool checksum,
            int interval = 4) {
  Built built{dir.File("plain.sst"), dir.File("sectioned.sst")};
  for (int with = 0; with < 2; ++with) {
    SSTableBuildOption option =
        sstable_test::TableOption(with ? built.sectioned : built.plain, codec, 1024);
    option.SetChecksum(checksum);
    if (with) {
      option.SetEntryIndexInterval(interval);
      option.SetKeyFilterBitsPerKey(10);
      option.SetStoredFormBlocks(true);
    }
    std::unique_ptr<SSTableBuilder> builder(new SingleSSTableBuilder(option));
    for (const auto& kv : pairs) builder->Add(kv.first, kv.second);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function returns one.
    EXPECT_TRUE(builder->Flush());
  }
  return built;
}

// Everything a reader answers, as one string, so that two tables compare
// in one assertion.
std::string Answers(const SSTable& table, const std::vector<std::string>& probes) {
  // Each probe adds a lookup part and a seek part. An absent key past the end gives "L-S-"; a key
  // whose block cannot be read gives "L-S-!". Both walks follow, and a walk that yields nothing
  // adds nothing.
  std::string out;
  for (const std::string& key : probes) {
    std::string value;
    out += table.Lookup(key, &value) ? "L[" + value + "]" : "L-";
    std::unique_ptr<SSTable::Iterator> it(table.Seek(key));
    out += it->done() ? "S-" : "S[" + it->key() + "=" + it->value() + "]";
    // The mark tells a seek that ended because of a failure from one that found no entry; without
    // it the two would compare equal.
    out += it->status().ok() ? "" : "!";
  }
  std::unique_ptr<SSTable::Iterator> forward(table.NewIterator());
  for (; !forward->done(); forward->Next()) out += forward->key() + "=" + forward->value() + ";";
  std::unique_ptr<SSTable::Iterator> reverse(table.NewReverseIterator());
  for (; !reverse->done(); reverse->Next()) out += reverse->key() + "=" + reverse->value() + ";";
  return out;
}

// The cache size is a process-wide flag set before the open, and it stays set afterwards, so a
// table opened next by other means gets the same setting. The tests pass 0 for uncached reads.
std::unique_ptr<SSTable> OpenOnDisk(const std::string& path, int cache) {
  FLAGS_on_disk_sstable_block_cache = cache;
  Status status;
  std::unique_ptr<SSTable> table(SSTable::Open(path, SSTable::ON_DISK, &status));
  EXPECT_TRUE(table != NULL) << status.ToString();
  return table;
}

// What the read observer has seen.
std::vector<std::pair<int64_t, int64_t> > g_reads;
// The observer is a plain function with no state of its own, so what it sees goes to a global.
// Nothing locks that list: count reads only in tests that read from one thread.
void CountRead(int64_t offset, int64_t length) { g_reads.push_back({offset, length}); }

// Counts reads from its construction to the end of its scope. Create it after the tables are open,
// so that their opening is not counted, and keep only one alive: all share one list, and the
// destructor removes the observer whichever counter set it.
class ReadCounter {
 public:
  ReadCounter() {
    g_reads.clear();
    BlockReader::SetReadObserverForTesting(&CountRead);
  }
  ~ReadCounter() { BlockReader::SetReadObserverForTesting(NULL); }
  size_t reads() const { return g_reads.size(); }
  void Clear() { g_reads.clear(); }
};

// Every codec number a table may carry; kUnknown is left out.
const int kCodecs[] = {Compression_Codec::kUnCompress, Compression_Codec::kSnappy,
                       Compression_Codec::kZlib, Compression_Codec::kLzo,
                       Compression_Codec::kGzip};

// Compares a table with sections to its plain twin over every mix of codec, checksums, value kind
// and mapping: 40 builds, each opened without and with a cache. The plain table's answers are the
// reference.
TEST(TableSectionsTest, SameAnswersWithAndWithoutSections) {
  sstable_test::TempDir dir;
  const std::vector<std::string> probes = Probes(200);
  for (int codec : kCodecs) {
    for (bool checksum : {false, true}) {
      for (bool noisy : {false, true}) {
        for (bool mapped : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "codec " << codec << (checksum ? " checksums" : "")
                                            << (noisy ? " noisy" : "") << (mapped ? " mapped" : ""));
          FLAGS_on_disk_sstable_mmap = mapped;
          const Built built = Build(dir, Pairs(200, noisy), codec, checksum);
          {
            // Proves that the sections are really there. Without this check, a builder that left
            // them out would make the comparison below pass without testing anything.
            SSTable::Impl loader;
            ASSERT_TRUE(loader.Load(built.sectioned).ok());
            ASSERT_TRUE(loader.sections()->filter() != NULL);
            ASSERT_TRUE(loader.sections()->entry_index() != NULL);
            ASSERT_TRUE(loader.unchecked_reason().empty()) << loader.unchecked_reason();
          }
          for (int cache : {0, 128}) {
            std::unique_ptr<SSTable> plain = OpenOnDisk(built.plain, cache);
            std::unique_ptr<SSTable> sectioned = OpenOnDisk(built.sectioned, cache);
            ASSERT_TRUE(plain != NULL && sectioned != NULL);
            EXPECT_EQ(Answers(*plain, probes), Answers(*sectioned, probes)) << "cache " << cache;
            // The status keeps the latest block failure even after later reads succeed, so one
            // check at the end covers all the reads before it.
            EXPECT_TRUE(sectioned->GetStatus().ok());
          }
          // The flag is global to the process, and the last pass of this loop turns it on; without
          // the reset, the tests that run later would use mapped files too.
          FLAGS_on_disk_sstable_mmap = false;
        }
      }
    }
  }
}

TEST(TableSectionsTest, AbsentKeysTheFilterRulesOutReadNoBlock) {
  sstable_test::TempDir dir;
  const KeyValues pairs = Pairs(300, false);
  const Built built = Build(dir, pairs, Compression_Codec::kSnappy, true);
  for (int cache : {0, 128}) {
    std::unique_ptr<SSTable> plain = OpenOnDisk(built.plain, cache);
    std::unique_ptr<SSTable> table = OpenOnDisk(built.sectioned, cache);
    ASSERT_TRUE(plain != NULL && table != NULL);
    ReadCounter counter;
    // A filter may let an absent key through but must never rule out a stored one, since a lookup
    // believes it and would miss the entry.
    for (const auto& kv : pairs) EXPECT_TRUE(table->MayContain(kv.first)) << kv.first;
    // The filter is loaded at its first use, which falls within this counter's life, so this also
    // requires that loading it does not count as a block read.
    EXPECT_EQ(0u, counter.reads());
    int ruled_out = 0;
    for (int i = 0; i < 1000; ++i) {
      const std::string key = "absent-" + std::to_string(i);
      std::string value;
      EXPECT_TRUE(plain->MayContain(key));
      // A key the filter lets through by chance is allowed; such keys are only limited in number,
      // by the check after the loop.
      if (table->MayContain(key)) continue;
      ++ruled_out;
      counter.Clear();
      EXPECT_FALSE(table->Lookup(key, &value));
      EXPECT_EQ(0u, counter.reads()) << key;
    }
    // 10 bits a key: about 1% pass.
    EXPECT_GE(ruled_out, 950);
    // Without a filter the same lookups read blocks.
    counter.Clear();
    std::string value;
    // "absent-0" sorts after the stored empty key and before "key-000000", so it falls inside the
    // table's key range and only reading a block can show that it is missing.
    EXPECT_FALSE(plain->Lookup("absent-0", &value));
    if (cache == 0) {
      EXPECT_EQ(1u, counter.reads());
    }
  }
}

// A batch reads nothing for the keys the filter rules out: a batch of only
// such keys reads no block, with and without a cache, on the table and on a
// merged table of it and a second one; with stored keys added it reads what
// they need and answers every key.
TEST(TableSectionsTest, BatchedKeysTheFilterRulesOutReadNoBlock) {
  sstable_test::TempDir dir;
  const KeyValues pairs = Pairs(300, false);
  const Built built = Build(dir, pairs, Compression_Codec::kSnappy, true);
  const std::string other = dir.File("other.sst");
  {
    SSTableBuildOption option = sstable_test::TableOption(other, Compression_Codec::kSnappy, 1024);
    option.SetKeyFilterBitsPerKey(10);
    SingleSSTableBuilder builder(option);
    // Starting at 1000 gives all numbers four digits, so the keys are added in byte order.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(builder.Add("other-" + std::to_string(1000 + i), "o"));
    ASSERT_TRUE(builder.Flush());
  }
  for (int cache : {0, 128}) {
    SCOPED_TRACE("cache " + std::to_string(cache));
    std::unique_ptr<SSTable> table = OpenOnDisk(built.sectioned, cache);
    std::unique_ptr<SSTable> second = OpenOnDisk(other, cache);
    MergedSSTable merged;
    // Opened after the two tables above, so it runs under the cache setting they left in the flag.
    ASSERT_TRUE(merged.Open({built.sectioned, other}, SSTable::ON_DISK, false));
    ASSERT_TRUE(table != NULL && second != NULL);
    std::vector<std::string> ruled_out;
    for (int i = 0; i < 1000; ++i) {
      const std::string key = "absent-" + std::to_string(i);
      // The merged table asks both members, so a key counts as ruled out only when both filters
      // reject it. The second table is opened just for this question.
      if (!table->MayContain(key) && !second->MayContain(key)) ruled_out.push_back(key);
    }
    // Two filters that each pass about 1% leave about 980 of the 1000 keys; the limit leaves room
    // for chance.
    ASSERT_GE(ruled_out.size(), 900u);
    for (const SSTable* reader : {static_cast<const SSTable*>(table.get()),
                                  static_cast<const SSTable*>(&merged)}) {
      LookupResults results;
      // A new counter for each reader, so the blocks read for the table do not count against the
      // merged table.
      ReadCounter counter;
      reader->LookupBatch(ruled_out, &results);
      EXPECT_EQ(0u, counter.reads());
      ASSERT_EQ(ruled_out.size(), results.size());
      for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(LookupResults::kNotFound, results.state(i)) << ruled_out[i];
      }

      std::vector<std::string> mixed = ruled_out;
      // Index 0 is the empty key and i = 0 to 5 fill 1 to 6, so index 7 is the second copy of
      // "key-000010", a key stored twice.
      mixed.push_back(pairs[7].first);
      // This key is only in the second table: the single table must report it as not found, the
      // merged one as found. Both added keys stand at the end, so their slots follow those of the
      // ruled-out keys.
      mixed.push_back("other-1005");
      counter.Clear();
      reader->LookupBatch(mixed, &results);
      EXPECT_GE(counter.reads(), 1u);
      EXPECT_EQ(LookupResults::kFound, results.state(ruled_out.size()));
      EXPECT_EQ(reader == table.get() ? LookupResults::kNotFound : LookupResults::kFound,
                results.state(ruled_out.size() + 1));
      for (size_t i = 0; i < ruled_out.size(); ++i) {
        EXPECT_EQ(LookupResults::kNotFound, results.state(i)) << ruled_out[i];
      }
    }
  }
}

// An uncached lookup reads one slice where it lies: in an uncompressed
// table and in a stored-form block of a compressed one.
TEST(TableSectionsTest, UncachedLookupsReadOneSlice) {
  sstable_test::TempDir dir;
  for (int codec : {Compression_Codec::kUnCompress, Compression_Codec::kSnappy,
                    Compression_Codec::kLzo}) {
    SCOPED_TRACE(::testing::Message() << "codec " << codec);
    // Noisy values, since blocks that do not shrink are the ones a compressing codec can leave in
    // stored form, where a slice can be read in place.
    const KeyValues pairs = Pairs(200, true);
    const Built built = Build(dir, pairs, codec, true);
    std::unique_ptr<SSTable> table = OpenOnDisk(built.sectioned, 0);
    ASSERT_TRUE(table != NULL);
    std::map<std::string, std::string> first;
    // insert keeps the value already held for a key, so of two copies the first stays, which is
    // the one Lookup must return. Assigning through the index operator would keep "again" instead.
    for (const auto& kv : pairs) first.insert(kv);
    ReadCounter counter;
    for (const auto& kv : pairs) {
      counter.Clear();
      std::string value;
      ASSERT_TRUE(table->Lookup(kv.first, &value)) << kv.first;
      EXPECT_EQ(first[kv.first], value);
      // One read of at most a slice (4 entries of about 100 bytes), two
      // when the key opens the next slice.
      ASSERT_GE(counter.reads(), 1u);
      EXPECT_LE(counter.reads(), 2u) << kv.first;
      // A 10-byte key and an 80-byte value make 90 bytes, so the limit of 440 leaves 20 bytes of
      // overhead for each of four entries. Reading a whole block of many entries would go over it.
      for (const auto& read : g_reads) EXPECT_LE(read.second, 4 * 110) << kv.first;
    }
  }
}

// Damage inside a data block that a slice read meets fails the lookup as a
// damaged block does; cached reads see it too.
TEST(TableSectionsTest, SliceChecksumMismatchFailsTheLookup) {
  sstable_test::TempDir dir;
  const KeyValues pairs = Pairs(100, false);
  // Uncompressed, so that the key's bytes can be found in the file by a plain search.
  const Built built = Build(dir, pairs, Compression_Codec::kUnCompress, true);
  // The value of "key-000100" lies somewhere after its key's bytes.
  const std::string bytes = sstable_test::ReadAll(built.sectioned);
  const size_t at = bytes.find("key-000100");
  ASSERT_NE(std::string::npos, at);
  // The key takes 10 bytes, so this is the third byte after it. The value for i = 50 is 40 letters
  // long, and the key is stored only once.
  ASSERT_TRUE(sstable_test::CorruptFile(built.sectioned, at + 12, 0x01));
  for (int cache : {0, 128}) {
    std::unique_ptr<SSTable> table = OpenOnDisk(built.sectioned, cache);
    ASSERT_TRUE(table != NULL);
    std::string value;
    // Lookup returns false for a damaged block just as for an absent key; the table's status,
    // checked next, is what tells them apart.
    EXPECT_FALSE(table->Lookup("key-000100", &value));
    EXPECT_TRUE(table->GetStatus().IsCorruption()) << table->GetStatus().ToString();
    // Only the uncached read goes slice by slice, so only there must the message name the slice.
    if (cache == 0) {
      EXPECT_NE(std::string::npos, table->GetStatus().message().find("slice checksum mismatch"))
          << table->GetStatus().message();
    }
    // Keys in other slices still read.
    EXPECT_TRUE(table->Lookup("key-000000", &value));
  }
}

// Every byte of the meta blocks flipped in turn: the table either opens and
// answers as the undamaged one does (a damaged section is dropped), or is
// refused, or (the checksum section's block checksums, checked at first
// use) opens and fails every read with a corruption that an open checking
// everything refuses; it never answers wrongly.
TEST(TableSectionsTest, DamagedSectionsNeverGiveWrongAnswers) {
  // The table is small because each byte of its meta blocks costs two opens, each followed by all
  // the probes and both walks.
  sstable_test::TempDir dir;
  const KeyValues pairs = Pairs(40, false);
  const std::vector<std::string> probes = Probes(40);
  for (bool checksum : {false, true}) {
    SCOPED_TRACE(checksum ? "checksums" : "no checksums");
    const Built built = Build(dir, pairs, Compression_Codec::kUnCompress, checksum);
    std::unique_ptr<SSTable> plain = OpenOnDisk(built.plain, 0);
    ASSERT_TRUE(plain != NULL);
    const std::string expected = Answers(*plain, probes);
    const std::string bytes = sstable_test::ReadAll(built.sectioned);
    sstable::FileTrailer trailer;
    ASSERT_TRUE(trailer.FromString(bytes.substr(bytes.size() - sstable::FileTrailer::TrailerSize())));
    // The meta blocks fill the file from this offset up to the trailer; the data blocks before it
    // and the trailer itself stay undamaged.
    const size_t meta = static_cast<size_t>(trailer.get_meta_index_offset());
    const size_t end = bytes.size() - sstable::FileTrailer::TrailerSize();
    ASSERT_GT(end, meta);
    const std::string copy = dir.File("damaged.sst");
    // What Answers gives when every read fails: each probe adds "L-S-!", and the two walks add
    // nothing because they yield no entry.
    std::string all_failed;
    for (size_t i = 0; i < probes.size(); ++i) all_failed += "L-S-!";
    int opened = 0;
    int failed_at_first_use = 0;
    for (size_t at = meta; at < end; ++at) {
      // Starts from the sound bytes each time, so exactly one bit differs in each damaged file.
      std::string damaged = bytes;
      damaged[at] ^= 0x10;
      FILE* out = fopen(copy.c_str(), "wb");
      ASSERT_TRUE(out != NULL);
      ASSERT_EQ(damaged.size(), fwrite(damaged.data(), 1, damaged.size(), out));
      fclose(out);
      for (int cache : {0, 128}) {
        FLAGS_on_disk_sstable_block_cache = cache;
        Status status;
        std::unique_ptr<SSTable> table(SSTable::Open(copy, SSTable::ON_DISK, &status));
        if (table == NULL) {
          EXPECT_TRUE(status.IsCorruption()) << at << ": " << status.ToString();
          continue;
        }
        ++opened;
        const std::string answers = Answers(*table, probes);
        // The damage hit something the answers do not depend on, or a section that was dropped.
        if (answers == expected) continue;
        // The only other result allowed is that everything fails. A mix of right answers and
        // failures, or one changed value, ends the test here.
        ASSERT_EQ(all_failed, answers) << "byte " << at << ", cache " << cache;
        ++failed_at_first_use;
        // Failing at first use comes from the checksum section, so a table built without one must
        // never get here.
        EXPECT_TRUE(checksum);
        EXPECT_TRUE(table->GetStatus().IsCorruption()) << table->GetStatus().ToString();
        EXPECT_EQ(copy + ": ", table->GetStatus().message().substr(0, copy.size() + 2));
        SSTable::OpenOptions eager;
        // The same bytes opened with the full check must be refused at once, which shows that the
        // default open only put the check off.
        eager.check_index_at_open = true;
        std::unique_ptr<SSTable> refused(SSTable::Open(copy, eager, &status));
        EXPECT_TRUE(refused == NULL) << "byte " << at;
      }
    }
    // Guards against passing because every damaged file was refused; the check below does the same
    // for damage found at first use.
    EXPECT_GT(opened, 0);
    if (checksum) {
      EXPECT_GT(failed_at_first_use, 0);
    }
  }
}

TEST(TableSectionsTest, MergedTablesAndShardSetsAskEachFilter) {
  sstable_test::TempDir dir;
  std::vector<std::string> paths;
  for (int t = 0; t < 2; ++t) {
    const std::string path = dir.File("t" + std::to_string(t) + ".sst");
    SSTableBuildOption option = sstable_test::TableOption(path, Compression_Codec::kSnappy, 1024);
    option.SetKeyFilterBitsPerKey(10);
    std::unique_ptr<SSTableBuilder> builder(new SingleSSTableBuilder(option));
    for (int i = 0; i < 100; ++i) builder->Add("t" + std::to_string(t) + "-" + std::to_string(1000 + i), "v");
    ASSERT_TRUE(builder->Flush());
    paths.push_back(path);
  }
  MergedSSTable merged;
  ASSERT_TRUE(merged.Open(paths, SSTable::ON_DISK, false));
  int passed = 0;
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(merged.MayContain("t0-" + std::to_string(1000 + i)));
    EXPECT_TRUE(merged.MayContain("t1-" + std::to_string(1000 + i)));
    // Adds 1 for each absent key that some member lets through. With two filters at about 1% each,
    // about 2 of the 100 are expected, well under the limit of 10.
    passed += merged.MayContain("t2-" + std::to_string(1000 + i));
  }
  EXPECT_LT(passed, 10);
  // A table without a filter may hold anything.
  const std::string bare = dir.File("bare.sst");
  ASSERT_TRUE(sstable_test::WriteTable(bare, KeyValues{{"a", "1"}}));
  std::unique_ptr<SSTable> table = OpenOnDisk(bare, 0);
  ASSERT_TRUE(table != NULL);
  EXPECT_TRUE(table->MayContain("zzz"));
}

// Where the section |name| of the table at |path| lies in the file.
void SectionPlace(const std::string& path, const char* name, size_t* offset, size_t* size) {
  const std::string bytes = sstable_test::ReadAll(path);
  sstable::FileTrailer trailer;
  ASSERT_TRUE(trailer.FromString(bytes.substr(bytes.size() - sstable::FileTrailer::TrailerSize())));
  const int64_t meta_offset = trailer.get_meta_index_offset();
  // The block found below is a view into this string, so the string must stay alive while the
  // position is worked out. A block starting 200 bytes into it, with the meta blocks at 5000, lies
  // at 5200 in the file.
  const std::string meta = bytes.substr(
      meta_offset, bytes.size() - sstable::FileTrailer::TrailerSize() - meta_offset);
  bool found = false;
  base::StringPiece block;
  std::string error;
  ASSERT_TRUE(sstable::FindMetaBlock(meta, meta_offset, trailer.get_meta_index_count(), name,
                                     &found, &block, &error))
      << error;
  ASSERT_TRUE(found) << name;
  *offset = static_cast<size_t>(meta_offset + (block.data() - meta.data()));
  *size = block.size();
}

// The filter and the entry index are read when first used, not at open,
// and checked then: damage that reaches the file after the open, or a file
// cut short, drops the section and the answers stay right. The cut also
// takes the checksum section, which an open that leaves it to first use
// then cannot read: every read fails, naming the path.
TEST(TableSectionsTest, SectionsAreReadAndCheckedAtFirstUse) {
  sstable_test::TempDir dir;
  const KeyValues pairs = Pairs(120, false);
  const std::vector<std::string> probes = Probes(120);
  enum Change { kDamageFilter, kDamageIndex, kCutSections };
  const struct {
    const char* name;
    Change change;
  } cases[] = {{"filter damaged after the open", kDamageFilter},
               {"entry index damaged after the open", kDamageIndex},
               {"sections cut off after the open", kCutSections}};
  for (bool checksum : {false, true}) {
    const Built built = Build(dir, pairs, Compression_Codec::kUnCompress, checksum);
    std::unique_ptr<SSTable> plain = OpenOnDisk(built.plain, 0);
    ASSERT_TRUE(plain != NULL);
    const std::string expected = Answers(*plain, probes);
    size_t filter_at = 0, filter_size = 0, index_at = 0, index_size = 0;
    SectionPlace(built.sectioned, sstable::KeyFilter::kKindName, &filter_at, &filter_size);
    SectionPlace(built.sectioned, sstable::EntryIndex::kKindName, &index_at, &index_size);
    const std::string bytes = sstable_test::ReadAll(built.sectioned);
    for (const auto& c : cases) {
      for (bool eager : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << (checksum ? ", checksums" : "")
                                          << (eager ? ", eager" : ""));
        const std::string copy = dir.File("changed.sst");
        // Every case changes its file, so each starts again from a sound copy.
        ASSERT_TRUE(sstable_test::WriteWholeFile(copy, bytes));
        FLAGS_on_disk_sstable_block_cache = 0;
        SSTable::OpenOptions options;
        options.check_index_at_open = eager;
        Status status;
        std::unique_ptr<SSTable> table(SSTable::Open(copy, options, &status));
        // The file is still sound here, so the open must succeed; whatever goes wrong later can
        // only come from the change made below.
        ASSERT_TRUE(table != NULL) << status.ToString();
        switch (c.change) {
          case kDamageFilter:
            ASSERT_TRUE(sstable_test::CorruptFile(copy, filter_at + filter_size / 2, 0x01));
            break;
          case kDamageIndex:
            ASSERT_TRUE(sstable_test::CorruptFile(copy, index_at + index_size / 2, 0x01));
            break;
          case kCutSections:
            // Cuts at whichever section comes first, so both are gone while the data blocks, which
            // lie before the meta blocks, remain.
            ASSERT_TRUE(sstable_test::TruncateFile(copy, std::min(filter_at, index_at)));
            break;
        }
        // An eager open has read the checksum section before the cut, and a table without
        // checksums has none to lose, so in those cases the answers must stay right.
        if (c.change == kCutSections && checksum && !eager) {
          std::string all_failed;
          for (size_t i = 0; i < probes.size(); ++i) all_failed += "L-S-!";
          EXPECT_EQ(all_failed, Answers(*table, probes));
          EXPECT_TRUE(table->GetStatus().IsCorruption() || table->GetStatus().IsIOError())
              << table->GetStatus().ToString();
          EXPECT_EQ(copy + ": ", table->GetStatus().message().substr(0, copy.size() + 2));
          continue;
        }
        EXPECT_EQ(expected, Answers(*table, probes));
        int ruled_out = 0;
        for (const std::string& key : probes) ruled_out += table->MayContain(key) ? 0 : 1;
        // Of the 246 probes, 121 are stored and 125 absent, so a working filter rules out many.
        // When the filter is damaged or cut off, MayContain must say true for every key, hence the
        // zero below.
        if (c.change == kDamageIndex) {
          EXPECT_GT(ruled_out, 0) << "the sound filter is still used";
        } else {
          EXPECT_EQ(0, ruled_out) << "the filter was used unchecked";
        }
      }
    }
  }
}

// Many threads using a freshly opened table's sections first at once: each
// section is read and parsed once, and every thread sees it.
TEST(TableSectionsTest, ConcurrentFirstUse) {
  sstable_test::TempDir dir;
  const KeyValues pairs = Pairs(200, false);
  const std::vector<std::string> probes = Probes(200);
  const Built built = Build(dir, pairs, Compression_Codec::kUnCompress, true);
  std::string expected;
  {
    std::unique_ptr<SSTable> plain = OpenOnDisk(built.plain, 0);
    ASSERT_TRUE(plain != NULL);
    for (const std::string& key : probes) {
      std::string value;
      expected += plain->Lookup(key, &value) ? "[" + value + "]" : "-";
    }
  }
  // First use happens once per open table, so each round opens a new one to give the threads
  // another chance to meet there.
  for (int round = 0; round < 4; ++round) {
    std::unique_ptr<SSTable> table = OpenOnDisk(built.sectioned, 0);
    ASSERT_TRUE(table != NULL);
    const int kThreads = 8;
    // Both vectors get their full size before the threads start. Each thread then writes only its
    // own element, so no lock is needed and nothing moves.
    std::vector<std::string> answers(kThreads);
    std::vector<int> ruled_out(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop goes on changing it; the rest is
      // captured by reference and outlives the threads, which are joined before the round ends.
      threads.emplace_back([&, t] {
        for (const std::string& key : probes) {
          // Asked before the lookup, so the threads meet at the filter's first use through
          // MayContain itself.
          ruled_out[t] += table->MayContain(key) ? 0 : 1;
          std::string value;
          answers[t] += table->Lookup(key, &value) ? "[" + value + "]" : "-";
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(expected, answers[t]) << "thread " << t;
      // A thread that found the filter not yet loaded and went on without it would rule out fewer
      // keys than the others. The check after the loop makes sure the common number is not zero.
      EXPECT_EQ(ruled_out[0], ruled_out[t]) << "thread " << t;
    }
    EXPECT_GT(ruled_out[0], 0);
  }
}

}  // namespace
}  // namespace file

