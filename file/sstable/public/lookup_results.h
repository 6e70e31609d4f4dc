// What a batched lookup (SSTable::LookupBatch) found: one slot per key of
// the batch, in the caller's order, each not found, found with its value, or
// failed (the block that would hold the key could not be read).
//
// The values live in one buffer the results own, so a batch of thousands of
// keys makes a few allocations, not one per key; a results object reused for
// the next batch keeps its capacity. value(i) views that buffer and stays
// valid until the results are reset, filled further or destroyed.
//
// Thread safety: none; one thread fills or reads one results object at a
// time.
#ifndef FILE_SSTABLE_PUBLIC_LOOKUP_RESULTS_H_
#define FILE_SSTABLE_PUBLIC_LOOKUP_RESULTS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/string_piece.h"
#include "file/file_base.h"

namespace file {

class LookupResults {
 public:
  enum State : uint8_t {
    kNotFound = 0,
    kFound = 1,
    // The key may be stored, but a block it would lie in could not be read
    // or is damaged; a single Lookup of it returns false.
    kFailed = 2,
  };

  LookupResults() : failed_(0) {}

  // |count| slots, all kNotFound; held values are dropped, capacity kept.
  void Reset(size_t count);

  size_t size() const { return states_.size(); }
  State state(size_t i) const { return static_cast<State>(states_[i]); }
  bool found(size_t i) const { return states_[i] == kFound; }
  bool failed(size_t i) const { return states_[i] == kFailed; }
  // The value of slot |i| when found; empty otherwise.
  base::StringPiece value(size_t i) const {
    return base::StringPiece(values_.data() + offsets_[i], lengths_[i]);
  }
  // The number of slots found.
  size_t found_count() const;
  // The number of slots failed.
  size_t failed_count() const { return failed_; }
  // OK when no slot is kFailed; otherwise the reason of the first failure
  // recorded (naming the block, its offset and the path).
  Status status() const { return failed_ == 0 ? Status::OK() : status_; }

  // For tables filling the slots. |value| must not view these results'
  // own buffer.
  void SetFound(size_t i, const base::StringPiece& value);
  void SetFailed(size_t i, const Status& status);
  // Gives slot |to| what slot |from| holds (a key repeated in the batch),
  // sharing the value's bytes.
  void CopySlot(size_t to, size_t from);

 private:
  void Leave(size_t i);

  std::string values_;
  std::vector<uint64_t> offsets_;
  std::vector<uint64_t> lengths_;
  std::vector<uint8_t> states_;
  size_t failed_;
  Status status_;
};

}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_LOOKUP_RESULTS_H_
