/*
 * Wraps the table library's C++ readers, iterators and builders in plain C functions that foreign
 * callers can bind to. Arguments are checked before the C++ objects are used; a refused or failed
 * call yields a sentinel (null, false, a negative number or an empty array) where it returns
 * anything, and leaves a code and a reason in thread-local storage. The caller must read those on
 * the same thread before another call fails there. Bytes go out either as heap arrays the caller
 * has to free, or packed into the caller's own buffers by the lookup and batch functions. A
 * builder runs from a create function through added pairs to a finish or discard call, which
 * deletes it, while tables and iterators have their own closing calls.
 */
#include "file/sstable/internal/sstable_extern.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/logging.h"
#include "base/string_piece.h"
#include "base/time.h"
#include "file/file_enumerator.h"
#include "file/sstable/internal/merged_sstable.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
#include "util/sharding/sharding.h"

namespace {

// The C interface's default minimum block size.
const int kExternBlockSize = 4096;
// Largest minimum block size a caller may choose.
const int64_t kMaxExternBlockSize = int64_t(1) << 30;
// Room one entry takes in a batch layout: two lengths of up to 20 digits,
// each followed by 's'.
const size_t kLayoutBytesPerEntry = 42;

// The reason of the calling thread's last failed call.
thread_local std::string last_error;
// Successful calls do not reset this or the reason, so neither says whether the latest call
// worked. A caller looks here only after a return value has signalled failure.
thread_local int last_error_code = SSTABLE_OK;

// Writes code and reason together, so that the two getters describe the same failure. An earlier
// failure of the thread is overwritten.
void SetLastError(int code, const std::string& reason) {
  last_error_code = code;
  last_error = reason;
}

// Keeps the records logged while a call runs, so that a failure can hand the
// caller the reason the library logged for it.
class CallScope {
 public:
  // Capture begins at construction, so a scope has to exist before the library call whose records
  // it should hold. Builder calls keep the default and collect warnings too; lookups pass
  // LOG_ERROR, because they treat a captured record as proof of a failed read and a mere warning
  // must not count as one.
  explicit CallScope(logging::LogSeverity min_severity = logging::LOG_WARNING)
      : capture_(min_severity) {}

  // Whether a record was logged so far.
  bool Logged() const { return !capture_.messages().empty(); }

  // Makes the captured records, or |fallback| when there are none, the
  // thread's last failure.
  void Fail(int code, const std::string& fallback) {
    // Several records are joined in the order they were captured: "a" and "b" become "a; b".
    std::string reason;
    for (const std::string& message : capture_.messages()) {
      if (!reason.empty()) reason += "; ";
      reason += message;
    }
    // The code comes from the caller even when the text comes from the records. The fallback is
    // used only if the joined text is empty.
    SetLastError(code, reason.empty() ? fallback : reason);
  }

 private:
  logging::ScopedRecordCapture capture_;
};

// Null data stands for a missing value or a failed call. Freeing it is harmless, since delete[]
// ignores null, so callers need no special case.
ByteArray EmptyResult() {
  ByteArray result;
  result.data = NULL;
  result.length = 0;
  return result;
}

// A fresh array even for no bytes, so that a present empty value stays
// distinguishable from a missing one.
ByteArray CopyToByteArray(const base::StringPiece& bytes) {
  ByteArray result;
  // For zero bytes new[] still returns a non-null pointer, which must be freed like any other.
  result.data = new char[bytes.size()];
  result.length = bytes.size();
  // An empty view may carry a null pointer, which memcpy must not be given even for a length of 0.
  if (!bytes.empty()) memcpy(result.data, bytes.data(), bytes.size());
  return result;
}

// Bad arguments come from foreign callers that cannot see a C++ check; they
// get one ERROR record and the empty result instead of a stopped process.
// Refuse logs |refusal| of a bad argument and leaves it as the last error.
void Refuse(const char* function, const std::string& refusal) {
  LOG(ERROR) << function << ": " << refusal;
  // The stored text has the same form as the logged one, for example "SetKVN: null builder".
  SetLastError(SSTABLE_INVALID_ARGUMENT, std::string(function) + ": " + refusal);
}

// Reports the failure itself and returns the verdict, so checks can be chained with || or &&. The
// chain stops at the first null argument, which keeps it to one record per refused call and lets
// later checks read through pointers that earlier ones have approved.
bool Present(const void* pointer, const char* function, const char* argument) {
  if (pointer != NULL) return true;
  Refuse(function, std::string("null ") + argument);
  return false;
}

// Present, for bytes given with a length: null is fine for no bytes.
bool PresentBytes(const char* data, size_t length, const char* function, const char* argument) {
  // The length is tested first: null with length 0 passes and logs nothing.
  return length == 0 || Present(data, function, argument);
}

// Counterpart of PresentBytes: a null pointer with length 0 becomes an empty string without
// reaching the pointer constructor. The length alone decides the extent, so zero bytes inside the
// data are kept.
std::string Bytes(const char* data, size_t length) {
  return length > 0 ? std::string(data, length) : std::string();
}


// Hands metadata items to a C callback.
class MetaDataForwarder : public file::SSTable::MetaDataCallback {
 public:
  // The context is handed back to the callback untouched and is not owned here.
  MetaDataForwarder(SSTableMetaDataCallback callback, void* context)
      : callback_(callback), context_(context) {}
  // The callback's answer goes straight back to the iteration. Key and value are lent for the
  // call, with lengths because they may hold zero bytes; a callback that wants to keep them should
  // copy them.
  bool Run(const std::string& key, const std::string& value) override {
    return callback_(context_, key.data(), key.size(), value.data(), value.size());
  }

 private:
  SSTableMetaDataCallback callback_;
  void* context_;
};

// Writes |length| in decimal and 's' at |out|; returns the end.
char* AppendLength(size_t length, char* out) {
  // Twenty digits hold the largest 64-bit length, 18446744073709551615. Digits are produced from
  // the lowest up and then written out backwards: 305 is collected as 5, 0, 3 and leaves as
  // "305s". The do loop runs at least once, so 0 becomes "0s" and not a bare "s". No terminating
  // zero is written; LayoutBatch adds one after the last entry.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + length % 10);
    length /= 10;
  } while (length != 0);
  while (n > 0) *out++ = digits[--n];
  *out++ = 's';
  return out;
}

// The failure kind for a table whose lookup failed: its status's code, or
// SSTABLE_FAILED when the status does not say.
int FailureCode(const file::Status& status) {
  // Keeps a failed call from being reported with the OK code when the table's status has recorded
  // nothing.
  return status.ok() ? static_cast<int>(SSTABLE_FAILED) : static_cast<int>(status.code());
}

// Checks what both batch functions take.
bool BatchArgumentsValid(const char* function, Iterator* iterator, const char* buffer,
                         size_t capacity, size_t max_entries) {
  // A null buffer passes when the capacity is 0; such a batch can take only entries whose key and
  // value are both empty.
  if (!Present(iterator, function, "iterator") ||
      !PresentBytes(buffer, capacity, function, "buffer")) {
    return false;
  }
  // With no room for entries CopyBatch would return 0, which its callers read as the end of the
  // walk.
  if (max_entries == 0) {
    Refuse(function, "no room for an entry");
    return false;
  }
  return true;
}

// Which way a batch walks, and so which side its bound key limits.
enum class Direction { kForward, kReverse };

// Whether |key| lies past the |bound| of a walk in |direction|: not less
// than it going forward, less than it going backward.
bool PastBound(Direction direction, const base::StringPiece& key,
               const base::StringPiece& bound) {
  // The two directions treat a key equal to the bound differently. With bound "m", a forward walk
  // stops at "m" itself, while a backward walk still delivers "m" and stops at "l". A forward stop
  // key is therefore exclusive and a reverse start key inclusive, so both describe half-open
  // ranges that join without gaps or repeats.
  const int order = key.compare(bound);
  return direction == Direction::kForward ? order >= 0 : order < 0;
}

