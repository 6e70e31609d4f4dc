// Turns a data block number into the block's checked, decoded bytes: its
// offset and length from the index, one positional read (or a copy from a
// map of the file), the check against its checksum when the table has them,
// and the decompression and decode, all into buffers the caller owns. Every
// read of a data block goes through here: the block cache's fill, the
// iterators' read-ahead, uncached lookups and whole-table passes.
//
// Thread safety: after construction (and Map) a reader only reads what it
// holds, so any number of threads may read blocks at once, each with its
// own Scratch; nothing is locked on the way. Reads of a local file are
// positional reads, spread over a few descriptors of the file (see
// ReadDescriptors) once several threads read it; a handle of another kind,
// whose ReadAt moves a shared position, has its reads (only the read)
// serialised. A failure is kept as the reader's last failure under a mutex
// of its own, which no successful read takes.
#ifndef FILE_SSTABLE_INTERNAL_BLOCK_READER_H_
#define FILE_SSTABLE_INTERNAL_BLOCK_READER_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/mutex.h"
#include "base/string_piece.h"
#include "file/file_base.h"
#include "file/mapped_file.h"
#include "file/sstable/internal/entry_index.h"
#include "file/sstable/internal/read_descriptors.h"
#include "file/sstable/internal/sstable_internal.h"
#include "util/compression/byte_buffer.h"
#include "util/compression/compression.h"
#include "util/compression/stored_form.h"

namespace file {
namespace sstable {

class SnappyBlockSearch;

class BlockReader {
 public:
  // The buffers and codec objects that reads reuse from one call to the
  // next, so that a steady stream of reads allocates nothing. Used by one
  // thread at a time: an iterator keeps its own; calls that keep nothing
  // between them (a lookup) use the one of their thread.
  class Scratch {
   public:
    Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();

    // The calling thread's scratch, made on first use and freed when the
    // thread ends. Whoever uses it keeps no view into it past its call.
    static Scratch* ForThisThread();

    // A codec object for |codec|, made on first use; null for kUnCompress.
    util::Compression* Codec(Compression_Codec::CompressionCodec codec);
    // Frees buffers that grew past a few blocks' worth (a table of huge
    // blocks), so that an idle thread holds little.
    void Trim();

    // Stored bytes as read.
    util::ByteBuffer stored;
    // Decompressed bytes.
    util::ByteBuffer plain;
    // A stored-form block's bytes joined, when they lie in several runs.
    std::string joined;

   private:
    std::unique_ptr<util::Compression> codecs_[Compression_Codec::kUnknown];
  };

  // A reader of the blocks |index| describes in |file| (at |path|, for
  // reports), checked against |checksums| when that is not null. All are
  // the caller's and must outlive the reader; the index and trailer have
  // been checked to describe blocks in file order before the file info.
  BlockReader(const std::string& path, FileBase* file, const FileTrailer& trailer,
              const DataIndex& index, const ChecksumBlock* checksums);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;
  ~BlockReader();

  int block_count() const { return index_.GetBlockSize(); }
  Compression_Codec::CompressionCodec codec() const { return codec_; }
  bool has_checksums() const { return checksums_ != NULL; }
  // Where block |block_id| starts in the file and how many bytes it spans.
  int64_t Offset(int block_id) const { return index_.GetOffset(block_id); }
  int64_t Length(int block_id) const;
  // The uncompressed size the index records for the block (a hint only).
  int64_t RecordedSize(int block_id) const { return index_.GetDataSize(block_id); }

  // Maps the data blocks into memory when the file is local, so that reads
  // copy from the map instead of making a system call each. True when they
  // are mapped (also when they already were); false, reads staying
  // positional, when the file is not local or the system refuses. Call
  // before the reader is shared between threads.
  bool Map();
  bool mapped() const { return mapped_ != NULL; }
  // When mapped, a view of block |block_id|'s stored bytes in the map, to
  // be read only inside MappedFile::Guarded; null data otherwise.
  base::StringPiece MappedBlock(int block_id) const;

  // Block |block_id|'s stored bytes, read into |scratch->stored| and
  // checked against its checksum; |*stored| views them. Fails with
  // kIOError (the read failed, or came up short: the file shrank since it
  // was opened) or kCorruption (checksum mismatch), reported as Failure
  // does. |block_id| outside the index is a fatal error.
  Status ReadStored(int block_id, Scratch* scratch, base::StringPiece* stored);
  // The uncompressed form of block |block_id|'s checked stored bytes
  // |stored|: |stored| itself for an uncompressed table, the bytes where
  // they lie in |stored| for a block in its codec's stored form (joined in
  // |scratch->joined| when they lie in several runs), else decompressed
  // into |scratch->plain|. Fails (kCorruption) as Failure reports.
  Status Uncompress(int block_id, const base::StringPiece& stored, Scratch* scratch,
                    base::StringPiece* plain);
  // ReadStored and Uncompress.
  Status ReadPlain(int block_id, Scratch* scratch, base::StringPiece* plain);
  // Uncompress for a search that may stop before the block's end: a Snappy
  // block not in stored form is not decompressed, but |*search| started on
  // it (|*decoding| true) into |scratch->plain|, to decode only as far as
  // the search reads; any other as Uncompress gives it in |*plain|
  // (|*decoding| false). |stored| must stay unchanged while |*search| is
  // used. Fails (kCorruption) as Failure reports when Uncompress fails or
  // the Snappy framing is damaged.
  Status StartSearch(int block_id, const base::StringPiece& stored, Scratch* scratch,
                     SnappyBlockSearch* search, bool* decoding, base::StringPiece* plain);

