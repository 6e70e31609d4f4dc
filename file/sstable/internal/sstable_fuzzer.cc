// Fuzz target: the input is a whole table file. It is written to a
// temporary file and opened on disk (with a cache holding every block,
// without one, without one and mapped, and with one that evicts) and in
// memory; each table is walked forward (and backward on disk), sought,
// looked up key by key and in batches, and its metadata read. Besides crashes and sanitizer reports, the checks below fail on
// behaviour that is wrong for any file:
//   - a walk never yields more entries than the file's bytes can decode to;
//   - a seek lands on a key not less than the sought one;
//   - the class-level readers agree with an opened table;
//   - when every block decodes (the in-memory open succeeded), the reverse
//     walk is the forward walk backwards;
//   - when moreover the keys are sorted, both tables walk the same entries,
//     and seeks and lookups give what a search of the walk gives (on disk
//     only when the index names each block by its first key, since the
//     index is what on-disk seeks search), whichever way the blocks are
//     read;
//   - a key asked twice in one batch gets one answer;
//   - a table an open that checks its index at once refuses gives nothing
//     when opened deferred.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/logging.h"
#include "file/file_base.h"
#include "file/sstable/internal/on_disk_sstable.h"
#include "file/sstable/internal/sstable.h"
#include "file/sstable/internal/sstable_internal.h"
#include "file/sstable/public/lookup_results.h"
#include "file/sstable/public/sstable.h"
#include "testing/fuzz_util.h"

namespace {

using file::SSTable;

typedef std::vector<std::pair<std::string, std::string> > Entries;

std::string* g_path = NULL;

void RemoveTempFile() {
  if (g_path != NULL) unlink(g_path->c_str());
}

bool WriteInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_path->c_str(), "wb");
  if (f == NULL) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// Every entry takes at least 8 bytes of a decoded block (its two lengths),
// and no codec expands its input more than deflate does (about 1032:1).
size_t MaxEntries(size_t file_size) { return file_size / 8 * 1100 + 1100; }

Entries Walk(SSTable::Iterator* it, size_t bound) {
  Entries out;
  for (; !it->done(); it->Next()) {
    CHECK(out.size() < bound) << "walk yields more than " << bound << " entries";
    out.push_back(std::make_pair(it->key(), it->value()));
  }
  return out;
}

bool Sorted(const Entries& entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].first < entries[i - 1].first) return false;
  }
  return true;
}

class CollectMetaData
    : public base::ResultCallback2<bool, const std::string&, const std::string&> {
 public:
  bool Run(const std::string& key, const std::string& value) override {
    items.push_back(std::make_pair(key, value));
    return true;
  }
  Entries items;
};

// Keys worth seeking: the ends of the key space, a few bytes of the input,
// and, for a sample of stored keys, each key, the key just after it and the
// key just before it.
std::vector<std::string> SeekKeys(const uint8_t* data, size_t size, const Entries& walk) {
  std::vector<std::string> keys;
  keys.push_back(std::string());
  keys.push_back(std::string(4, '\xff'));
  const char* bytes = reinterpret_cast<const char*>(data);
  keys.push_back(std::string(bytes, std::min<size_t>(size, 4)));
  keys.push_back(std::string(bytes + size - std::min<size_t>(size, 3), std::min<size_t>(size, 3)));
  const size_t samples = std::min<size_t>(walk.size(), 16);
  for (size_t s = 0; s < samples; ++s) {
    const std::string& key = walk[s * walk.size() / samples].first;
    keys.push_back(key);
    keys.push_back(key + '\0');
    if (!key.empty()) keys.push_back(key.substr(0, key.size() - 1));
  }
  return keys;
}

// Exercises every read operation of |table| and returns its forward walk.
Entries Exercise(const SSTable& table, const std::vector<std::string>& metadata_keys,
                 size_t bound) {
  table.EntryCount();
  table.GetStatus();
  CollectMetaData metadata;
  table.IterMetaData(&metadata);
  for (size_t i = 0; i < metadata.items.size(); ++i) {
    // The first item stored under a key is the one GetMetaData returns.
    const std::string& key = metadata.items[i].first;
    size_t first = 0;
    while (metadata.items[first].first != key) ++first;
    CHECK(table.GetMetaData(key) == metadata.items[first].second);
  }
  for (size_t i = 0; i < metadata_keys.size(); ++i) table.GetMetaData(metadata_keys[i]);

  std::unique_ptr<SSTable::Iterator> it(table.NewIterator());
  return Walk(it.get(), bound);
}