// The batch copy behind [Reverse]IteratorNextBatch[Layout]: copies entries
// into |buffer| and calls |record|(entry number, end of its key, end of its
// value) for each, the ends counted from the start of |buffer|. Returns the
// number copied, or -2 when the first entry alone does not fit.
template <typename Record>
int64_t CopyBatch(Iterator* iterator, Direction direction, const char* bound_key,
                  size_t bound_key_length, char* buffer, size_t capacity, size_t max_entries,
                  Record record) {
  // Stays at or below the capacity throughout, which is why the subtraction in the fit test cannot
  // wrap around.
  size_t used = 0;
  size_t count = 0;
  const base::StringPiece bound(bound_key, bound_key_length);
  // The iterator advances only after an entry has been copied and recorded. Both kinds of break
  // leave it on the entry that was not taken, so the next call resumes there. With capacity 10 and
  // entries of 7 and 4 bytes, the first call copies one entry, since 4 > 10 - 7, and the second
  // call starts with the other.
  for (; count < max_entries && !iterator->done(); iterator->Next()) {
    // Views: each entry is copied once, into |buffer|.
    const base::StringPiece key = iterator->key_view();
    // A null bound means no limit. A non-null bound of length 0 is a real one, the empty key:
    // going forward it stops the walk at once, as no key is less than it, and going backward it
    // never stops it.
    if (bound_key != NULL && PastBound(direction, key, bound)) break;
    const base::StringPiece value = iterator->value_view();
    if (key.size() + value.size() > capacity - used) {
      // The iterator has not moved, so the caller can repeat the call with a larger buffer and get
      // this same entry.
      if (count == 0) return -2;
      break;
    }
    if (!key.empty()) memcpy(buffer + used, key.data(), key.size());
    used += key.size();
    const size_t key_end = used;
    if (!value.empty()) memcpy(buffer + used, value.data(), value.size());
    used += value.size();
    // The count is passed before it is raised, so entries are numbered from 0.
    record(count, key_end, used);
    ++count;
  }
  // An iterator that stopped on a damaged or unreadable block is done too;
  // its status tells that from the end of the table. Entries copied before
  // the stop are handed over first; the next call reports the failure.
  if (count == 0 && iterator->done() && !iterator->status().ok()) {
    SetLastError(iterator->status().code(), iterator->status().ToString());
    return -1;
  }
  // As at least one entry was allowed, 0 here means the walk is over: the iterator ended with a
  // good status, or its current key lies past the bound.
  return static_cast<int64_t>(count);
}

// [Reverse]IteratorNextBatch: the batch described by offsets.
int64_t OffsetsBatch(const char* function, Iterator* iterator, Direction direction,
                     const char* bound_key, size_t bound_key_length, char* buffer,
                     size_t capacity, uint64_t* offsets, size_t max_entries) {
  // The caller must provide 2 * max_entries + 1 offsets; the size of that array cannot be checked
  // here.
  if (!BatchArgumentsValid(function, iterator, buffer, capacity, max_entries) ||
      !Present(offsets, function, "offsets")) {
    return -1;
  }
  // The first key starts at 0. This is written before any entry is read, so it is set for an empty
  // batch as well.
  offsets[0] = 0;
  return CopyBatch(iterator, direction, bound_key, bound_key_length, buffer, capacity,
                   max_entries, [offsets](size_t entry, size_t key_end, size_t value_end) {
                     // Key i lies between offsets 2i and 2i + 1, and its value between 2i + 1 and
                     // 2i + 2. The pairs ("ab", "xyz") and ("c", "") give 0, 2, 5, 6, 6. A value's
                     // end doubles as the next key's start, so nothing is stored twice.
                     offsets[2 * entry + 1] = key_end;
                     offsets[2 * entry + 2] = value_end;
                   });
}

// [Reverse]IteratorNextBatchLayout: the batch described by a struct layout.
int64_t LayoutBatch(const char* function, Iterator* iterator, Direction direction,
                    const char* bound_key, size_t bound_key_length, char* buffer,
                    size_t capacity, char* layout, size_t layout_capacity,
                    size_t max_entries) {
  if (!BatchArgumentsValid(function, iterator, buffer, capacity, max_entries) ||
      !Present(layout, function, "layout")) {
    return -1;
  }
  // Dividing instead of multiplying avoids an overflow for a huge max_entries, and the byte taken
  // off is kept for the terminating zero. Two entries need 85 bytes: 84 / 42 is 2 and passes,
  // while a layout of 84 bytes gives 83 / 42 = 1 and is refused. Zero is tested first because the
  // unsigned subtraction would wrap.
  if (layout_capacity == 0 || (layout_capacity - 1) / kLayoutBytesPerEntry < max_entries) {
    LOG(ERROR) << function << ": layout of " << layout_capacity
               << " bytes is too small for " << max_entries << " entries";
    SetLastError(SSTABLE_INVALID_ARGUMENT, std::string(function) + ": layout too small");
    return -1;
  }
  char* out = layout;
  // CopyBatch reports ends counted from the start of the buffer, whereas the layout needs lengths.
  // Remembering the last value's end turns one into the other: the ends 2, 5 and 6, 6 become
  // "2s3s1s0s".
  size_t previous_end = 0;
  const int64_t count = CopyBatch(
      iterator, direction, bound_key, bound_key_length, buffer, capacity, max_entries,
      [&out, &previous_end](size_t, size_t key_end, size_t value_end) {
        out = AppendLength(key_end - previous_end, out);
        out = AppendLength(value_end - key_end, out);
        previous_end = value_end;
      });
  // A batch of no entries yields an empty string. The negative results occur only before the first
  // entry is recorded, so the layout is then left untouched.
  if (count >= 0) *out = '\0';
  return count;
}

// The options of a builder made by |function|, or false after an ERROR
// record and with the reason as the thread's last error.
bool BuilderOption(const char* function, const char* path, const char* compression_codec,
                   int64_t block_size, unsigned flags, file::SSTableBuildOption* option,
                   unsigned known_flags = SSTABLE_BUILD_CHECKSUMS) {
  // Both pointers are checked ahead of the rest because the path's first byte is read below and
  // the codec name goes into a message. The default for the known flags admits only checksums;
  // SectionsOption widens it.
  if (!Present(path, function, "path") || !Present(compression_codec, function, "codec name")) {
    return false;
  }
  // The first fault found is the one reported. The option is left as it was until all checks have
  // passed.
  std::string refusal;
  const int codec = StringToCodec(compression_codec);
  if (path[0] == '\0') {
    refusal = "empty path";
  } else if (codec < 0) {
    refusal = std::string("unknown codec name: ") + compression_codec;
  } else if (block_size < 1 || block_size > kMaxExternBlockSize) {
    refusal = "block size out of range: " + std::to_string(block_size);
  } else if ((flags & ~known_flags) != 0) {
    refusal = "unknown flags: " + std::to_string(flags);
  }
  if (!refusal.empty()) {
    Refuse(function, refusal);
    return false;
  }
  option->SetPath(path);
  // The upper limit of 2^30 fits an int, so the cast keeps the value.
  option->SetBlockSize(static_cast<int>(block_size));
  option->SetCompressionCodec(codec);
  option->SetChecksum((flags & SSTABLE_BUILD_CHECKSUMS) != 0);
  return true;
}

// BuilderOption with the optional sections of the *WithSections builders.
bool SectionsOption(const char* function, const char* path, const char* compression_codec,
                    int64_t block_size, unsigned flags, int entry_index_interval,
                    int key_filter_bits_per_key, file::SSTableBuildOption* option) {
  // The stored-form flag is accepted only on this path; the plain builders refuse it as unknown.
  if (!BuilderOption(function, path, compression_codec, block_size, flags, option,
                     SSTABLE_BUILD_CHECKSUMS | SSTABLE_BUILD_STORED_FORM)) {
    return false;
  }
  // By now the basic options are already set, so a refusal from here on leaves the option half
  // filled. The callers drop it when they see false.
  if (entry_index_interval < 0) {
    Refuse(function, "entry index interval below 0: " + std::to_string(entry_index_interval));
    return false;
  }
  // Both limits are themselves accepted, so 0 and 64 pass and 65 is refused.
  if (key_filter_bits_per_key < 0 || key_filter_bits_per_key > 64) {
    Refuse(function, "key filter bits per key outside 0 .. 64: " +
                         std::to_string(key_filter_bits_per_key));
    return false;
  }
  option->SetEntryIndexInterval(entry_index_interval);
  option->SetKeyFilterBitsPerKey(key_filter_bits_per_key);
  option->SetStoredFormBlocks((flags & SSTABLE_BUILD_STORED_FORM) != 0);
  return true;
}

// The caller owns the builder and gives it up through FinishSSTableBuilder, BuildSSTable or
// DiscardSSTableBuilder.
SingleSSTableBuilder* NewBuilder(const char* function, const char* path,
                                 const char* compression_codec, int64_t block_size,
                                 unsigned flags) {
  file::SSTableBuildOption option;
  if (!BuilderOption(function, path, compression_codec, block_size, flags, &option)) {
    return NULL;
  }
  return new file::SingleSSTableBuilder(option);
}

// The shared bodies of each function pair that takes a key either
// zero-terminated or with its length; |function| is the caller's name, for
// the reason of a bad argument.