  // Decodes block |block_id|'s stored bytes |stored| into |block|, first
  // checking them against the block's checksum unless |checked| (bytes from
  // ReadStored are). Compressed bytes are decompressed with |scratch|'s
  // codec into the block's own buffer; uncompressed ones, and a stored-form
  // block's bytes, are copied there, unless |borrow| and they lie in
  // |stored| in one run, when the block views them (the caller keeps
  // |stored| unchanged while the block is read). |check_order| as for
  // DataBlock::Decode. Fails (kCorruption) as Failure reports.
  Status Decode(int block_id, const base::StringPiece& stored, bool checked, bool borrow,
                bool check_order, Scratch* scratch, DataBlock* block);
  // ReadStored and Decode into a block that owns its bytes.
  Status ReadBlock(int block_id, bool check_order, Scratch* scratch, DataBlock* block);

  // The stored bytes of the consecutive blocks |first| to |end| - 1, read
  // with one positional read into |*bytes|; |*got| says how many arrived
  // (fewer when the file shrank). Neither checks nor reports anything:
  // whoever serves a block from them checks it (Decode), and a block they
  // do not hold whole is read alone, which reports its failure. A run
  // outside the index is a fatal error.
  Status ReadRun(int first, int end, util::ByteBuffer* bytes, int64_t* got);

  // Where byte 0 of block |block_id|'s uncompressed form lies in the file
  // when ReadSlice can read its slices in place, else -1: in an
  // uncompressed table, and in a compressed one when the block's stored
  // length is that of its codec's stored form of |index|'s length in one
  // run. A slice read must be checked no less than a block read is, so a
  // table with checksums needs slice checksums, and a guessed stored form
  // needs them to confirm the guess.
  int64_t SliceBase(int block_id, const EntryIndex& index) const;
  // Reads slice |slice| of block |block_id| from |base| (SliceBase's) on,
  // with one positional read (or a copy from the map) into
  // |scratch->stored|, and checks it against |index|; |*bytes| views it.
  // |*matches| is false when the check fails, which is reported (kCorruption,
  // as Failure) only for an uncompressed table, where the bytes must be
  // the slice; for a guessed stored form the caller reads the whole block
  // instead, which reports any damage. A failed read as for ReadStored.
  Status ReadSlice(int block_id, const EntryIndex& index, int slice, int64_t base,
                   Scratch* scratch, base::StringPiece* bytes, bool* matches);

  // Calls |observer| with the file offset and length of every data read
  // of any reader from now on (blocks, runs, slices, and mapped blocks
  // viewed), so that tests can count what a read path touches; null
  // stops. Not for use while reads run.
  static void SetReadObserverForTesting(void (*observer)(int64_t offset, int64_t length));

  // Checks stored bytes of block |block_id| against its checksum (or a
  // checksum |actual| already taken of them); OK without checksums.
  Status Check(int block_id, const char* bytes, size_t size);
  Status CheckChecksum(int block_id, uint32_t actual);

  // Asks the system to start reading the stored bytes of blocks |first| to
  // |end| - 1 into its page cache, for a caller about to read them, so that
  // many reads are in flight at once. Only a hint: nothing happens for a
  // file that is not local, and a failure changes nothing.
  void WillNeed(int first, int end) const;
  // Whether the first byte of block |block_id| is in the system's page
  // cache, asked with a read that fails rather than wait for the device;
  // true when that cannot be told (the file is not local, or the system
  // cannot read without waiting), so that callers then hint nothing.
  bool InPageCache(int block_id) const;

  // The failure of block |block_id| for |reason|: a status of |code| naming
  // the block, its offset and the path, logged at ERROR and kept as the
  // last failure.
  Status Failure(int block_id, Status::Code code, const std::string& reason);
  // The failure of a mapped block that could not be read because the file
  // was cut short after it was opened.
  Status MappedReadFailure(int block_id);
  // OK until a read fails; then the latest failure. A later successful
  // read does not clear it, so a failure one reader met stays visible.
  Status last_failure() const;

 private:
  // ReadAt of the file, serialised for handles that are not positional.
  Status ReadAt(int64_t offset, int64_t length, char* to, int64_t* got);

  const std::string path_;
  FileBase* const file_;
  const DataIndex& index_;
  const ChecksumBlock* const checksums_;
  const Compression_Codec::CompressionCodec codec_;
  // Whether the codec has a stored form, and which.
  const bool has_stored_form_;
  const util::StoredFormCodec stored_form_;
  // The offset past the last block (the file info's).
  const int64_t blocks_end_;
  // True when ReadAt of the file is a positional read any thread may make.
  const bool positional_;
  // A local file's reads spread over a few descriptors; null otherwise.
  std::unique_ptr<ReadDescriptors> descriptors_;
  base::Mutex read_mu_;
  std::unique_ptr<MappedFile> mapped_;
  mutable base::Mutex failure_mu_;
  Status last_failure_;
};

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_BLOCK_READER_H_
