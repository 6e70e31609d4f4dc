/*
 * Records the outcome of a batch of lookups in arrays indexed by slot, found values being appended
 * to one shared buffer and located by offset and length. Reset must size the slots before an
 * outcome is set, and failed_ counts the slots that are failed at present.
 */
#include "file/sstable/public/lookup_results.h"

#include <algorithm>

namespace file {

void LookupResults::Reset(size_t count) {
  values_.clear();
  offsets_.assign(count, 0);
  lengths_.assign(count, 0);
  states_.assign(count, kNotFound);
  failed_ = 0;
  status_ = Status::OK();
}

size_t LookupResults::found_count() const {
  return static_cast<size_t>(std::count(states_.begin(), states_.end(), kFound));
}

void LookupResults::Leave(size_t i) {
  if (states_[i] == kFailed) --failed_;
}

void LookupResults::SetFound(size_t i, const base::StringPiece& value) {
  Leave(i);
  states_[i] = kFound;
  offsets_[i] = values_.size();
  lengths_[i] = value.size();
  values_.append(value.data(), value.size());
}

void LookupResults::SetFailed(size_t i, const Status& status) {
  if (states_[i] != kFailed) ++failed_;
  if (failed_ == 1 || status_.ok()) status_ = status;
  states_[i] = kFailed;
  offsets_[i] = 0;
  lengths_[i] = 0;
}

// Both slots then name the same bytes of values_, so nothing is copied.
void LookupResults::CopySlot(size_t to, size_t from) {
  Leave(to);
  states_[to] = states_[from];
  if (states_[to] == kFailed) ++failed_;
  offsets_[to] = offsets_[from];
  lengths_[to] = lengths_[from];
}

}  // namespace file