ByteArray GetValue(const char* function, SSTable* sstable, const char* key, size_t key_length) {
  // Arguments are checked before the capture starts, so a refusal's own ERROR record is not
  // mistaken for one from the lookup.
  if (!Present(sstable, function, "sstable") ||
      !PresentBytes(key, key_length, function, "key")) {
    return EmptyResult();
  }
  CallScope scope(logging::LOG_ERROR);
  std::string value;
  if (!sstable->Lookup(Bytes(key, key_length), &value)) {
    // Lookup returns false for a missing key as well as for a failed read. Both give the empty
    // array, but only the failed read changes the thread's last error. A record is known to exist
    // at this point, so the fallback text can stay empty.
    if (scope.Logged()) scope.Fail(FailureCode(sstable->GetStatus()), "");
    return EmptyResult();
  }
  return CopyToByteArray(value);
}

// Whatever GetMetaData returns is copied, an empty string included. Null data from here therefore
// means refused arguments and not an absent key.
ByteArray MetaDataValue(const char* function, SSTable* sstable, const char* key,
                        size_t key_length) {
  if (!Present(sstable, function, "sstable") ||
      !PresentBytes(key, key_length, function, "key")) {
    return EmptyResult();
  }
  return CopyToByteArray(sstable->GetMetaData(Bytes(key, key_length)));
}

// The iterator belongs to the caller, who releases it with DeleteIterator. Only refused arguments
// set the last error here; trouble while reading is kept in the iterator's status.
Iterator* Seek(const char* function, SSTable* sstable, const char* key, size_t key_length) {
  if (!Present(sstable, function, "sstable") ||
      !PresentBytes(key, key_length, function, "key")) {
    return NULL;
  }
  return sstable->Seek(Bytes(key, key_length));
}

// Checks what every function that adds one pair takes.
bool PairArgumentsValid(const char* function, const void* builder, const char* key,
                        size_t key_length, const char* value, size_t value_length) {
  // The builder is taken as an untyped pointer because it is only compared with null, which lets
  // the builder kinds share this check.
  return Present(builder, function, "builder") &&
         PresentBytes(key, key_length, function, "key data") &&
         PresentBytes(value, value_length, function, "value data");
}

// Returns false both for refused arguments and for a pair the builder turns down. The builder
// stays alive in either case and still has to be finished or discarded.
bool AddPair(const char* function, SingleSSTableBuilder* builder, const char* key,
             size_t key_length, const char* value, size_t value_length) {
  if (!PairArgumentsValid(function, builder, key, key_length, value, value_length)) {
    return false;
  }
  CallScope scope;
  if (builder->Add(key, key_length, value, value_length)) return true;
  scope.Fail(SSTABLE_FAILED, "the builder refused the pair");
  return false;
}

// For every kind of builder.
template <typename Builder>
void AddMetaDataPair(const char* function, Builder* builder, const char* key,
                     size_t key_length, const char* value, size_t value_length) {
  // There is no result to return, so a caller learns of a refused argument only through the last
  // error.
  if (!Present(builder, function, "builder") ||
      !PresentBytes(key, key_length, function, "key") ||
      !PresentBytes(value, value_length, function, "value")) {
    return;
  }
  builder->AddMetaData(Bytes(key, key_length), Bytes(value, value_length));
}

// Flushes and deletes a single-table builder made by |function|'s family.
template <typename Builder>
bool FinishBuilder(const char* function, Builder* builder) {
  // Consumes the builder whether or not the table was written, so the handle must not be used or
  // discarded afterwards. Only a null handle leaves nothing to delete.
  if (!Present(builder, function, "builder")) return false;
  CallScope scope;
  const bool written = builder->Flush();
  // The result of Flush has been saved, and the scope is still capturing, so records the
  // destructor logs can also become part of the reason.
  delete builder;
  if (!written) scope.Fail(SSTABLE_FAILED, "the table was not written");
  return written;
}

// A deliberate discard drops the pairs without the destructor's warning.
template <typename Builder>
void DiscardBuilder(Builder* builder) {
  // Null is accepted, which lets callers discard unconditionally in their cleanup code.
  if (builder != NULL) builder->Discard();
  delete builder;
}

// A configured policy for SSTableShardOf[Batch], or null after Refuse.
std::unique_ptr<util::ShardingPolicy> NewPolicy(const char* function, const char* policy,
                                                int num_shards) {
  // A null return has already been logged and stored as the last error, so callers just return
  // their own failure value.
  if (!Present(policy, function, "policy")) return NULL;
  if (num_shards < 1) {
    Refuse(function, "shard count below 1: " + std::to_string(num_shards));
    return NULL;
  }
  // Each call gets an instance from the registry and owns it, so setting the shard count below
  // does not need to be undone.
  std::unique_ptr<util::ShardingPolicy> sharding(
      util::ShardingPolicyRegisterer::GetInstanceByName(policy));
  if (sharding == NULL) {
    Refuse(function, std::string("sharding policy is invalid: ") + policy);
    return NULL;
  }
  // The count was checked to be at least 1, so the conversion to unsigned keeps its value. It has
  // to be set before a key is routed.
  sharding->SetShardingNumber(static_cast<uint64_t>(num_shards));
  return sharding;
}

// Whether an item of OpenMergedSSTable is a pattern rather than a path.
bool IsPattern(const char* item) { return strpbrk(item, "*?[") != NULL; }

// MatchFile takes an item without a directory ("shard-*") as naming nothing;
// here such an item names files of the current directory ("./shard-*").
std::string RelativeToCurrentDirectory(const std::string& patterns) {
  // Works on one comma-separated list and changes only items that need it: "a-*, dir/b-*" becomes
  // "./a-*, dir/b-*". Blanks are kept where they are.
  std::string result;
  size_t start = 0;
  while (true) {
    size_t end = patterns.find(',', start);
    if (end == std::string::npos) end = patterns.size();
    std::string item = patterns.substr(start, end - start);
    const size_t first = item.find_first_not_of(" \t\n\v\f\r");
    // The prefix goes after leading blanks, so " x*" becomes " ./x*"; in front of them it would
    // make the blank part of the file name. Items that are blank, or that already hold a slash,
    // pass through unchanged.
    if (first != std::string::npos && item.find('/') == std::string::npos) {
      item.insert(first, "./");
    }
    result += item;
    // Returning before the comma is added keeps the number of commas equal to that of the input,
    // including one at the end: "a*," becomes "./a*,".
    if (end == patterns.size()) return result;
    result += ',';
    start = end + 1;
  }
}

}  // namespace