// Seeks and looks up each of |keys|. With |expected| (a sorted walk of the
// table), the results must be those of a search of it.
void SeekAndLookup(const SSTable& table, const std::vector<std::string>& keys,
                   const Entries* expected) {
  std::unique_ptr<SSTable::Iterator> reused(table.NewIterator());
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    std::unique_ptr<SSTable::Iterator> it(table.Seek(key));
    reused->SeekKey(key);
    CHECK(it->done() == reused->done());
    if (!it->done()) {
      CHECK(!(it->key() < key)) << "seek lands before the sought key";
      CHECK(it->key() == reused->key() && it->value() == reused->value());
    }
    const std::string kUntouched = "\x01untouched";
    std::string value = kUntouched;
    const bool found = table.Lookup(key, &value);
    if (!found) CHECK(value == kUntouched) << "a failed lookup changed the value";
    if (expected == NULL) {
      // Step on a little from wherever the seek landed.
      for (int step = 0; step < 2 && !it->done(); ++step) it->Next();
      continue;
    }
    size_t position =
        std::lower_bound(expected->begin(), expected->end(), key,
                         [](const std::pair<std::string, std::string>& entry,
                            const std::string& k) { return entry.first < k; }) -
        expected->begin();
    const bool stored = position < expected->size() && (*expected)[position].first == key;
    CHECK(found == stored) << "lookup disagrees with the walk";
    if (stored) CHECK(value == (*expected)[position].second) << "lookup returns a later value";
    // The seek and the steps after it follow the walk from the first entry
    // not less than the key.
    for (int step = 0; step < 3; ++step, ++position, it->Next()) {
      if (position == expected->size()) {
        CHECK(it->done()) << "iterator goes on past the last entry";
        break;
      }
      CHECK(!it->done() && it->key() == (*expected)[position].first &&
            it->value() == (*expected)[position].second)
          << "iterator on the wrong entry";
    }
  }
}

// Looks |keys| up in one batch, in their order and then reversed after
// them, so that the batch holds every key twice and out of order. A key
// asked twice gets one answer; with |expected| (as for SeekAndLookup) each
// answer is that of a search of the walk.
void BatchLookup(const SSTable& table, const std::vector<std::string>& keys,
                 const Entries* expected) {
  std::vector<std::string> batch(keys);
  batch.insert(batch.end(), keys.rbegin(), keys.rend());
  file::LookupResults results;
  table.LookupBatch(batch, &results);
  CHECK(results.size() == batch.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t twin = batch.size() - 1 - i;
    CHECK(results.state(i) == results.state(twin) && results.value(i) == results.value(twin))
        << "a key asked twice in one batch gets two answers";
    if (!results.found(i)) CHECK(results.value(i).empty());
    if (expected == NULL) continue;
    const size_t position =
        std::lower_bound(expected->begin(), expected->end(), keys[i],
                         [](const std::pair<std::string, std::string>& entry,
                            const std::string& k) { return entry.first < k; }) -
        expected->begin();
    const bool stored = position < expected->size() && (*expected)[position].first == keys[i];
    CHECK(results.found(i) == stored) << "the batch disagrees with the walk";
    if (stored) CHECK(results.value(i) == (*expected)[position].second) << "batch value";
  }
}

