/* The flat C interface: programs in any language read and build tables
 * through these functions, with C linkage and unmangled names.
 *
 * Reading: OpenSSTable -> SSTableGetValue / GetMetaData / GetEntryCount /
 * iterations -> CloseSSTable. An iteration: CreateIterator; while
 * IteratorHasNext, IteratorGetKey / IteratorGetValue, then IteratorNext;
 * then IteratorGetStatus, which tells the end of the table from a stop on
 * damage; finally DeleteIterator, before the table is closed.
 *
 * Building: CreateSSTableBuilder -> SetKV / SetMetaData in any order ->
 * BuildSSTable once, which writes the table (minimum block size 4096) and
 * releases the builder. The table stands at its path only if the build
 * succeeded; the caller learns the outcome by opening it.
 *
 * Ownership: every ByteArray the library returns owns a fresh array of
 * exactly |length| bytes, non-null also when |length| is 0 (except the
 * "missing" results documented below, whose |data| is null); release it with
 * FreeByteArray. ByteArray arguments are only read during the call.
 *
 * Failures never stop the caller: a bad argument (a null handle or string,
 * an empty path, an unknown codec name) logs an ERROR record and gives the
 * empty result (null handle, null |data| with |length| 0, 0, false).
 *
 * Threads: the layer takes no locks; one builder or iterator is used by one
 * thread at a time. */
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_

#include <stddef.h>

#ifdef __cplusplus
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"
typedef file::SSTable SSTable;
typedef file::SSTable::Iterator Iterator;
typedef file::SingleSSTableBuilder SingleSSTableBuilder;
extern "C" {
#else
#include <stdbool.h>
typedef struct SSTable SSTable;
typedef struct Iterator Iterator;
typedef struct SingleSSTableBuilder SingleSSTableBuilder;
#endif

/* Bytes crossing the boundary; not zero-terminated. */
typedef struct ByteArray {
  char* data;
  size_t length;
} ByteArray;

/* Opens the table at |path| on disk; null when it cannot be opened. */
SSTable* OpenSSTable(const char* path);
/* Closes the table; null is ignored. */
void CloseSSTable(SSTable* sstable);
/* A copy of the value stored under |key| (up to its first zero byte), or
 * null |data| when the key is not stored. */
ByteArray SSTableGetValue(SSTable* sstable, const char* key);
/* A copy of the metadata value of |key|; an absent key gives an empty copy
 * (non-null |data|, |length| 0). */
ByteArray GetMetaData(SSTable* sstable, const char* key);
/* The number of entries recorded in the table. */
int GetEntryCount(SSTable* sstable);
/* An iterator on the first entry whose key is not less than |key|; an empty
 * key starts at the first entry. */
Iterator* CreateIterator(SSTable* sstable, char* key);
/* Copies of the current key and value. */
ByteArray IteratorGetKey(Iterator* iterator);
ByteArray IteratorGetValue(Iterator* iterator);
/* True while the iterator stands on an entry; it does not look ahead. */
bool IteratorHasNext(Iterator* iterator);
void IteratorNext(Iterator* iterator);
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
/* Writes each byte as "%02X " to standard output, then a newline. */
void print_bytes(const char* data, size_t length);

/* "kLzo" 0, "kZlib" 1, "kUnCompress" 2, "kGzip" 3, "kSnappy" 4 (exact,
 * case-sensitive); anything else -1. */
int StringToCodec(const char* codecStr);
/* A sorted builder writing to |path| with the named codec; null (and an
 * ERROR record) for an empty path or an unknown codec name. */
SingleSSTableBuilder* CreateSSTableBuilder(const char* path, const char* compression_codec);
/* Adds the |length| bytes of |key| and |value| (zero bytes allowed). */
void SetKV(SingleSSTableBuilder* builder, ByteArray key, ByteArray value);
/* Adds a metadata pair; the first value given for a key stays. */
void SetMetaData(SingleSSTableBuilder* builder, const char* key, const char* value);
/* Writes the table and releases the builder. */
void BuildSSTable(SingleSSTableBuilder* builder);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_ */