extern "C" {

// The pointer leads into the thread's own string: it must not be freed, and it may stop being
// valid once another call on this thread fails. Before the first failure it is an empty string.
const char* SSTableLastError(void) { return last_error.c_str(); }

int SSTableLastErrorCode(void) { return last_error_code; }

bool SSTableSetMinLogLevel(int level) {
  // Sets the last error directly and not through Refuse, so a bad level leaves no ERROR record.
  if (level < logging::LOG_INFO || level > logging::LOG_FATAL) {
    SetLastError(SSTABLE_INVALID_ARGUMENT,
                 "SSTableSetMinLogLevel: not a log level: " + std::to_string(level));
    return false;
  }
  logging::SetMinLogLevel(level);
  return true;
}

int SSTableGetMinLogLevel(void) { return logging::GetMinLogLevel(); }

SSTable* OpenSSTable(const char* path) {
  // Checked here as well as in the function below, so that the reason names the function the
  // caller used.
  if (!Present(path, "OpenSSTable", "path")) return NULL;
  return OpenSSTableWithOptions(path, 0);
}

SSTable* OpenSSTableWithOptions(const char* path, unsigned flags) {
  static const char kFunction[] = "OpenSSTableWithOptions";
  if (!Present(path, kFunction, "path")) return NULL;
  // An unknown bit is refused instead of ignored, so a caller does not believe in an option that
  // had no effect.
  if ((flags & ~static_cast<unsigned>(SSTABLE_OPEN_REQUIRE_CHECKSUMS)) != 0) {
    Refuse(kFunction, "unknown flags: " + std::to_string(flags));
    return NULL;
  }
  file::SSTable::OpenOptions options;
  options.require_checksums = (flags & SSTABLE_OPEN_REQUIRE_CHECKSUMS) != 0;
  file::Status status;
  // On success the table belongs to the caller until CloseSSTable.
  SSTable* table = file::SSTable::Open(path, options, &status);
  // The status names the path and the cause, and its code tells a missing
  // file from a damaged one.
  if (table == NULL) SetLastError(status.code(), status.ToString());
  return table;
}

// Takes tables from OpenSSTable and OpenMergedSSTable alike. Null is allowed.
void CloseSSTable(SSTable* sstable) { delete sstable; }

ByteArray SSTableGetValue(SSTable* sstable, const char* key) {
  // The key must be checked before strlen reads it. A key that holds zero bytes would be cut short
  // here and needs the variant with a length.
  if (!Present(key, "SSTableGetValue", "key")) return EmptyResult();
  return GetValue("SSTableGetValue", sstable, key, strlen(key));
}

ByteArray SSTableGetValueN(SSTable* sstable, const char* key, size_t key_length) {
  return GetValue("SSTableGetValueN", sstable, key, key_length);
}

// Returns the value's full size, -1 for a missing key, or -2 for refused arguments and failed
// reads. An empty value gives 0, which keeps it apart from a missing one.
int64_t SSTableLookupN(SSTable* sstable, const char* key, size_t key_length, char* buffer,
                       size_t capacity) {
  if (!Present(sstable, "SSTableLookupN", "sstable") ||
      !PresentBytes(key, key_length, "SSTableLookupN", "key") ||
      !PresentBytes(buffer, capacity, "SSTableLookupN", "buffer")) {
    return -2;
  }
  // A lookup that misses reports nothing, so an ERROR record logged during
  // one that found nothing tells a failed read from a missing key.
  CallScope scope(logging::LOG_ERROR);
  std::string value;
  if (!sstable->Lookup(Bytes(key, key_length), &value)) {
    if (!scope.Logged()) return -1;
    scope.Fail(FailureCode(sstable->GetStatus()), "");
    return -2;
  }
  // A value that does not fit is not copied in part: the buffer stays as it was, and the size
  // returned is larger than the capacity. With capacity 4 and a value of 9 bytes the result is 9,
  // and the caller repeats the call with at least that much room. A null buffer with capacity 0
  // asks for the size alone.
  if (value.size() <= capacity && !value.empty()) memcpy(buffer, value.data(), value.size());
  return static_cast<int64_t>(value.size());
}

namespace {

// Sets the thread's last failure from a batch that had keys it could not
// read.
void FailBatch(CallScope* scope, const file::LookupResults& results) {
  // Records captured during the batch take precedence as the reason; the message of the combined
  // status is used when there are none.
  const file::Status status = results.status();
  scope->Fail(FailureCode(status), status.message());
}

}  // namespace

int64_t SSTableGetValuesBatchN(SSTable* sstable, const char* const* keys,
                               const size_t* key_lengths, size_t count, ByteArray* values) {
  static const char kFunction[] = "SSTableGetValuesBatchN";
  // Tested before the arrays are read, so an absurd count does not lead to reads through them.
  if (count > std::numeric_limits<uint32_t>::max()) {
    Refuse(kFunction, "a batch of " + std::to_string(count) + " keys; at most 2^32 - 1");
    return -1;
  }
  // The three arrays may be null when the batch is empty.
  if (!Present(sstable, kFunction, "sstable") ||
      (count > 0 && (!Present(keys, kFunction, "keys") ||
                     !Present(key_lengths, kFunction, "key_lengths") ||
                     !Present(values, kFunction, "values")))) {
    return -1;
  }
  // All keys are checked before the lookup starts, so a refusal leaves the values array unwritten
  // and there is nothing to free.
  for (size_t i = 0; i < count; ++i) {
    if (!PresentBytes(keys[i], key_lengths[i], kFunction, "key")) return -1;
  }
  std::vector<base::StringPiece> pieces(count);
  for (size_t i = 0; i < count; ++i) {
    // A key of length 0 keeps the default empty view, so its pointer, which may be null, is not
    // used.
    if (key_lengths[i] > 0) pieces[i] = base::StringPiece(keys[i], key_lengths[i]);
  }
  CallScope scope(logging::LOG_ERROR);
  file::LookupResults results;
  sstable->LookupBatch(pieces.data(), count, &results);
  for (size_t i = 0; i < count; ++i) {
    // All entries are written, even when some keys fail. Missing and failed keys both get the
    // empty array, while a found empty value gets non-null data.
    values[i] = results.found(i) ? CopyToByteArray(results.value(i)) : EmptyResult();
  }
  // Even with -2, the values that were found have been handed over, and the caller still has to
  // free them with FreeByteArrays.
  if (results.failed_count() > 0) {
    FailBatch(&scope, results);
    return -2;
  }
  return static_cast<int64_t>(results.found_count());
}

int64_t SSTableLookupBatch(SSTable* sstable, const char* keys, const uint64_t* key_offsets,
                           size_t count, char* buffer, size_t capacity, int64_t* lengths) {
  static const char kFunction[] = "SSTableLookupBatch";
  if (count > std::numeric_limits<uint32_t>::max()) {
    Refuse(kFunction, "a batch of " + std::to_string(count) + " keys; at most 2^32 - 1");
    return -1;
  }
  // The order matters: the offsets must be known to exist before their last entry is read to learn
  // how many key bytes there are. The array holds count + 1 offsets, key i lying between offsets i
  // and i + 1.
  if (!Present(sstable, kFunction, "sstable") ||
      !Present(key_offsets, kFunction, "key_offsets") ||
      !PresentBytes(keys, key_offsets[count], kFunction, "keys") ||
      !PresentBytes(buffer, capacity, kFunction, "buffer") ||
      (count > 0 && !Present(lengths, kFunction, "lengths"))) {
    return -1;
  }
  // The calling thread's views and results, kept from one batch to the
  // next, so that a steady stream of batches allocates (and faults in)
  // nothing; results whose values grew large are freed after the call.
  thread_local std::vector<base::StringPiece> pieces;
  thread_local file::LookupResults results;
  // Overwrites the views left by the thread's previous batch, which point into key memory that may
  // be gone by now.
  pieces.assign(count, base::StringPiece());
  for (size_t i = 0; i < count; ++i) {
    // A decreasing pair of offsets would make the length below wrap to a huge number. The lookup
    // has not started yet, so lengths and buffer are untouched on refusal.
    if (key_offsets[i] > key_offsets[i + 1]) {
      Refuse(kFunction, "key_offsets decrease at key " + std::to_string(i));
      return -1;
    }
    // Equal offsets denote an empty key and keep the default view, so no address is computed from
    // a keys pointer that may be null.
    if (key_offsets[i + 1] > key_offsets[i]) {
      pieces[i] = base::StringPiece(keys + key_offsets[i], key_offsets[i + 1] - key_offsets[i]);
    }
  }
  CallScope scope(logging::LOG_ERROR);
  sstable->LookupBatch(pieces.data(), count, &results);
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (results.found(i)) {
      // Lengths are filled in for all keys, with -1 for a missing key and -2 for one that could
      // not be read.
      lengths[i] = static_cast<int64_t>(results.value(i).size());
      total += results.value(i).size();
    } else {
      lengths[i] = results.failed(i) ? -2 : -1;
    }
  }
  // The values are delivered all together or not at all. They lie back to back in key order
  // without separators, so the caller finds them by adding up the positive lengths: lengths 3, -1,
  // 2 put the third key's value at offset 3. If they do not fit, the buffer is untouched and the
  // total returned tells how much room a second call needs.
  if (total <= capacity) {
    char* out = buffer;
    for (size_t i = 0; i < count; ++i) {
      // Skips missing and failed keys, whose negative lengths must not reach memcpy, and empty
      // values, for which the buffer may be null.
      if (lengths[i] <= 0) continue;
      memcpy(out, results.value(i).data(), static_cast<size_t>(lengths[i]));
      out += lengths[i];
    }
  }
  // Remembered in a local because the results may be replaced before the return value is chosen.
  const bool failed = results.failed_count() > 0;
  if (failed) FailBatch(&scope, results);
  const uint64_t kKeepBytes = 16 << 20;
  // The two limits are 16 MiB of values and 262144 keys. Passing either one releases the thread's
  // memory, so that a single large batch does not pin it for the life of the thread. This has to
  // come after the copy and after FailBatch, which both read the results.
  if (total > kKeepBytes || count > kKeepBytes / 64) {
    results = file::LookupResults();
    // Swapping with an empty vector gives the storage back; clear() would keep the capacity.
    std::vector<base::StringPiece>().swap(pieces);
  }
  // Failed keys outrank the total, so with -2 the caller relies on the lengths to see which values
  // arrived.
  return failed ? -2 : static_cast<int64_t>(total);
}

int64_t SSTableSplitPoints(SSTable* sstable, int n, ByteArray* keys) {
  static const char kFunction[] = "SSTableSplitPoints";
  // For n of 1 or less a null keys array is let through.
  if (!Present(sstable, kFunction, "sstable") || (n > 1 && !Present(keys, kFunction, "keys"))) {
    return -1;
  }
  const std::vector<std::string> cuts = sstable->SplitPoints(n);
  // As many entries are written as there are cuts, and the return value gives that number; the
  // rest of the array keeps its old content. The copies are the caller's to free, for which
  // FreeByteArrays fits.
  for (size_t i = 0; i < cuts.size(); ++i) keys[i] = CopyToByteArray(cuts[i]);
  return static_cast<int64_t>(cuts.size());
}

