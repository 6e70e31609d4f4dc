/* The flat C interface: programs in any language read and build tables
 * through these functions, with C linkage and unmangled names. The header
 * compiles as C (C99 or later) and as C++.
 *
 * Reading: OpenSSTable -> lookups (SSTableGetValue[N], SSTableLookupN, and
 * for many keys at once SSTableGetValuesBatchN, SSTableLookupBatch),
 * metadata (GetMetaData[N], SSTableIterMetaData), GetEntryCount and
 * iterations -> CloseSSTable. An iteration: CreateIterator[N]; then either
 * while IteratorHasNext, IteratorGetKey / IteratorGetValue and IteratorNext,
 * or IteratorNextBatch[Layout] until it returns 0 or less; finally
 * DeleteIterator,
 * before the table is closed. CreateReverseIteratorN walks the other way.
 *
 * Building: CreateSSTableBuilder[WithOptions] -> SetKV[N] / SetMetaData[N]
 * in any order -> exactly one of FinishSSTableBuilder (writes the table and
 * says whether it stands at its path), BuildSSTable (the same, without the
 * answer) or DiscardSSTableBuilder (writes nothing); each releases the
 * builder. Pairs may be added in any order: the builder sorts them.
 *
 * Every builder given no pair writes a valid table without entries. A pair
 * whose key and value are both empty is accepted but not stored (the format
 * keeps no such entry): the table's entry count (GetEntryCount) includes
 * it, no lookup or iteration returns it, and finishing the build logs one
 * WARNING record with the number of such pairs.
 *
 * Keys and values are byte strings. The functions whose names end in N take
 * them as a pointer and an explicit length, so they may hold any bytes, zero
 * bytes included; a null pointer is allowed with length 0. The older
 * functions that take a zero-terminated key see it only up to its first
 * zero byte.
 *
 * Ownership: every ByteArray the library returns owns a fresh array of
 * exactly |length| bytes, non-null also when |length| is 0 (except the
 * "missing" results documented below, whose |data| is null); release it with
 * FreeByteArray. Arguments are only read during the call.
 *
 * Failures never stop the caller: a bad argument (a null handle or string,
 * an empty path, an unknown codec name) logs an ERROR record and gives the
 * empty result (null handle, null |data| with |length| 0, 0, false). Every
 * failing call also leaves its reason for the calling thread, read with
 * SSTableLastError.
 *
 * Threads: the layer takes no locks; one builder or iterator is used by one
 * thread at a time, while one table may serve many threads. */