// True when the index can guide a seek in a table whose walk is sorted and
// whose blocks all decode: its keys do not decrease, each names the first
// key of its block, and none is below a key stored in an earlier block.
bool IndexMatchesBlocks(const file::sstable::OnDiskSSTable& table) {
  std::unique_ptr<file::FileBase> file(file::FileBase::Open(*g_path, file::FileBase::kRead));
  file::sstable::DataIndex index;
  file::sstable::FileInfo info;
  file::sstable::FileTrailer trailer;
  if (file.get() == NULL ||
      !SSTable::Impl::LoadFileInfo(file.get(), &index, &info, &trailer)) {
    return false;
  }
  std::string largest;  // the largest key stored before block i
  for (int i = 0; i < index.GetBlockSize(); ++i) {
    const std::string& key = index.GetKey(i);
    if (i > 0 && key < index.GetKey(i - 1)) return false;
    if (key < largest) return false;
    base::shared_ptr<file::sstable::DataBlock> block = table.LoadDiskDataBlock(i);
    // All blocks decode; one without entries is stepped over by the readers.
    if (block.get() == NULL || block->GetDataItemSize() == 0) continue;
    if (block->KeyPiece(0) != base::StringPiece(key)) return false;
    for (int e = 0; e < block->GetDataItemSize(); ++e) {
      const base::StringPiece stored = block->KeyPiece(e);
      if (base::StringPiece(largest) < stored) largest = stored.as_string();
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzz_util::AbortOnFatalRecords();
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != NULL && *tmp != '\0' ? tmp : "/tmp") +
                        "/sstable_fuzzer.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = mkstemp(&buffer[0]);
  CHECK(fd >= 0) << "cannot create a temporary file from " << pattern;
  close(fd);
  g_path = new std::string(&buffer[0]);
  atexit(RemoveTempFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CHECK(WriteInput(data, size)) << "cannot write " << *g_path;
  const size_t bound = MaxEntries(size);

  std::unique_ptr<SSTable> disk(SSTable::Open(*g_path, SSTable::ON_DISK));
  std::unique_ptr<SSTable> memory(SSTable::Open(*g_path, SSTable::IN_MEMORY));

  // Verify reads every section, the optional ones too: damage is a line,
  // never a crash. In a table without checksums, damage to a block can
  // change a key the filter or the entry index was made for; lookups may
  // then miss what a walk finds, which Verify reports, so lookups are
  // held to the walk only when it reports no such disagreement.
  std::vector<std::string> problems;
  SSTable::Verify(*g_path, &problems);
  bool sections_disagree = false;
  for (const std::string& line : problems) {
    sections_disagree |= line.find("the key filter rules out") != std::string::npos ||
                         line.find("the entry index does not match") != std::string::npos;
  }

  // An open that reads and checks the index and the checksum section at
  // once refuses nothing the deferred open lets answer: their damage then
  // fails the first use, before any block is read.
  SSTable::OpenOptions at_once;
  at_once.check_index_at_open = true;
  file::Status refused;
  std::unique_ptr<SSTable> checked(SSTable::Open(*g_path, at_once, &refused));
  if (checked.get() != NULL) CHECK(disk.get() != NULL) << "only the deferred open refuses";
  if (checked.get() == NULL && disk.get() != NULL) {
    std::unique_ptr<SSTable::Iterator> it(disk->NewIterator());
    CHECK(it->done() && !it->status().ok()) << "a deferred open answers: " << refused.ToString();
  }
  checked.reset();

  int count = 0;
  const bool counted = SSTable::GetEntryCount(*g_path, &count);
  if (disk.get() == NULL) return 0;
  if (!counted) {
    // The on-disk table checks its data index at first use: one that fails
    // the checks GetEntryCount makes opens, and must then fail, not answer.
    std::unique_ptr<SSTable::Iterator> it(disk->NewIterator());
    CHECK(it->done() && !it->status().ok());
    return 0;
  }
  CHECK(count == disk->EntryCount());

  CollectMetaData metadata;
  disk->IterMetaData(&metadata);
  std::vector<std::string> metadata_keys;
  metadata_keys.push_back(file::sstable::FileInfo::LASTKEY);
  for (size_t i = 0; i < metadata.items.size() && i < 8; ++i) {
    metadata_keys.push_back(metadata.items[i].first);
  }
  for (size_t i = 0; i < metadata_keys.size(); ++i) {
    std::string value;
    const bool found = SSTable::GetMetaData(*g_path, metadata_keys[i], &value);
    CHECK(value == disk->GetMetaData(metadata_keys[i]) && found == !value.empty());
  }

  const Entries walk = Exercise(*disk, metadata_keys, bound);
  std::unique_ptr<SSTable::Iterator> reverse(disk->NewReverseIterator());
  Entries backward = Walk(reverse.get(), bound);
  const std::vector<std::string> keys = SeekKeys(data, size, walk);

  // Every block decodes: nothing may end a walk early.
  const bool whole = memory.get() != NULL;
  const bool sorted = whole && Sorted(walk);
  if (whole) {
    std::reverse(backward.begin(), backward.end());
    CHECK(backward == walk) << "the reverse walk differs from the forward walk";
    CHECK(disk->GetStatus().ok()) << disk->GetStatus().ToString();
  }
  const file::sstable::OnDiskSSTable& on_disk =
      static_cast<const file::sstable::OnDiskSSTable&>(*disk);
  const bool searchable = sorted && !sections_disagree && IndexMatchesBlocks(on_disk);
  SeekAndLookup(*disk, keys, searchable ? &walk : NULL);
  BatchLookup(*disk, keys, searchable ? &walk : NULL);

  // The same reads through the other paths of a table on disk: without a
  // block cache (blocks read for each lookup and walked where they lie),
  // the same with the blocks mapped, and with a cache that evicts.
  struct ReadPath {
    int cache;
    bool mapped;
  };
  const ReadPath kPaths[] = {{0, false}, {0, true}, {1, false}};
  const int saved_cache = FLAGS_on_disk_sstable_block_cache;
  const bool saved_mmap = FLAGS_on_disk_sstable_mmap;
  for (const ReadPath& path : kPaths) {
    FLAGS_on_disk_sstable_block_cache = path.cache;
    FLAGS_on_disk_sstable_mmap = path.mapped;
    std::unique_ptr<SSTable> other(SSTable::Open(*g_path, SSTable::ON_DISK));
    CHECK(other.get() != NULL) << "opens with one cache and not another";
    const Entries other_walk = Exercise(*other, metadata_keys, bound);
    if (whole) {
      CHECK(other_walk == walk) << "walks differ with cache " << path.cache;
      CHECK(other->GetStatus().ok()) << other->GetStatus().ToString();
    }
    SeekAndLookup(*other, keys, searchable ? &walk : NULL);
    BatchLookup(*other, keys, searchable ? &walk : NULL);
  }
  FLAGS_on_disk_sstable_block_cache = saved_cache;
  FLAGS_on_disk_sstable_mmap = saved_mmap;

  if (memory.get() != NULL) {
    CHECK(memory->EntryCount() == disk->EntryCount());
    const Entries memory_walk = Exercise(*memory, metadata_keys, bound);
    if (sorted) CHECK(memory_walk == walk) << "in-memory and on-disk walks differ";
    SeekAndLookup(*memory, keys, sorted && !sections_disagree ? &walk : NULL);
    BatchLookup(*memory, keys, sorted && !sections_disagree ? &walk : NULL);
  }
  return 0;
}