void FreeByteArrays(ByteArray* byteArrays, size_t count) {
  if (byteArrays == NULL) return;
  for (size_t i = 0; i < count; ++i) {
    delete[] byteArrays[i].data;
    // Resetting the entry makes a second call on the same array harmless. The array of structs
    // itself stays with the caller.
    byteArrays[i] = EmptyResult();
  }
}

// Three answers share the int: 1 for possibly present, 0 for not present, and -1 for refused
// arguments. A caller that tests it as a truth value would take -1 for a yes.
int SSTableMayContainN(SSTable* sstable, const char* key, size_t key_length) {
  if (!Present(sstable, "SSTableMayContainN", "sstable") ||
      !PresentBytes(key, key_length, "SSTableMayContainN", "key")) {
    return -1;
  }
  // A null key of length 0 is replaced by an empty literal, so the view has a real pointer.
  return sstable->MayContain(base::StringPiece(key_length == 0 ? "" : key, key_length)) ? 1 : 0;
}

ByteArray GetMetaData(SSTable* sstable, const char* key) {
  if (!Present(key, "GetMetaData", "key")) return EmptyResult();
  return MetaDataValue("GetMetaData", sstable, key, strlen(key));
}

ByteArray GetMetaDataN(SSTable* sstable, const char* key, size_t key_length) {
  return MetaDataValue("GetMetaDataN", sstable, key, key_length);
}

void SSTableIterMetaData(SSTable* sstable, SSTableMetaDataCallback callback, void* context) {
  if (!Present(sstable, "SSTableIterMetaData", "sstable") ||
      !Present(reinterpret_cast<const void*>(callback), "SSTableIterMetaData", "callback")) {
    return;
  }
  // The forwarder lives on the stack for the length of this call, so the context has to stay valid
  // only until the function returns.
  MetaDataForwarder forwarder(callback, context);
  sstable->IterMetaData(&forwarder);
}

int GetEntryCount(SSTable* sstable) {
  // The 0 for a null table looks like an empty table; only the last error tells the two apart.
  if (!Present(sstable, "GetEntryCount", "sstable")) return 0;
  return sstable->EntryCount();
}

Iterator* CreateIterator(SSTable* sstable, char* key) {
  if (!Present(key, "CreateIterator", "key")) return NULL;
  return Seek("CreateIterator", sstable, key, strlen(key));
}

Iterator* CreateIteratorN(SSTable* sstable, const char* key, size_t key_length) {
  return Seek("CreateIteratorN", sstable, key, key_length);
}

ByteArray IteratorGetKey(Iterator* iterator) {
  // Whether the iterator still stands on an entry is not checked here, so ask IteratorHasNext
  // first. The copy is independent of the iterator and outlives later moves.
  if (!Present(iterator, "IteratorGetKey", "iterator")) return EmptyResult();
  return CopyToByteArray(iterator->key_view());
}

ByteArray IteratorGetValue(Iterator* iterator) {
  if (!Present(iterator, "IteratorGetValue", "iterator")) return EmptyResult();
  return CopyToByteArray(iterator->value_view());
}

bool IteratorHasNext(Iterator* iterator) {
  if (!Present(iterator, "IteratorHasNext", "iterator")) return false;
  // False is also the answer once reading has failed, so a loop that ends here should then ask
  // IteratorGetStatus whether it saw the whole table.
  return !iterator->done();
}

void IteratorNext(Iterator* iterator) {
  if (!Present(iterator, "IteratorNext", "iterator")) return;
  iterator->Next();
}

// The stop key is exclusive, and null means to run to the end of the table.
int64_t IteratorNextBatch(Iterator* iterator, const char* stop_key, size_t stop_key_length,
                          char* buffer, size_t capacity, uint64_t* offsets, size_t max_entries) {
  return OffsetsBatch("IteratorNextBatch", iterator, Direction::kForward, stop_key,
                      stop_key_length, buffer, capacity, offsets, max_entries);
}

int64_t IteratorNextBatchLayout(Iterator* iterator, const char* stop_key,
                                size_t stop_key_length, char* buffer, size_t capacity,
                                char* layout, size_t layout_capacity, size_t max_entries) {
  return LayoutBatch("IteratorNextBatchLayout", iterator, Direction::kForward, stop_key,
                     stop_key_length, buffer, capacity, layout, layout_capacity, max_entries);
}

// The key is an exclusive upper bound: with keys a, c, e and the bound "d", the walk begins at c.
// Null starts at the last entry, whereas a non-null key of length 0 lies below everything and
// leaves the iterator done.
Iterator* CreateReverseIteratorN(SSTable* sstable, const char* key, size_t key_length) {
  static const char kFunction[] = "CreateReverseIteratorN";
  if (!Present(sstable, kFunction, "sstable") ||
      !PresentBytes(key, key_length, kFunction, "key")) {
    return NULL;
  }
  Iterator* iterator = sstable->NewReverseIterator();
  // The time taken grows with the number of entries at or above the bound, as they are all passed
  // one by one.
  if (key != NULL) {
    // Reverse iterators cannot seek: walk down to the bound. A block that
    // fails on the way leaves the iterator done with its status, which the
    // first batch reports.
    const base::StringPiece bound(key, key_length);
    while (!iterator->done() && iterator->key_view().compare(bound) >= 0) iterator->Next();
  }
  return iterator;
}

// The start key is inclusive. Together with the exclusive bound of CreateReverseIteratorN it
// covers the same range as a forward walk from the start key to that bound.
int64_t ReverseIteratorNextBatch(Iterator* iterator, const char* start_key,
                                 size_t start_key_length, char* buffer, size_t capacity,
                                 uint64_t* offsets, size_t max_entries) {
  return OffsetsBatch("ReverseIteratorNextBatch", iterator, Direction::kReverse, start_key,
                      start_key_length, buffer, capacity, offsets, max_entries);
}

int64_t ReverseIteratorNextBatchLayout(Iterator* iterator, const char* start_key,
                                       size_t start_key_length, char* buffer, size_t capacity,
                                       char* layout, size_t layout_capacity,
                                       size_t max_entries) {
  return LayoutBatch("ReverseIteratorNextBatchLayout", iterator, Direction::kReverse,
                     start_key, start_key_length, buffer, capacity, layout, layout_capacity,
                     max_entries);
}

int IteratorGetStatus(Iterator* iterator) {
  if (!Present(iterator, "IteratorGetStatus", "iterator")) return -1;
  return iterator->status().code();
}

ByteArray IteratorGetError(Iterator* iterator) {
  if (!Present(iterator, "IteratorGetError", "iterator")) return EmptyResult();
  // The text is a fresh array that the caller frees, unlike the borrowed pointer of
  // SSTableLastError.
  return CopyToByteArray(iterator->status().ToString());
}

int SSTableGetStatus(SSTable* sstable) {
  if (!Present(sstable, "SSTableGetStatus", "sstable")) return -1;
  return sstable->GetStatus().code();
}

ByteArray SSTableGetError(SSTable* sstable) {
  if (!Present(sstable, "SSTableGetError", "sstable")) return EmptyResult();
  return CopyToByteArray(sstable->GetStatus().ToString());
}

void DeleteIterator(Iterator* iterator) { delete iterator; }

// The struct arrives by value, so the caller's own copy still holds the old pointer and must not
// be freed again. The data has to come from this interface, since delete[] is valid only for
// memory made by new[].
void FreeByteArray(ByteArray byteArray) { delete[] byteArray.data; }

void print_bytes(const char* data, size_t length) {
  if (length > 0 && !Present(data, "print_bytes", "data")) return;
  for (size_t i = 0; i < length; ++i) {
    // The cast stops a negative char from being sign-extended: the byte 0xFF would otherwise print
    // as FFFFFFFF. The two bytes of "A\n" print as "41 0A ".
    printf("%02X ", static_cast<unsigned char>(data[i]));
  }
  printf("\n");
  // Foreign callers often write to the same descriptor through their own
  // buffers; keep the order they see.
  fflush(stdout);
}

int StringToCodec(const char* codecStr) {
  if (codecStr == NULL) return -1;
  // Names are matched exactly, including case. BuilderOption takes a negative result as an unknown
  // name, so a codec added to this table needs a value of 0 or more.
  static const struct {
    const char* name;
    int codec;
  } kCodecs[] = {
      {"kLzo", file::Compression_Codec::kLzo},
      {"kZlib", file::Compression_Codec::kZlib},
      {"kUnCompress", file::Compression_Codec::kUnCompress},
      {"kGzip", file::Compression_Codec::kGzip},
      {"kSnappy", file::Compression_Codec::kSnappy},
  };
  for (size_t i = 0; i < sizeof(kCodecs) / sizeof(kCodecs[0]); ++i) {
    if (strcmp(codecStr, kCodecs[i].name) == 0) return kCodecs[i].codec;
  }
  return -1;
}