#ifndef FILE_SSTABLE_PUBLIC_SSTABLE_C_H_
#define FILE_SSTABLE_PUBLIC_SSTABLE_C_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
typedef file::SSTable SSTable;
typedef file::SSTable::Iterator Iterator;
typedef file::SingleSSTableBuilder SingleSSTableBuilder;
typedef file::UnsortedSSTableBuilder StreamingSSTableBuilder;
typedef file::SingleShardSSTableBuilder ShardSSTableBuilder;
extern "C" {
#else
#include <stdbool.h>
typedef struct SSTable SSTable;
typedef struct Iterator Iterator;
typedef struct SingleSSTableBuilder SingleSSTableBuilder;
typedef struct StreamingSSTableBuilder StreamingSSTableBuilder;
typedef struct ShardSSTableBuilder ShardSSTableBuilder;
#endif

/* Bytes crossing the boundary; not zero-terminated. */
typedef struct ByteArray {
  char* data;
  size_t length;
} ByteArray;

/* ---- Errors ---- */

/* Kinds of failure, as SSTableLastErrorCode reports them. The first five
 * are the library's file status codes. */
enum {
  SSTABLE_OK = 0,
  SSTABLE_IO_ERROR = 1,
  SSTABLE_NOT_FOUND = 2,
  SSTABLE_CORRUPTION = 3,
  SSTABLE_UNSUPPORTED = 4,
  SSTABLE_INVALID_ARGUMENT = 5, /* a null handle, an unknown codec, ... */
  SSTABLE_FAILED = 6            /* any other failure; the text says which */
};

/* The reason of the calling thread's most recent failed call into this
 * interface: the ERROR and WARNING records the library logged during that
 * call, joined by "; " (whether or not the minimum log level let them
 * through), or a text of this layer. "" when no call of this thread has
 * failed. A successful call leaves it as it was. The text stays valid until
 * the thread's next call into this interface. */
const char* SSTableLastError(void);
/* The kind of that failure (SSTABLE_*), SSTABLE_OK when there was none. */
int SSTableLastErrorCode(void);

/* ---- Logging ---- */

/* Records below |level| are dropped: 0 INFO, 1 WARNING, 2 ERROR,
 * 3 ERROR_REPORT, 4 FATAL. False, nothing changed, for any other value: a
 * higher level would also drop fatal records and keep failed checks from
 * stopping the process. Without a call, the level comes from the environment
 * variable SSTABLE_MIN_LOG_LEVEL (a name such as WARNING, or a number),
 * read when the library logs its first record while it loads; else 0, with
 * INFO records kept off standard error. Choosing a level (either way) shows
 * its records on standard error. */
bool SSTableSetMinLogLevel(int level);
int SSTableGetMinLogLevel(void);

/* ---- Reading ---- */

/* Opens the table at |path| on disk; null when it cannot be opened, with
 * the reason in SSTableLastError and its kind in SSTableLastErrorCode
 * (SSTABLE_NOT_FOUND for no file, SSTABLE_IO_ERROR when it cannot be read,
 * SSTABLE_CORRUPTION when its bytes are damaged). */
SSTable* OpenSSTable(const char* path);
/* Option flags of OpenSSTableWithOptions. */
enum {
  /* Refuse a table without a checksum section (SSTABLE_UNSUPPORTED), so
   * that nothing is read unchecked. A table whose checksum section is
   * damaged is refused either way (SSTABLE_CORRUPTION). */
  SSTABLE_OPEN_REQUIRE_CHECKSUMS = 1
};
/* As OpenSSTable, with option |flags| (SSTABLE_OPEN_*; other bits are
 * refused with SSTABLE_INVALID_ARGUMENT). */
SSTable* OpenSSTableWithOptions(const char* path, unsigned flags);
/* Closes the table; null is ignored. */
void CloseSSTable(SSTable* sstable);

/* A copy of the value stored under |key| (up to its first zero byte), or
 * null |data| when the key is not stored or cannot be read. A null result
 * caused by damaged bytes also sets SSTableLastError, with
 * SSTableLastErrorCode SSTABLE_CORRUPTION (SSTABLE_IO_ERROR when the file
 * cannot be read). */
ByteArray SSTableGetValue(SSTable* sstable, const char* key);
/* As SSTableGetValue, for the |key_length| bytes at |key|. */
ByteArray SSTableGetValueN(SSTable* sstable, const char* key, size_t key_length);
/* Looks the |key_length| bytes at |key| up and copies the value into the
 * caller's |buffer| of |capacity| bytes, saving the allocation and the
 * FreeByteArray call of SSTableGetValueN. Returns the value's length when
 * the key is stored: the value is copied only when that length is at most
 * |capacity| (otherwise nothing is written; call again with a buffer that
 * large). Returns -1 when the key is not stored, and -2 when the lookup
 * failed (a block that holds the key could not be read), with the reason in
 * SSTableLastError and its kind (SSTABLE_IO_ERROR, SSTABLE_CORRUPTION) in
 * SSTableLastErrorCode; -2 also for a bad argument (a null table, or a null
 * key or buffer with a nonzero length), with SSTABLE_INVALID_ARGUMENT. */
int64_t SSTableLookupN(SSTable* sstable, const char* key, size_t key_length, char* buffer,
                       size_t capacity);
/* 0 when the table's key filter rules the |key_length| bytes at |key| out,
 * so no entry is stored under them (nothing is read); 1 when they may be
 * stored, always for a table without a filter. A merged table answers 1
 * when any member may hold the key (a shard set asks the shard its policy
 * names). -1 for a bad argument (a null table, or a null key with a nonzero
 * length), with SSTABLE_INVALID_ARGUMENT. */
int SSTableMayContainN(SSTable* sstable, const char* key, size_t key_length);

/* Looks up |count| keys in one call: key i is the |key_lengths|[i] bytes at
 * |keys|[i] (any bytes; a null pointer with length 0 is the empty key), in
 * any order, repeats allowed. Each data block the keys need is read once.
 * Sets |values|[i] to a fresh copy of key i's value (non-null |data|, also
 * for an empty value), or to null |data| when the key is not stored or
 * its block cannot be read. The caller owns the arrays and releases them
 * all with one FreeByteArrays(values, count).
 * Returns the number of keys found; -2 when some key's block could not be
 * read or is damaged (every slot is still filled; the reason is in
 * SSTableLastError, its kind in SSTableLastErrorCode); -1 for a bad
 * argument (a null table, or null arrays with a nonzero count), |values|
 * untouched. */
int64_t SSTableGetValuesBatchN(SSTable* sstable, const char* const* keys,
                               const size_t* key_lengths, size_t count, ByteArray* values);
/* The same into the caller's memory, for callers that pay for each call or
 * allocation: key i is bytes [key_offsets[i], key_offsets[i+1]) of |keys|
 * (|key_offsets| holds |count| + 1 ascending numbers). Sets lengths[i] to
 * the length of key i's value, -1 when the key is not stored, -2 when its
 * block could not be read. When the found values take at most |capacity|
 * bytes, they are copied to |buffer| back to back in key order (slots not
 * found take no bytes); otherwise nothing is copied: call again with a
 * buffer as large as the result. Returns the bytes the found values take;
 * -2 when some key failed (the lengths are filled; reason in
 * SSTableLastError); -1 for a bad argument (a null table, null
 * |key_offsets|, decreasing offsets, a null |keys|, |buffer| or |lengths|
 * with a nonzero size). */
int64_t SSTableLookupBatch(SSTable* sstable, const char* keys, const uint64_t* key_offsets,
                           size_t count, char* buffer, size_t capacity, int64_t* lengths);
/* At most |n| - 1 ascending keys, first keys of data blocks, that cut the
 * table into |n| key ranges of about equal stored bytes ([first entry, k1),
 * [k1, k2), ..., [k_last, end)); none for an empty or one-block table or an
 * |n| below 2. Fills |keys| (room for |n| - 1 entries) with fresh copies
 * that the caller releases with FreeByteArrays(keys, result). Returns the
 * number of keys, or -1 for a null table, or null |keys| with |n| above 1. */
int64_t SSTableSplitPoints(SSTable* sstable, int n, ByteArray* keys);

/* A copy of the metadata value of |key|; an absent key gives an empty copy
 * (non-null |data|, |length| 0). */
ByteArray GetMetaData(SSTable* sstable, const char* key);
/* As GetMetaData, for the |key_length| bytes at |key|. */
ByteArray GetMetaDataN(SSTable* sstable, const char* key, size_t key_length);
/* Called with each caller metadata item, in stored order, until it returns
 * false. The bytes are valid only during the call. */
typedef bool (*SSTableMetaDataCallback)(void* context, const char* key, size_t key_length,
                                        const char* value, size_t value_length);
/* Enumerates the table's caller metadata through |callback|, which gets
 * |context| as its first argument. */
void SSTableIterMetaData(SSTable* sstable, SSTableMetaDataCallback callback, void* context);
/* The number of entries recorded in the table. */
int GetEntryCount(SSTable* sstable);

/* An iterator on the first entry whose key is not less than |key| (up to
 * its first zero byte); an empty key starts at the first entry. */
Iterator* CreateIterator(SSTable* sstable, char* key);
/* As CreateIterator, for the |key_length| bytes at |key|. */
Iterator* CreateIteratorN(SSTable* sstable, const char* key, size_t key_length);
/* Copies of the current key and value. */
ByteArray IteratorGetKey(Iterator* iterator);
ByteArray IteratorGetValue(Iterator* iterator);
/* True while the iterator stands on an entry; it does not look ahead. */
bool IteratorHasNext(Iterator* iterator);
void IteratorNext(Iterator* iterator);
/* Copies many entries per call, for callers to whom each call is costly.
 * From the iterator's entry on, copies entries into |buffer| back to back,
 * each key followed by its value, and moves the iterator past them. Entry i
 * has its key at bytes [offsets[2i], offsets[2i+1]) of |buffer| and its
 * value at [offsets[2i+1], offsets[2i+2]); offsets[0] is 0, so |offsets|
 * must hold 2 * |max_entries| + 1 numbers. Copying stops before an entry
 * that would not fit in |capacity| bytes, after |max_entries| entries, at
 * the end of the table, and, when |stop_key| is not null, before the first
 * key not less than the |stop_key_length| bytes at |stop_key| (the iterator
 * then stays on that entry).
 *
 * Returns the number of entries copied, or:
 *    0  nothing left: the table ended or the stop key was reached;
 *   -1  the iteration stopped on a block that could not be read or is
 *       damaged (the entries before it have been handed over), or an
 *       argument is bad; the reason is in SSTableLastError, its kind in
 *       SSTableLastErrorCode;
 *   -2  the next entry alone needs more than |capacity| bytes; nothing was
 *       copied and the iterator did not move: call again with a larger
 *       buffer. */
int64_t IteratorNextBatch(Iterator* iterator, const char* stop_key, size_t stop_key_length,
                          char* buffer, size_t capacity, uint64_t* offsets, size_t max_entries);
/* As IteratorNextBatch, but describes the copied entries as text instead of
 * offsets: |layout| receives each key's length and then its value's length
 * in decimal, each followed by 's', then a zero byte ("3s5s" for the key
 * "abc" with the value "hello"). That is the format with which Python's
 * struct module splits |buffer| into all the keys and values in one call.
 * |layout| must hold 42 * |max_entries| + 1 bytes; it is left unchanged
 * when the result is below 0. */
int64_t IteratorNextBatchLayout(Iterator* iterator, const char* stop_key,
                                size_t stop_key_length, char* buffer, size_t capacity,
                                char* layout, size_t layout_capacity, size_t max_entries);
/* An iterator walking from the last entry towards the first: it stands on
 * the last entry whose key is less than the |key_length| bytes at |key|, or
 * on the table's last entry when |key| is null. It reads with the functions
 * above (IteratorHasNext, IteratorGetKey, IteratorNext, IteratorGetStatus,
 * DeleteIterator, ...), except that the stop key of IteratorNextBatch[Layout]
 * is an upper bound and so means nothing in this direction: use
 * ReverseIteratorNextBatch[Layout]. Reverse iterators cannot seek, so
 * standing on |key| walks from the table's end over every entry not less
 * than it: the cost grows with their number. Null for a bad argument; a
 * block that cannot be read leaves the iterator done with its status set. */
Iterator* CreateReverseIteratorN(SSTable* sstable, const char* key, size_t key_length);
/* As IteratorNextBatch and IteratorNextBatchLayout, for an iterator of
 * CreateReverseIteratorN: entries come in descending key order, and copying
 * stops, when |start_key| is not null, before the first key less than the
 * |start_key_length| bytes at |start_key|. Results as IteratorNextBatch's. */
int64_t ReverseIteratorNextBatch(Iterator* iterator, const char* start_key,
                                 size_t start_key_length, char* buffer, size_t capacity,
                                 uint64_t* offsets, size_t max_entries);
int64_t ReverseIteratorNextBatchLayout(Iterator* iterator, const char* start_key,
                                       size_t start_key_length, char* buffer, size_t capacity,
                                       char* layout, size_t layout_capacity,
                                       size_t max_entries);
/* Why an iteration ended: 0 when IteratorHasNext turned false because the
 * table ran out of entries (or while it is still true); otherwise the
 * iteration stopped early on a block that could not be read or is damaged,
 * and the result is the file::Status code (1 I/O error, 3 corruption).
 * Callers check it once IteratorHasNext is false: an early stop is an error,
 * not the end of the table. A null iterator gives -1. */
int IteratorGetStatus(Iterator* iterator);
/* The text of that status ("OK", or the code's label and a message naming
 * the block, its offset and the path); null |data| for a null iterator. */
ByteArray IteratorGetError(Iterator* iterator);
/* The table's status: 0 until reading or decoding one of its blocks failed
 * (SSTableGetValue then reports a key as missing), then the latest such
 * failure's code; -1 for a null table. */
int SSTableGetStatus(SSTable* sstable);
/* The text of the table's status, as IteratorGetError. */
ByteArray SSTableGetError(SSTable* sstable);
/* Destroys the iterator; null is ignored. */
void DeleteIterator(Iterator* iterator);

/* Releases |byteArray.data|; null is allowed. */
void FreeByteArray(ByteArray byteArray);
/* Releases the |count| arrays at |byteArrays| (each may be null) and sets
 * them to null |data|; a null |byteArrays| is ignored. The array of records
 * itself stays the caller's. */
void FreeByteArrays(ByteArray* byteArrays, size_t count);
/* Writes each byte as "%02X " to standard output, then a newline. */
void print_bytes(const char* data, size_t length);

/* ---- Building ---- */

/* "kLzo" 0, "kZlib" 1, "kUnCompress" 2, "kGzip" 3, "kSnappy" 4 (exact,
 * case-sensitive); anything else -1. */
int StringToCodec(const char* codecStr);
/* A sorted builder writing to |path| with the named codec and data blocks of
 * at least 4096 bytes; null (and an ERROR record) for an empty path or an
 * unknown codec name. */
SingleSSTableBuilder* CreateSSTableBuilder(const char* path, const char* compression_codec);
/* Options of CreateSSTableBuilderWithOptions, or-ed together. */
enum {
  /* Write a checksum section: a CRC-32C of every data block, the file info
   * and the data index, which readers of this library verify on every read.
   * Readers that know no checksums still read the table. */
  SSTABLE_BUILD_CHECKSUMS = 1
};
/* As CreateSSTableBuilder, with the minimum data-block size (1 to 2^30
 * bytes) and option |flags| (SSTABLE_BUILD_*; other bits are refused). */
SingleSSTableBuilder* CreateSSTableBuilderWithOptions(const char* path,
                                                      const char* compression_codec,
                                                      int64_t block_size, unsigned flags);
/* Beside SSTABLE_BUILD_CHECKSUMS, for the *WithSections builders only. */
enum {
  /* A data block that its codec would shrink by less than an eighth is
   * written in the codec's own uncompressed form, which every decoder of
   * the codec reads and this library uses without decompressing. */
  SSTABLE_BUILD_STORED_FORM = 2
};
/* What the sstable tool and the Python package write by default. */
#define SSTABLE_DEFAULT_ENTRY_INDEX_INTERVAL 16
#define SSTABLE_DEFAULT_KEY_FILTER_BITS_PER_KEY 10
/* As CreateSSTableBuilderWithOptions, with the optional sections that
 * readers which know nothing of them skip: an entry index of every
 * |entry_index_interval|-th entry of each block (0: none; a lookup then
 * walks at most that many entries of its block) and a key filter of
 * |key_filter_bits_per_key| bits per key (0: none; 10 rules out about 99%
 * of absent keys without a block read). Flags SSTABLE_BUILD_CHECKSUMS and
 * SSTABLE_BUILD_STORED_FORM. Null, with the reason in SSTableLastError
 * (SSTABLE_INVALID_ARGUMENT), also for an interval below 0 or bits per key
 * outside 0 .. 64. */
SingleSSTableBuilder* CreateSSTableBuilderWithSections(const char* path,
                                                       const char* compression_codec,
                                                       int64_t block_size, unsigned flags,
                                                       int entry_index_interval,
                                                       int key_filter_bits_per_key);
/* Adds the |length| bytes of |key| and |value| (zero bytes allowed); the
 * result is not reported. */
void SetKV(SingleSSTableBuilder* builder, ByteArray key, ByteArray value);
/* Adds a pair; false when the builder refuses it (a pair beyond the
 * format's limits: key + value of 2^31 - 16 bytes or more, or a table past
 * 2^31 - 1 pairs), with the reason in SSTableLastError. */
bool SetKVN(SingleSSTableBuilder* builder, const char* key, size_t key_length,
            const char* value, size_t value_length);
/* Adds a metadata pair of zero-terminated strings; the first value given
 * for a key stays. */
void SetMetaData(SingleSSTableBuilder* builder, const char* key, const char* value);
/* As SetMetaData, for byte strings of explicit length. */
void SetMetaDataN(SingleSSTableBuilder* builder, const char* key, size_t key_length,
                  const char* value, size_t value_length);
/* Writes the table and releases the builder. True when the table now stands
 * at the builder's path, synced to disk, also when no pair was added (an
 * empty table); false (reason in SSTableLastError) when memory ran out for
 * the pairs, or creating, writing, syncing or renaming the file failed, or
 * another build of the same path was under way. Any file
 * that stood at the path before is then left as it was, so after false the
 * caller must not take what stands at the path for the new table. (One
 * case differs: when only the sync of the directory after the rename fails,
 * the new table does stand at the path but may not survive a power loss.) */
bool FinishSSTableBuilder(SingleSSTableBuilder* builder);
/* FinishSSTableBuilder without the answer. */
void BuildSSTable(SingleSSTableBuilder* builder);
/* Releases the builder without writing anything; the pairs added are
 * dropped quietly. */
void DiscardSSTableBuilder(SingleSSTableBuilder* builder);

/* ---- Building from ordered input ---- */

/* For callers whose pairs come in ascending key order (bytes compared as
 * unsigned, a proper prefix first; equal keys allowed, kept in the order
 * added): each data block goes to the file as soon as it fills, so memory
 * stays small whatever the size of the input, and nothing is sorted.
 * CreateStreamingSSTableBuilder -> StreamingSetKVN /
 * StreamingSetMetaDataN in any order -> exactly one of
 * FinishStreamingSSTableBuilder or DiscardStreamingSSTableBuilder, which
 * release the builder. */

/* As CreateSSTableBuilderWithOptions, but the table's temporary file is
 * created, and locked, at once: null, with the reason in SSTableLastError,
 * also when it cannot be (another build of the same path is under way,
 * say). */
StreamingSSTableBuilder* CreateStreamingSSTableBuilder(const char* path,
                                                       const char* compression_codec,
                                                       int64_t block_size, unsigned flags);
/* As CreateStreamingSSTableBuilder, with the sections and flags of
 * CreateSSTableBuilderWithSections. The key filter holds 8 bytes per key
 * until the finish, since the builder does not know the pair count. */
StreamingSSTableBuilder* CreateStreamingSSTableBuilderWithSections(
    const char* path, const char* compression_codec, int64_t block_size, unsigned flags,
    int entry_index_interval, int key_filter_bits_per_key);
/* Adds a pair; false, with the reason in SSTableLastError, when its key
 * sorts before the key last accepted or the pair is beyond the format's
 * limits (the pair is left out and the build goes on), and when a write
 * failed (the build is then dead: every later call fails, and so does
 * FinishStreamingSSTableBuilder). */
bool StreamingSetKVN(StreamingSSTableBuilder* builder, const char* key, size_t key_length,
                     const char* value, size_t value_length);
/* Adds a metadata pair; the first value given for a key stays. */
void StreamingSetMetaDataN(StreamingSSTableBuilder* builder, const char* key,
                           size_t key_length, const char* value, size_t value_length);
/* Writes the rest of the table and releases the builder. True when the
 * table stands at its path, synced to disk, also when no pair was added
 * (an empty table); false, with the reason in SSTableLastError, as for
 * FinishSSTableBuilder. */
bool FinishStreamingSSTableBuilder(StreamingSSTableBuilder* builder);
/* Releases the builder without finishing the table; the pairs added are
 * dropped quietly and its temporary file is removed. */
void DiscardStreamingSSTableBuilder(StreamingSSTableBuilder* builder);

/* ---- Shard sets ----
 *
 * A shard set is one logical table split into N shard files by a sharding
 * policy ("FingerprintSharding", "DocIDSharding", "DocIDRangeSharding",
 * "TavroWordIDSharding"), which maps each key to its shard. A distributed
 * job writes one: the driver makes a set id (SSTableMakeSetId) and routes
 * every pair to its shard (SSTableShardOf); task i builds shard i from the
 * pairs of shard i (CreateShardSSTableBuilder -> ShardSetKVN /
 * ShardSetKVBatch / ShardSetMetaDataN -> FinishShardSSTableBuilder or
 * DiscardShardSSTableBuilder), every task with the same base path, shard
 * count, policy, set id and options. Readers open the shard files as one
 * table (OpenMergedSSTable). The set is byte for byte the one the
 * single-process sharding builder writes for the same pairs, options and set
 * id, when each shard gets its pairs in the same order. */

/* A new set id for a set at |base_path|: the fingerprint of the path, "/"
 * and the current time in milliseconds, as the sharding builder makes its
 * own. Made once per job and given to every shard. 0 for a null path. */
int64_t SSTableMakeSetId(const char* base_path);
/* The shard (0 .. num_shards - 1) in which a set of |num_shards| shards
 * under the policy named |policy| keeps the |key_length| bytes at |key|.
 * -1 when the policy is not registered or |num_shards| is below 1
 * (SSTABLE_INVALID_ARGUMENT), or the policy routes the key to no shard; the
 * reason is in SSTableLastError. */
int SSTableShardOf(const char* policy, int num_shards, const char* key, size_t key_length);
/* SSTableShardOf for |count| keys in one call: key i is bytes
 * [offsets[i], offsets[i+1]) of |keys| (|offsets| holds |count| + 1
 * numbers), and its shard goes to shards[i]. False, with the reason in
 * SSTableLastError, for a bad argument (shards untouched) or when a key has
 * no shard (its entry is -1; the others are filled). */
bool SSTableShardOfBatch(const char* policy, int num_shards, const char* keys,
                         const uint64_t* offsets, size_t count, int32_t* shards);

/* Routes |count| pairs to their shards as SSTableShardOf does and lays
 * them out shard after shard, in the layout ShardSetKVBatch takes, so that a
 * job splits its pairs by shard in one call: key i is bytes
 * [key_offsets[i], key_offsets[i+1]) of |keys| and its value bytes
 * [value_offsets[i], value_offsets[i+1]) of |values| (each offsets array
 * holds |count| + 1 numbers). shard_counts[s] receives the number of pairs
 * of shard s. |data| receives the pairs of shard 0, key, value, key, ...,
 * then those of shard 1 and so on, each shard's pairs in their input order;
 * it must hold the bytes of all keys and values. |offsets| receives, shard
 * after shard, the 2 * shard_counts[s] + 1 offsets ShardSetKVBatch takes
 * for that shard's pairs, counted from the first byte of that shard's
 * pairs (every shard's section starts with 0 and ends with the length of
 * its bytes); it must hold 2 * |count| + |num_shards| numbers, and
 * |shard_counts| |num_shards|. False, with the reason in SSTableLastError,
 * for a bad argument (as SSTableShardOf's, or decreasing offsets) or a key
 * the policy routes to no shard; the outputs are then not to be used. */
bool SSTableGroupByShard(const char* policy, int num_shards, const char* keys,
                         const uint64_t* key_offsets, const char* values,
                         const uint64_t* value_offsets, size_t count, char* data,
                         uint64_t* offsets, uint64_t* shard_counts);
/* SSTableGroupByShard for pairs already in the layout ShardSetKVBatch
 * takes: pair i has its key at bytes [pair_offsets[2i], pair_offsets[2i+1])
 * of |pairs| and its value up to pair_offsets[2i+2] (2 * |count| + 1
 * numbers, none below the one before). The outputs, and the failures, are
 * SSTableGroupByShard's. */
bool SSTableGroupPackedByShard(const char* policy, int num_shards, const char* pairs,
                               const uint64_t* pair_offsets, size_t count, char* data,
                               uint64_t* offsets, uint64_t* shard_counts);

/* A builder of shard |shard_index| of |num_shards| at |base_path|: the file
 * |base_path|-0000i-of-0000N (five digits at least, e.g. /d/t-00003-of-00016),
 * written with the named codec, data blocks of at least |block_size| bytes
 * (1 to 2^30) and the SSTABLE_BUILD_* |flags|. Pairs may come in any order
 * and any total size: |memory_budget| bytes of keys and values (at least 1)
 * are held before a sorted batch is written as an intermediate table (under
 * flag tmp_dir_and_prefix; those a killed process leaves are removed by a
 * later build, see CompositedSingleSSTableBuilder). Null, with the reason in SSTableLastError
 * (SSTABLE_INVALID_ARGUMENT), for an empty path, a count below 1, an index
 * outside 0 .. num_shards - 1, a policy that is not registered, an unknown
 * codec, or a block size, budget or flags out of range. */
ShardSSTableBuilder* CreateShardSSTableBuilder(const char* base_path, int shard_index,
                                               int num_shards, const char* policy,
                                               int64_t set_id, const char* compression_codec,
                                               int64_t block_size, unsigned flags,
                                               int64_t memory_budget);
/* As CreateShardSSTableBuilder, with the sections and flags of
 * CreateSSTableBuilderWithSections (every shard of a set should be given
 * the same). */
ShardSSTableBuilder* CreateShardSSTableBuilderWithSections(
    const char* base_path, int shard_index, int num_shards, const char* policy, int64_t set_id,
    const char* compression_codec, int64_t block_size, unsigned flags, int64_t memory_budget,
    int entry_index_interval, int key_filter_bits_per_key);
/* Adds a pair. False, with the reason in SSTableLastError, when the policy
 * routes the key to another shard (a reader would never look for it here),
 * when the pair is beyond the format's limits, or when writing a batch
 * failed (the builder is then dead: later adds fail, and so does the
 * finish). */
bool ShardSetKVN(ShardSSTableBuilder* builder, const char* key, size_t key_length,
                 const char* value, size_t value_length);
/* Adds |count| pairs in one call: pair i has its key at bytes
 * [offsets[2i], offsets[2i+1]) of |data| and its value at
 * [offsets[2i+1], offsets[2i+2]) (|offsets| holds 2 * |count| + 1 numbers,
 * the layout IteratorNextBatch hands out). Stops at the first pair refused
 * as ShardSetKVN refuses it. Returns the number of pairs added: |count|, or
 * the index of the refused pair (reason in SSTableLastError); -1 for a bad
 * argument. */
int64_t ShardSetKVBatch(ShardSSTableBuilder* builder, const char* data,
                        const uint64_t* offsets, size_t count);
/* Adds a metadata pair to the shard; the last value given for a key stays.
 * The four shard-set entries ("ShardID", "NumShard", "ShardingPolicy",
 * "SSTableSetID") are written after it and replace any of the same key. */
void ShardSetMetaDataN(ShardSSTableBuilder* builder, const char* key, size_t key_length,
                       const char* value, size_t value_length);
/* Writes the shard and releases the builder. True when the shard file now
 * stands at its path; a shard given no pair is written as a table without
 * entries, still a member of its set. False (reason in SSTableLastError)
 * when it could not be written; nothing then stands at the path that was
 * not there before. The file is written at a temporary path and renamed
 * into place only once complete, so a process killed while building leaves
 * no incomplete shard at the path (only its temporary file, which the next
 * build of the shard takes over, and its intermediate tables). */
bool FinishShardSSTableBuilder(ShardSSTableBuilder* builder);
/* Writes the shard whole to its temporary file and frees the memory of its
 * pairs, without putting it in place: FinishShardSSTableBuilder then only
 * syncs the file to the storage device and renames it (a caller may write
 * the next shard meanwhile). No pair or metadata may be added after it.
 * False (reason in SSTableLastError) when the shard could not be written;
 * FinishShardSSTableBuilder then returns false too. At most once. */
bool WriteShardSSTableBuilder(ShardSSTableBuilder* builder);
/* Releases the builder without writing anything. */
void DiscardShardSSTableBuilder(ShardSSTableBuilder* builder);

/* Opens many table files as one table, read with every reading function
 * above and closed with CloseSSTable. Each of the |count| items is a path,
 * or, when it holds '*', '?' or '[', a pattern: comma-separated
 * "directory/file-name-pattern" parts naming the regular files that match
 * (a part without '/', such as "part-*", names files of the current
 * directory).
 * Shard files group into their sets by their metadata, and a lookup reads
 * only the shard its set's policy names; iteration merges all files (equal
 * keys by ascending value); a table without entries is a member like any
 * other. Null, with the reason in SSTableLastError, when a file cannot be
 * opened (SSTABLE_NOT_FOUND for no file, SSTABLE_IO_ERROR,
 * SSTABLE_CORRUPTION, the reason naming the file), a pattern matches
 * nothing (SSTABLE_NOT_FOUND), or (SSTABLE_FAILED) files of one set
 * disagree, or a set lacks some of its shards (its keys would silently be
 * missing; the reason names the set and the shards, "shard set ID has 3 of
 * its 4 shards, missing shard 2"). */
SSTable* OpenMergedSSTable(const char* const* paths_or_patterns, size_t count);

/* Called with each path until it returns false; the bytes are valid only
 * during the call. */
typedef bool (*SSTablePathCallback)(void* context, const char* path, size_t path_length);
/* Calls |callback| (with |context| as its first argument) with the path of
 * every table file a table of OpenMergedSSTable reads, in load order: the
 * files its patterns matched, each once. Returns the number of paths; -1
 * (SSTABLE_INVALID_ARGUMENT) for a null argument or a table that
 * OpenSSTable opened. */
int64_t SSTableMergedPaths(SSTable* merged, SSTablePathCallback callback, void* context);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* FILE_SSTABLE_PUBLIC_SSTABLE_C_H_ */