SingleSSTableBuilder* CreateSSTableBuilder(const char* path, const char* compression_codec) {
  // With no flags given, the table is built without checksums.
  return NewBuilder("CreateSSTableBuilder", path, compression_codec, kExternBlockSize, 0);
}

SingleSSTableBuilder* CreateSSTableBuilderWithOptions(const char* path,
                                                      const char* compression_codec,
                                                      int64_t block_size, unsigned flags) {
  return NewBuilder("CreateSSTableBuilderWithOptions", path, compression_codec, block_size,
                    flags);
}

SingleSSTableBuilder* CreateSSTableBuilderWithSections(const char* path,
                                                       const char* compression_codec,
                                                       int64_t block_size, unsigned flags,
                                                       int entry_index_interval,
                                                       int key_filter_bits_per_key) {
  file::SSTableBuildOption option;
  if (!SectionsOption("CreateSSTableBuilderWithSections", path, compression_codec, block_size,
                      flags, entry_index_interval, key_filter_bits_per_key, &option)) {
    return NULL;
  }
  return new file::SingleSSTableBuilder(option);
}

void SetKV(SingleSSTableBuilder* builder, ByteArray key, ByteArray value) {
  // The result is dropped because this function returns nothing; a refused pair shows only in the
  // last error. Both arrays remain the caller's to free.
  AddPair("SetKV", builder, key.data, key.length, value.data, value.length);
}

bool SetKVN(SingleSSTableBuilder* builder, const char* key, size_t key_length,
            const char* value, size_t value_length) {
  return AddPair("SetKVN", builder, key, key_length, value, value_length);
}

void SetMetaData(SingleSSTableBuilder* builder, const char* key, const char* value) {
  // Both strings are checked before strlen reads them. The builder is checked in the shared body.
  if (!Present(key, "SetMetaData", "key") || !Present(value, "SetMetaData", "value")) return;
  AddMetaDataPair("SetMetaData", builder, key, strlen(key), value, strlen(value));
}

void SetMetaDataN(SingleSSTableBuilder* builder, const char* key, size_t key_length,
                  const char* value, size_t value_length) {
  AddMetaDataPair("SetMetaDataN", builder, key, key_length, value, value_length);
}

bool FinishSSTableBuilder(SingleSSTableBuilder* builder) {
  return FinishBuilder("FinishSSTableBuilder", builder);
}

void BuildSSTable(SingleSSTableBuilder* builder) {
  // Checked here so that the reason carries this function's name. The outcome of the finish is not
  // returned, and the builder is deleted all the same.
  if (!Present(builder, "BuildSSTable", "builder")) return;
  FinishSSTableBuilder(builder);
}

void DiscardSSTableBuilder(SingleSSTableBuilder* builder) { DiscardBuilder(builder); }

namespace {

// A constructor cannot return a failure, so the builder is asked afterwards. The scope is made
// first in order to catch what the constructor logs, and the unique pointer deletes a failed
// builder on the early return.
StreamingSSTableBuilder* NewStreamingBuilder(const file::SSTableBuildOption& option) {
  CallScope scope;
  std::unique_ptr<file::UnsortedSSTableBuilder> builder(
      new file::UnsortedSSTableBuilder(option));
  if (builder->failed()) {
    scope.Fail(SSTABLE_FAILED, "the temporary file was not created");
    return NULL;
  }
  return builder.release();
}

}  // namespace

StreamingSSTableBuilder* CreateStreamingSSTableBuilder(const char* path,
                                                       const char* compression_codec,
                                                       int64_t block_size, unsigned flags) {
  file::SSTableBuildOption option;
  if (!BuilderOption("CreateStreamingSSTableBuilder", path, compression_codec, block_size,
                     flags, &option)) {
    return NULL;
  }
  return NewStreamingBuilder(option);
}

StreamingSSTableBuilder* CreateStreamingSSTableBuilderWithSections(
    const char* path, const char* compression_codec, int64_t block_size, unsigned flags,
    int entry_index_interval, int key_filter_bits_per_key) {
  file::SSTableBuildOption option;
  if (!SectionsOption("CreateStreamingSSTableBuilderWithSections", path, compression_codec,
                      block_size, flags, entry_index_interval, key_filter_bits_per_key,
                      &option)) {
    return NULL;
  }
  return NewStreamingBuilder(option);
}

bool StreamingSetKVN(StreamingSSTableBuilder* builder, const char* key, size_t key_length,
                     const char* value, size_t value_length) {
  if (!PairArgumentsValid("StreamingSetKVN", builder, key, key_length, value, value_length)) {
    return false;
  }
  CallScope scope;
  if (builder->Add(key, key_length, value, value_length)) return true;
  // The fallback separates a build that can no longer succeed from a single pair that was turned
  // down. Captured records still take precedence over both texts.
  scope.Fail(SSTABLE_FAILED, builder->failed() ? "the build failed earlier"
                                               : "the builder refused the pair");
  return false;
}

void StreamingSetMetaDataN(StreamingSSTableBuilder* builder, const char* key,
                           size_t key_length, const char* value, size_t value_length) {
  AddMetaDataPair("StreamingSetMetaDataN", builder, key, key_length, value, value_length);
}

bool FinishStreamingSSTableBuilder(StreamingSSTableBuilder* builder) {
  return FinishBuilder("FinishStreamingSSTableBuilder", builder);
}

void DiscardStreamingSSTableBuilder(StreamingSSTableBuilder* builder) {
  DiscardBuilder(builder);
}

int64_t SSTableMakeSetId(const char* base_path) {
  if (!Present(base_path, "SSTableMakeSetId", "base path")) return 0;
  // The current time goes into the id, so two calls for the same path can give different results.
  // Shards meant to form one set should all be given the id from a single call.
  return file::ShardingSSTableBuilder::MakeSetId(base_path, base::GetTimeInMs());
}

int SSTableShardOf(const char* policy, int num_shards, const char* key, size_t key_length) {
  // The policy is looked up anew in each call. For many keys SSTableShardOfBatch does this only
  // once.
  std::unique_ptr<util::ShardingPolicy> sharding = NewPolicy("SSTableShardOf", policy, num_shards);
  if (sharding == NULL || !PresentBytes(key, key_length, "SSTableShardOf", "key")) return -1;
  CallScope scope;
  const int64_t shard = util::ShardOfKey(*sharding, num_shards, Bytes(key, key_length));
  if (shard < 0) scope.Fail(SSTABLE_FAILED, "the policy routes the key to no shard");
  return static_cast<int>(shard);
}

bool SSTableShardOfBatch(const char* policy, int num_shards, const char* keys,
                         const uint64_t* offsets, size_t count, int32_t* shards) {
  static const char kFunction[] = "SSTableShardOfBatch";
  std::unique_ptr<util::ShardingPolicy> sharding = NewPolicy(kFunction, policy, num_shards);
  // NewPolicy has already reported its failure, so nothing is added for it. The last offset is
  // read only after the array is known to exist.
  if (sharding == NULL || !Present(offsets, kFunction, "offsets") ||
      !PresentBytes(keys, offsets[count], kFunction, "keys") ||
      (count > 0 && !Present(shards, kFunction, "shards"))) {
    return false;
  }
  // The offsets are checked in full before routing begins, so a refusal leaves the shards array
  // untouched.
  for (size_t i = 0; i < count; ++i) {
    if (offsets[i] > offsets[i + 1]) {
      Refuse(kFunction, "offsets decrease at key " + std::to_string(i));
      return false;
    }
  }
  CallScope scope;
  bool all = true;
  // One string serves all keys, so its storage is reused from key to key.
  std::string key;
  for (size_t i = 0; i < count; ++i) {
    key.assign(keys + offsets[i], offsets[i + 1] - offsets[i]);
    const int64_t shard = util::ShardOfKey(*sharding, num_shards, key);
    // A key without a shard leaves its negative number in the array and the loop goes on. After a
    // false return from this point, the caller can still see which keys were routed.
    shards[i] = static_cast<int32_t>(shard);
    all = all && shard >= 0;
  }
  if (!all) scope.Fail(SSTABLE_FAILED, "the policy routes a key to no shard");
  return all;
}

namespace {

// Where the pairs of a batch lie: pair i has its key at
// [key_begin[i * stride], key_end[i * stride]) of |keys| and its value at
// [value_begin[i * stride], value_end[i * stride]) of |values|. Columns
// (a keys array and a values array) have stride 1; the packed layout of
// ShardSetKVBatch (key, value, key, ... in one array) has stride 2.
struct PairLayout {
  const char* keys;
  const uint64_t* key_begin;
  const uint64_t* key_end;
  const char* values;
  const uint64_t* value_begin;
  const uint64_t* value_end;
  size_t stride;
};

// SSTableGroupByShard and SSTableGroupPackedByShard once the arguments are
// checked: no offset decreases, and |data| is present for any bytes.
bool GroupByShard(const util::ShardingPolicy& sharding, int num_shards,
                  const PairLayout& in, size_t count, char* data, uint64_t* offsets,
                  uint64_t* shard_counts) {
  CallScope scope;
  // First pass: every pair's shard, and the room each shard takes, so that
  // the second pass copies each pair once, straight to its place.
  std::vector<int32_t> shards(count);
  std::vector<uint64_t> bytes(num_shards, 0);
  // The counts live in the caller's memory, which may hold anything, and they are only added to
  // below.
  std::fill(shard_counts, shard_counts + num_shards, 0);
  std::string key;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * in.stride;
    key.assign(in.keys + in.key_begin[at], in.key_end[at] - in.key_begin[at]);
    const int64_t shard = util::ShardOfKey(sharding, num_shards, key);
    // The return comes before data and offsets are written, but the shard counts already include
    // the pairs seen so far and are of no use to the caller.
    if (shard < 0) {
      scope.Fail(SSTABLE_FAILED, "the policy routes the key of pair " + std::to_string(i) +
                                     " to no shard");
      return false;
    }
    shards[i] = static_cast<int32_t>(shard);
    ++shard_counts[shard];
    const uint64_t length =
        in.key_end[at] - in.key_begin[at] + in.value_end[at] - in.value_begin[at];
    bytes[shard] += length;
  }
  // Where each shard's bytes, and its offsets, start.
  std::vector<uint64_t> data_at(num_shards);
  std::vector<uint64_t> offset_at(num_shards);
  uint64_t data_end = 0;
  uint64_t offset_end = 0;
  // A shard with n pairs takes 2n + 1 offsets. With 2 and 1 pairs in two shards, the sections
  // start at 0 and 5 and end at 8, which is 2 * count + num_shards. The caller finds the sections
  // again by the same sum over the shard counts.
  for (int s = 0; s < num_shards; ++s) {
    data_at[s] = data_end;
    offset_at[s] = offset_end;
    // Written for an empty shard too, whose section then consists of this single 0.
    offsets[offset_end] = 0;
    data_end += bytes[s];
    offset_end += 2 * shard_counts[s] + 1;
  }
  // A shard's offsets count from the start of its own bytes: each section
  // is the layout ShardSetKVBatch takes, cut out without renumbering.
  std::vector<uint64_t> used(num_shards, 0);
  // Pairs are taken in input order, so within a shard they keep the order in which they came.
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * in.stride;
    const int32_t s = shards[i];
    const uint64_t key_length = in.key_end[at] - in.key_begin[at];
    const uint64_t value_length = in.value_end[at] - in.value_begin[at];
    char* out = data + data_at[s] + used[s];
    if (key_length > 0) memcpy(out, in.keys + in.key_begin[at], key_length);
    if (value_length > 0) memcpy(out + key_length, in.values + in.value_begin[at], value_length);
    // Points at the last offset written for the shard, which is also where this pair starts, so
    // only the next two have to be set. A first pair with lengths 2 and 3 writes 2 and 5; a second
    // with 1 and 0 writes 6 and 6.
    uint64_t* where = offsets + offset_at[s];
    where[1] = used[s] + key_length;
    where[2] = used[s] + key_length + value_length;
    offset_at[s] += 2;
    used[s] += key_length + value_length;
  }
  return true;
}

}  // namespace

// The caller provides room for 2 * count + num_shards offsets, num_shards counts, and as many data
// bytes as the keys and values hold together.
bool SSTableGroupByShard(const char* policy, int num_shards, const char* keys,
                         const uint64_t* key_offsets, const char* values,
                         const uint64_t* value_offsets, size_t count, char* data,
                         uint64_t* offsets, uint64_t* shard_counts) {
  static const char kFunction[] = "SSTableGroupByShard";
  std::unique_ptr<util::ShardingPolicy> sharding = NewPolicy(kFunction, policy, num_shards);
  // The offset arrays are checked before their last entries are used to decide whether keys and
  // values may be null.
  if (sharding == NULL || !Present(key_offsets, kFunction, "key offsets") ||
      !Present(value_offsets, kFunction, "value offsets") ||
      !PresentBytes(keys, key_offsets[count], kFunction, "keys") ||
      !PresentBytes(values, value_offsets[count], kFunction, "values") ||
      !Present(offsets, kFunction, "offsets") ||
      !Present(shard_counts, kFunction, "shard counts")) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    if (key_offsets[i] > key_offsets[i + 1] || value_offsets[i] > value_offsets[i + 1]) {
      Refuse(kFunction, "offsets decrease at pair " + std::to_string(i));
      return false;
    }
  }
  // Compares the last offset with the first because offsets need not start at 0; only the bytes
  // between them are copied. Data may be null if there are none. The comparison is meaningful only
  // after the loop above has shown that the offsets do not decrease.
  if (key_offsets[count] > key_offsets[0] || value_offsets[count] > value_offsets[0]) {
    if (!Present(data, kFunction, "data")) return false;
  }
  // One offset array serves as both begins and ends: shifted by one entry, the start of the next
  // key is the end of this one.
  const PairLayout layout = {keys, key_offsets, key_offsets + 1,
                             values, value_offsets, value_offsets + 1, 1};
  return GroupByShard(*sharding, num_shards, layout, count, data, offsets,
                      shard_counts);
}

bool SSTableGroupPackedByShard(const char* policy, int num_shards, const char* pairs,
                               const uint64_t* pair_offsets, size_t count, char* data,
                               uint64_t* offsets, uint64_t* shard_counts) {
  static const char kFunction[] = "SSTableGroupPackedByShard";
  std::unique_ptr<util::ShardingPolicy> sharding = NewPolicy(kFunction, policy, num_shards);
  // The packed form has 2 * count + 1 offsets, two for each pair and a final end.
  if (sharding == NULL || !Present(pair_offsets, kFunction, "pair offsets") ||
      !PresentBytes(pairs, pair_offsets[2 * count], kFunction, "pairs") ||
      !Present(offsets, kFunction, "offsets") ||
      !Present(shard_counts, kFunction, "shard counts")) {
    return false;
  }
  for (size_t i = 0; i < 2 * count; ++i) {
    if (pair_offsets[i] > pair_offsets[i + 1]) {
      // Two consecutive offsets belong to one pair, so halving the index names it: offsets 4 and 5
      // are both part of pair 2.
      Refuse(kFunction, "offsets decrease at pair " + std::to_string(i / 2));
      return false;
    }
  }
  if (pair_offsets[2 * count] > pair_offsets[0] && !Present(data, kFunction, "data")) {
    return false;
  }
  // Keys and values share one array and differ only in where their offsets begin. With stride 2,
  // pair 1 has its key between offsets 2 and 3 and its value between offsets 3 and 4.
  const PairLayout layout = {pairs, pair_offsets, pair_offsets + 1,
                             pairs, pair_offsets + 1, pair_offsets + 2, 2};
  return GroupByShard(*sharding, num_shards, layout, count, data, offsets,
                      shard_counts);
}

namespace {

// The option is taken by value, so setting the policy does not change the caller's copy. The path,
// codec, block size and flags in it have already been checked.
ShardSSTableBuilder* NewShardBuilder(const char* kFunction, file::SSTableBuildOption option,
                                     int shard_index, int num_shards, const char* policy,
                                     int64_t set_id, int64_t memory_budget) {
  if (!Present(policy, kFunction, "policy")) return NULL;
  std::string refusal;
  // The shard count is checked before the index, so that the range named in the index message is
  // never an empty one.
  if (num_shards < 1) {
    refusal = "shard count below 1: " + std::to_string(num_shards);
  } else if (shard_index < 0 || shard_index >= num_shards) {
    refusal = "shard index " + std::to_string(shard_index) + " outside 0 .. " +
              std::to_string(num_shards - 1);
  } else if (!util::ShardingPolicyRegisterer::IsValid(policy)) {
    refusal = std::string("sharding policy is invalid: ") + policy;
  } else if (memory_budget < 1) {
    refusal = "memory budget below 1 byte: " + std::to_string(memory_budget);
  }
  if (!refusal.empty()) {
    Refuse(kFunction, refusal);
    return NULL;
  }
  option.SetShardingPolicy(policy);
  return new file::SingleShardSSTableBuilder(option, shard_index, num_shards, set_id,
                                             memory_budget);
}

}  // namespace

ShardSSTableBuilder* CreateShardSSTableBuilder(const char* base_path, int shard_index,
                                               int num_shards, const char* policy,
                                               int64_t set_id, const char* compression_codec,
                                               int64_t block_size, unsigned flags,
                                               int64_t memory_budget) {
  static const char kFunction[] = "CreateShardSSTableBuilder";
  file::SSTableBuildOption option;
  if (!BuilderOption(kFunction, base_path, compression_codec, block_size, flags, &option)) {
    return NULL;
  }
  return NewShardBuilder(kFunction, option, shard_index, num_shards, policy, set_id,
                         memory_budget);
}

ShardSSTableBuilder* CreateShardSSTableBuilderWithSections(
    const char* base_path, int shard_index, int num_shards, const char* policy, int64_t set_id,
    const char* compression_codec, int64_t block_size, unsigned flags, int64_t memory_budget,
    int entry_index_interval, int key_filter_bits_per_key) {
  static const char kFunction[] = "CreateShardSSTableBuilderWithSections";
  file::SSTableBuildOption option;
  if (!SectionsOption(kFunction, base_path, compression_codec, block_size, flags,
                      entry_index_interval, key_filter_bits_per_key, &option)) {
    return NULL;
  }
  return NewShardBuilder(kFunction, option, shard_index, num_shards, policy, set_id,
                         memory_budget);
}

bool ShardSetKVN(ShardSSTableBuilder* builder, const char* key, size_t key_length,
                 const char* value, size_t value_length) {
  // A false return, for whatever cause, leaves the builder alive and in the caller's hands.
  if (!PairArgumentsValid("ShardSetKVN", builder, key, key_length, value, value_length)) {
    return false;
  }
  CallScope scope;
  if (builder->Add(Bytes(key, key_length), Bytes(value, value_length))) return true;
  scope.Fail(SSTABLE_FAILED, "the builder refused the pair");
  return false;
}

// Takes one section as the group functions lay it out: offsets that count from the start of its
// own data, with 2 * count + 1 entries.
int64_t ShardSetKVBatch(ShardSSTableBuilder* builder, const char* data, const uint64_t* offsets,
                        size_t count) {
  static const char kFunction[] = "ShardSetKVBatch";
  if (!Present(builder, kFunction, "builder") || !Present(offsets, kFunction, "offsets") ||
      !PresentBytes(data, offsets[2 * count], kFunction, "data")) {
    return -1;
  }
  // Checked for the whole batch before the first pair is added, so -1 means the builder received
  // nothing.
  for (size_t i = 0; i < 2 * count; ++i) {
    if (offsets[i] > offsets[i + 1]) {
      Refuse(kFunction, "offsets decrease at pair " + std::to_string(i / 2));
      return -1;
    }
  }
  CallScope scope;
  std::string key;
  std::string value;
  for (size_t i = 0; i < count; ++i) {
    // The three offsets 2i, 2i + 1 and 2i + 2 bound the key and its value. Both strings are reused
    // from pair to pair.
    key.assign(data + offsets[2 * i], offsets[2 * i + 1] - offsets[2 * i]);
    value.assign(data + offsets[2 * i + 1], offsets[2 * i + 2] - offsets[2 * i + 1]);
    if (!builder->Add(key, value)) {
      scope.Fail(SSTABLE_FAILED, "the builder refused pair " + std::to_string(i));
      // A result below the count is the index of the refused pair and also the number of pairs
      // accepted before it. Those stay in the builder, so repeating the whole batch would add them
      // again.
      return static_cast<int64_t>(i);
    }
  }
  return static_cast<int64_t>(count);
}

void ShardSetMetaDataN(ShardSSTableBuilder* builder, const char* key, size_t key_length,
                       const char* value, size_t value_length) {
  AddMetaDataPair("ShardSetMetaDataN", builder, key, key_length, value, value_length);
}

bool FinishShardSSTableBuilder(ShardSSTableBuilder* builder) {
  if (!Present(builder, "FinishShardSSTableBuilder", "builder")) return false;
  CallScope scope;
  const bool written = builder->Flush();
  // Copied before the builder is deleted, because the failure text below still needs it.
  const std::string path = builder->path();
  delete builder;
  if (!written) scope.Fail(SSTABLE_FAILED, "the shard was not written: " + path);
  return written;
}

// Unlike the finish call, this leaves the builder alive whatever the outcome. The caller must
// still release it with FinishShardSSTableBuilder or DiscardShardSSTableBuilder.
bool WriteShardSSTableBuilder(ShardSSTableBuilder* builder) {
  if (!Present(builder, "WriteShardSSTableBuilder", "builder")) return false;
  CallScope scope;
  const bool written = builder->FinishWriting();
  if (!written) scope.Fail(SSTABLE_FAILED, "the shard was not written: " + builder->path());
  return written;
}

// Deletes without calling Discard first, unlike the other two builder kinds. Null is allowed.
void DiscardShardSSTableBuilder(ShardSSTableBuilder* builder) { delete builder; }

SSTable* OpenMergedSSTable(const char* const* paths_or_patterns, size_t count) {
  static const char kFunction[] = "OpenMergedSSTable";
  if (!Present(paths_or_patterns, kFunction, "paths")) return NULL;
  if (count == 0) {
    Refuse(kFunction, "no path");
    return NULL;
  }
  // Keeps the order of the arguments, with the matches of a pattern standing where the pattern
  // stood.
  std::vector<std::string> paths;
  for (size_t i = 0; i < count; ++i) {
    const char* item = paths_or_patterns[i];
    if (!Present(item, kFunction, "path")) return NULL;
    // A plain path is taken as it is; whether the file exists shows only when Open tries it.
    if (!IsPattern(item)) {
      paths.push_back(item);
      continue;
    }
    std::vector<std::string> matched;
    file::MatchFile(RelativeToCurrentDirectory(item), &matched);
    // One pattern without a match fails the whole call, even if other items name files. Otherwise
    // the caller would get a table that silently lacks part of the data.
    if (matched.empty()) {
      LOG(ERROR) << kFunction << ": no file matches " << item;
      SetLastError(SSTABLE_NOT_FOUND, std::string("no file matches ") + item);
      return NULL;
    }
    paths.insert(paths.end(), matched.begin(), matched.end());
  }
  // The unique pointer deletes the table on the early returns below; only the last line hands it
  // to the caller.
  std::unique_ptr<file::MergedSSTable> merged(new file::MergedSSTable);
  if (!merged->Open(paths, file::SSTable::ON_DISK, false)) {
    // Open stops at the first path that fails; its result says why, and a
    // file that did not open keeps its kind (no file, unreadable, damaged).
    if (merged->load_results().empty() || merged->load_results().back().status.ok()) {
      SetLastError(SSTABLE_FAILED, "the tables do not open as one");
      return NULL;
    }
    const file::MergedSSTable::LoadResult& failed = merged->load_results().back();
    // The status code is passed on only for a file that did not open. In other states the general
    // failure code is used, and the message still comes from the status.
    SetLastError(failed.state == file::MergedSSTable::LoadResult::kNotOpened
                     ? static_cast<int>(failed.status.code())
                     : static_cast<int>(SSTABLE_FAILED),
                 failed.status.message());
    return NULL;
  }
  // All files have opened at this point, yet a set reported as incomplete still makes the call
  // fail.
  const std::vector<std::string> incomplete = merged->IncompleteSets();
  if (!incomplete.empty()) {
    std::string reason;
    for (const std::string& line : incomplete) reason += (reason.empty() ? "" : "; ") + line;
    LOG(ERROR) << kFunction << ": " << reason;
    SetLastError(SSTABLE_FAILED, reason);
    return NULL;
  }
  // The caller owns the table from here on and releases it with CloseSSTable.
  return merged.release();
}

int64_t SSTableMergedPaths(SSTable* merged, SSTablePathCallback callback, void* context) {
  static const char kFunction[] = "SSTableMergedPaths";
  if (!Present(merged, kFunction, "table")) return -1;
  if (callback == NULL) {
    Refuse(kFunction, "null callback");
    return -1;
  }
  // Merged and single tables share one handle type, so the real type is tested at run time. A
  // table from OpenSSTable is refused here instead of being misread.
  const file::MergedSSTable* tables = dynamic_cast<const file::MergedSSTable*>(merged);
  if (tables == NULL) {
    Refuse(kFunction, "not a table of OpenMergedSSTable");
    return -1;
  }
  std::vector<std::string> paths;
  tables->GetPaths(&paths);
  for (const std::string& path : paths) {
    // The path is lent to the callback for the duration of the call, as the list of copies goes
    // away on return. False from the callback ends the walk early.
    if (!callback(context, path.data(), path.size())) break;
  }
  // Gives the number of paths in the table, not the number visited, so stopping early does not
  // change it.
  return static_cast<int64_t>(paths.size());
}

}  // extern "C"
