/*
 * Presents many tables as one. Loading reads the shard metadata of a table, gives Impl ownership
 * of it and files a bare pointer in the SSTableSet of its set id. Point lookups go through the
 * sets: one with a sharding policy asks the one table its key maps to, one without asks its tables
 * in turn. Iteration, counts and metadata bypass the sets and walk the tables in load order; the
 * iterators merge one child per table through an ordered queue. Loading changes the shared Impl,
 * so it has to come before reading.
 */
#include "file/sstable/internal/merged_sstable.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/logging.h"
#include "base/string_util.h"
#include "file/file_enumerator.h"
#include "file/sstable/public/types.h"
#include "util/sharding/sharding.h"

DEFINE_bool(tolerate_sstable_open_failure, false, "whether to tolerate sstable open failure");
DEFINE_bool(ignore_sstable_setid, false, "If true, ignore sstable's setid");

namespace file {

// Sets refer to the tables, so they go first.
class MergedSSTable::Impl {
 public:
  void Clear() {
    sets_.clear();
    tables_.clear();
    results_.clear();
  }

  // Records the outcome for |path|; returns whether it counts as loaded.
  bool Record(const std::string& path, LoadResult::State state, const Status& status) {
    results_.push_back(LoadResult{path, state, status});
    // False makes Open stop at this path. A duplicate counts as loaded although its table is
    // dropped, since its shard is served by the earlier one.
    return state == LoadResult::kLoaded || state == LoadResult::kDuplicate ||
           state == LoadResult::kUnrouted;
  }

  // Keyed by set id, the empty id gathering the plain tables. The map's order is also the order in
  // which lookups try the sets, so plain tables are asked first. The sets hold bare pointers into
  // tables_.
  std::map<std::string, std::unique_ptr<SSTableSet> > sets_;
  // Owns the tables, in load order.
  std::vector<std::unique_ptr<SSTable> > tables_;
  std::vector<LoadResult> results_;
};

namespace {

// "2", "2-4", "0, 3, 5-7": the indexes 0 .. num_shard - 1 that |set| does
// not hold, runs shortened, so that a set of thousands of shards still
// makes one readable line. Walks the shards present, not the count, which
// a damaged file may make huge.
std::string MissingShards(const SSTableSet& set, int64_t* count) {
  // With num_shard 8 and shards 1 and 4 present, the loop sees 1, 4, 8 and yields "0, 2-3, 5-7"
  // with a count of 6. It relies on ascending indexes, which shard_indexes gives by walking a map.
  std::string out;
  *count = 0;
  // 64 bits wide, so that one past the largest int does not overflow.
  int64_t next = 0;  // the first index not yet accounted for
  std::vector<int> present = set.shard_indexes();
  // The shard count serves as an end mark: it closes the last run, so that shards lacking after
  // the highest one present are reported too.
  present.push_back(set.num_shard());
  for (const int index : present) {
    if (index > next) {
      if (!out.empty()) out += ", ";
      out += std::to_string(next);
      if (index - 1 > next) out += "-" + std::to_string(index - 1);
      *count += index - next;
    }
    next = static_cast<int64_t>(index) + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// SSTableSet

SSTableSet::SSTableSet(const std::string& set_id, const std::string& sharding_policy,
                       int num_shard)
    : set_id_(set_id), sharding_policy_(sharding_policy), num_shard_(num_shard) {
  // Without a policy sharding_man_ stays null, which is what the lookup methods test to choose
  // between routing a key and asking the tables in turn.
  if (sharding_policy_.empty()) return;
  sharding_man_.reset(util::ShardingPolicyRegisterer::GetInstanceByName(sharding_policy_));
  if (sharding_man_.get() == NULL) {
    // Lookups fall back to asking every table, which stays correct.
    LOG(ERROR) << "Can get inst of sharding_polity named:" << sharding_policy_;
    return;
  }
  // A zero or negative count is handed on as well, but Shard is not called then: Lookup,
  // LookupSorted and MayContain return first when num_shard_ <= 0.
  sharding_man_->SetShardingNumber(static_cast<uint64_t>(static_cast<int64_t>(num_shard_)));
}

SSTableSet::~SSTableSet() {}

std::vector<int> SSTableSet::shard_indexes() const {
  std::vector<int> indexes;
  indexes.reserve(tables_.size());
  for (const auto& entry : tables_) indexes.push_back(entry.first);
  return indexes;
}

// Files |table| under its shard index without taking ownership; the caller keeps it alive. In a
// named set, policy and shard count must equal those the set was made with, and the index must be
// free and within 0 .. num_shard_ - 1. Otherwise the set is unchanged and the reason goes to
// |*refusal|, which may be null. A set id other than this set's is fatal.
bool SSTableSet::AddSSTable(SSTable* table, const std::string& set_id,
                            const std::string& sharding_policy, int num_shard, int index,
                            std::string* refusal) {
  CHECK(set_id == set_id_) << "wrong set id: " << set_id;
  // Plain tables have no shard index, so they are numbered as they arrive: the third one gets 2.
  // Policy, count and index are ignored for them, and none is refused.
  if (set_id.empty()) {
    const int32_t next = static_cast<int32_t>(tables_.size());
    tables_[next] = table;
    return true;
  }
  std::string why;
  if (sharding_policy != sharding_policy_) {
    LOG(WARNING) << "sharding policy mismatch!";
    why = "its sharding policy \"" + sharding_policy + "\" differs from \"" +
          sharding_policy_ + "\" of the other shards of set " + set_id_;
  } else if (num_shard != num_shard_) {
    LOG(WARNING) << "sharding number mismatch!";
    why = "its shard count " + std::to_string(num_shard) + " differs from " +
          std::to_string(num_shard_) + " of the other shards of set " + set_id_;
  } else if (tables_.count(index) != 0) {
    LOG(WARNING) << "index " << index << " is already in!";
    why = "shard " + std::to_string(index) + " of set " + set_id_ + " is loaded already";
  } else if (index >= 0 && index < num_shard_) {
    tables_[index] = table;
    return true;
  } else {
    LOG(WARNING) << "index out of range: " << index << "[0, " << num_shard_ << "]";
    why = "its shard index " + std::to_string(index) + " lies outside 0 .. " +
          std::to_string(num_shard_ - 1) + " of set " + set_id_;
  }
  if (refusal != NULL) *refusal = why;
  return false;
}

// Only the index decides. A table whose policy or count differs is merely logged here, so if its
// index is taken it is reported as a duplicate, and only if the index is free does AddSSTable
// refuse it.
bool SSTableSet::AlreadyIn(const std::string& set_id, const std::string& sharding_policy,
                           int num_shard, int index) const {
  CHECK(set_id == set_id_) << "wrong set id: " << set_id;
  // Plain tables are not duplicates of one another, even when the same path is loaded twice.
  if (set_id.empty()) return false;
  if (sharding_policy != sharding_policy_) LOG(WARNING) << "sharding policy mismatch!";
  if (num_shard != num_shard_) LOG(WARNING) << "sharding number mismatch!";
  if (tables_.count(index) != 0) {
    LOG(WARNING) << "index " << index << " is already in!";
    return true;
  }
  return false;
}

// With a policy, only the table of the key's shard is asked; if that shard is not loaded the
// answer is false, just as for an absent key. Without one, all tables are asked, as any of them
// may hold the key.
bool SSTableSet::Lookup(const std::string& key, std::string* value) const {
  if (sharding_man_.get() != NULL) {
    // A policy has no answer for zero shards; such a set holds no table.
    if (num_shard_ <= 0) return false;
    const int32_t shard = static_cast<int32_t>(sharding_man_->Shard(key));
    std::map<int32_t, SSTable*>::const_iterator it = tables_.find(shard);
    if (it == tables_.end()) return false;
    return it->second->Lookup(key, value);
  }

  // Plain tables take this path on every lookup, which is their normal use:
  // a verbose record, not a warning.
  VLOG(2) << "invalid sharding policy: " << sharding_policy_
          << ", the performance may suffer! (table #: " << tables_.size() << ")";
  value->clear();
  bool found = false;
  std::string candidate;
  for (std::map<int32_t, SSTable*>::const_iterator it = tables_.begin(); it != tables_.end();
       ++it) {
    if (!it->second->Lookup(key, &candidate)) continue;
    found = true;
    // The smallest non-empty value wins; an empty one only when alone.
    if (value->empty() || (!candidate.empty() && candidate < *value)) value->swap(candidate);
  }
  return found;
}

// |order| lists slots of |keys| in key order, and answers go to the same slots of |results|. A
// slot whose shard is not loaded is left as the caller had it.
void SSTableSet::LookupSorted(const base::StringPiece* keys, const uint32_t* order, size_t count,
                              LookupResults* results) const {
  if (count == 0 || tables_.empty()) return;
  if (sharding_man_.get() != NULL) {
    if (num_shard_ <= 0) return;
    // Sub-batches keep the batch's order.
    std::map<int32_t, std::vector<uint32_t> > by_shard;
    int32_t shard = 0;
    for (size_t pos = 0; pos < count; ++pos) {
      const base::StringPiece key = keys[order[pos]];
      // Equal keys are neighbours in a sorted batch, so comparing with the previous one is enough
      // to ask the policy once per distinct key. The first position has no predecessor and must
      // compute its shard.
      if (pos == 0 || key != keys[order[pos - 1]]) {
        shard = static_cast<int32_t>(sharding_man_->Shard(key.as_string()));
      }
      by_shard[shard].push_back(order[pos]);
    }
    // If |order| is 3, 0, 2 and the keys fall on shards 1, 0, 1, shard 0 gets slot 0 and shard 1
    // gets slots 3, 2. Each table thus sees its keys in sorted order, in one call.
    for (const auto& sub : by_shard) {
      std::map<int32_t, SSTable*>::const_iterator it = tables_.find(sub.first);
      if (it == tables_.end()) continue;
      it->second->LookupSorted(keys, sub.second.data(), sub.second.size(), results);
    }
    return;
  }

  VLOG(2) << "invalid sharding policy: " << sharding_policy_
          << ", the performance may suffer! (table #: " << tables_.size()
          << ", batch of " << count << " keys)";
  // With a single table there is nothing to combine, so it writes straight into |results| and the
  // value copies through |member| are saved.
  if (tables_.size() == 1) {
    tables_.begin()->second->LookupSorted(keys, order, count, results);
    return;
  }
  // Each table answers the whole batch; the answers combine as Lookup
  // combines them: the smallest non-empty value wins, a table that failed
  // matters only when no other found the key.
  LookupResults member;
  for (const auto& entry : tables_) {
    // Sized as the whole of |results|, not as |count|: slots index the full batch, and a sub-batch
    // may hold a high slot, such as slot 9 in a batch of one.
    member.Reset(results->size());
    entry.second->LookupSorted(keys, order, count, &member);
    for (size_t pos = 0; pos < count; ++pos) {
      const uint32_t slot = order[pos];
      if (member.found(slot)) {
        const base::StringPiece candidate = member.value(slot);
        if (!results->found(slot) || results->value(slot).empty() ||
            (!candidate.empty() && candidate.compare(results->value(slot)) < 0)) {
          // SetFound copies the bytes into |results|, so |member| can be reset for the next table.
          // It also takes back a failure an earlier table left on this slot.
          results->SetFound(slot, candidate);
        }
      } else if (member.failed(slot) && !results->found(slot)) {
        results->SetFailed(slot, member.status());
      }
    }
  }
}

// Routes as Lookup does, so that the answer speaks for the same tables Lookup would ask.
bool SSTableSet::MayContain(const base::StringPiece& key) const {
  if (sharding_man_.get() != NULL) {
    if (num_shard_ <= 0) return false;
    const int32_t shard = static_cast<int32_t>(sharding_man_->Shard(key.as_string()));
    std::map<int32_t, SSTable*>::const_iterator it = tables_.find(shard);
    return it != tables_.end() && it->second->MayContain(key);
  }
  for (std::map<int32_t, SSTable*>::const_iterator it = tables_.begin(); it != tables_.end();
       ++it) {
    if (it->second->MayContain(key)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// MergedSSTable

MergedSSTable::MergedSSTable() : impl_(new Impl) {}

MergedSSTable::~MergedSSTable() {}

// Drops what was loaded before, then loads in the order of |paths| and stops at the first that
// does not count as loaded. Tables loaded up to there stay, and load_results() ends with the path
// that stopped it. An empty list gives false.
bool MergedSSTable::Open(const std::vector<std::string>& paths, Type type,
                         bool ignore_bad_files) {
  impl_->Clear();
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!LoadSSTable(paths[i], type, ignore_bad_files)) return false;
  }
  VLOG(2) << "loaded " << impl_->tables_.size() << " sstables.";
  return !impl_->tables_.empty();
}

// The order in which MatchFile lists the paths becomes the load order, which decides which of two
// copies of a shard is kept and whose metadata answers first.
bool MergedSSTable::OpenByPatterns(const std::string& patterns, Type type,
                                   bool ignore_bad_files) {
  std::vector<std::string> paths;
  MatchFile(patterns, &paths);
  return Open(paths, type, ignore_bad_files);
}

// A table that does not open gives false whatever |ignore_bad_files| says; that flag concerns only
// shard numbers that do not parse.
bool MergedSSTable::LoadSSTable(const std::string& path, Type type, bool ignore_bad_files) {
  Status status;
  std::unique_ptr<SSTable> table(SSTable::Open(path, type, &status));
  if (table.get() == NULL) {
    LOG(ERROR) << "Failed to open sstable:" << path;
    return impl_->Record(path, LoadResult::kNotOpened, status);
  }
  return LoadOpenedSSTable(std::move(table), ignore_bad_files);
}

// The steps depend on their order: the numbers are parsed before a set is made from them,
// duplicates are turned away before tables_ takes ownership, and ownership is settled before the
// set stores its bare pointer.
bool MergedSSTable::LoadOpenedSSTable(std::unique_ptr<SSTable> table, bool ignore_bad_files) {
  const std::string path = table->GetPath();
  const std::string set_id = table->GetMetaData(sstable::kSSTableSetID);
  // A table without entries (an empty partition, or a shard that received
  // no key) is a member like any other.
  const std::string policy = table->GetMetaData(sstable::kShardPolicy);
  const std::string num = table->GetMetaData(sstable::kShardTotalNum);
  const std::string shard = table->GetMetaData(sstable::kShardID);
  // Plain tables are normal members; saying so is no warning.
  VLOG(2) << "set_id: " << set_id << ", policy: " << policy << ", num_shard: " << num
          << ", shard_id: " << shard;

  // Unparsable text still leaves whatever StringToInt converted.
  std::string bad_file;
  int num_shard = 0;
  // A plain table normally has no shard metadata, so a failed conversion matters only when there
  // is a set id. The same holds for the shard index below.
  if (!base::StringToInt(num, &num_shard) && !set_id.empty()) {
    LOG(WARNING) << "bad num shard: " << num << ", path: " << path;
    bad_file = "its shard count \"" + num + "\" is not a number";
    if (!ignore_bad_files) {
      return impl_->Record(path, LoadResult::kRefused, Status::Corruption(path + ": " + bad_file));
    }
  }
  // No shard has index -1, so an index left unset matches no loaded shard.
  int shard_index = -1;
  if (!base::StringToInt(shard, &shard_index) && !set_id.empty()) {
    LOG(WARNING) << "bad shard id: " << shard;
    if (bad_file.empty()) bad_file = "its shard index \"" + shard + "\" is not a number";
    if (!ignore_bad_files) {
      return impl_->Record(path, LoadResult::kRefused, Status::Corruption(path + ": " + bad_file));
    }
  }

  // A reference to the map's slot, so the reset below fills the map itself. The first table of a
  // set fixes the policy and shard count that later ones must match.
  std::unique_ptr<SSTableSet>& set = impl_->sets_[set_id];
  if (set.get() == NULL) {
    // A set made without a policy asks its tables in turn. With the flag, the plain set takes
    // policy and count from its first table instead; its tables are still numbered by arrival, so
    // routing fits only if they are loaded in shard order.
    if (!set_id.empty() || FLAGS_ignore_sstable_setid) {
      set.reset(new SSTableSet(set_id, policy, num_shard));
    } else {
      set.reset(new SSTableSet("", "", 0));
    }
  }
  // The first table loaded for a shard wins.
  if (set->AlreadyIn(set_id, policy, num_shard, shard_index)) {
    // |table| still owns the duplicate here, so it is destroyed on return.
    return impl_->Record(path, LoadResult::kDuplicate, Status::OK());
  }

  SSTable* loaded = table.get();
  impl_->tables_.push_back(std::move(table));
  // A bad file takes part in iteration, counts and metadata, but no set
  // routes lookups to it.
  if (!bad_file.empty()) {
    return impl_->Record(path, LoadResult::kUnrouted,
                         Status::Corruption(path + ": " + bad_file + "; lookups skip it"));
  }
  std::string refusal;
  if (!set->AddSSTable(loaded, set_id, policy, num_shard, shard_index, &refusal)) {
    return impl_->Record(path, LoadResult::kRefused, Status::Corruption(path + ": " + refusal));
  }
  return impl_->Record(path, LoadResult::kLoaded, Status::OK());
}

const std::vector<MergedSSTable::LoadResult>& MergedSSTable::load_results() const {
  return impl_->results_;
}

void MergedSSTable::GetPaths(std::vector<std::string>* paths) const {
  paths->clear();
  for (size_t i = 0; i < impl_->tables_.size(); ++i) {
    paths->push_back(impl_->tables_[i]->GetPath());
  }
}

// Reports named sets that hold fewer tables than their shard count. A set "s" of 4 shards holding
// 0 and 3 gives "shard set s has 2 of its 4 shards, missing shards 1-2". Tables recorded as
// unrouted are in no set, so their shards are listed as missing.
std::vector<std::string> MergedSSTable::IncompleteSets() const {
  std::vector<std::string> incomplete;
  for (const auto& entry : impl_->sets_) {
    const SSTableSet& set = *entry.second;
    // Tables without a set id form no set of known size.
    if (set.set_id().empty() || set.size() >= set.num_shard()) continue;
    int64_t missing = 0;
    const std::string shards = MissingShards(set, &missing);
    incomplete.push_back("shard set " + set.set_id() + " has " + std::to_string(set.size()) +
                         " of its " + std::to_string(set.num_shard()) + " shards, missing " +
                         (missing == 1 ? "shard " : "shards ") + shards);
  }
  return incomplete;
}

// The first non-empty value in load order wins, so for a key whose value differs by table, such as
// the shard index, this is the first table's. An empty result means that no table has a non-empty
// value.
std::string MergedSSTable::GetMetaData(const std::string& key) const {
  for (size_t i = 0; i < impl_->tables_.size(); ++i) {
    std::string value = impl_->tables_[i]->GetMetaData(key);
    if (!value.empty()) return value;
  }
  return std::string();
}

void MergedSSTable::IterMetaData(MetaDataCallback* callback) const {
  for (size_t i = 0; i < impl_->tables_.size(); ++i) {
    impl_->tables_[i]->IterMetaData(callback);
  }
}

// Summed in 64 bits and capped: two tables of 1,500,000,000 entries report 2,147,483,647 instead
// of overflowing. A key held by two tables counts twice.
int MergedSSTable::EntryCount() const {
  int64_t total = 0;
  for (size_t i = 0; i < impl_->tables_.size(); ++i) {
    total += impl_->tables_[i]->EntryCount();
  }
  return total > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                 : static_cast<int>(total);
}

// The caller owns the iterator. It keeps a bare pointer to the Impl and reads its tables, so it
// must not be used once this object is reopened or destroyed.
SSTable::Iterator* MergedSSTable::Seek(const std::string& key) const {
  return new MergedIterator(impl_.get(), key);
}

SSTable::Iterator* MergedSSTable::NewReverseIterator() const {
  return new MergedReverseIterator(impl_.get());
}

// The first set that has the key answers, in order of set id. Values are compared only within a
// set, not between sets.
bool MergedSSTable::Lookup(const std::string& key, std::string* value) const {
  VLOG(2) << "Lookup " << key << ", set num: " << impl_->sets_.size();
  for (std::map<std::string, std::unique_ptr<SSTableSet> >::const_iterator it =
           impl_->sets_.begin();
       it != impl_->sets_.end(); ++it) {
    if (it->second->Lookup(key, value)) return true;
  }
  return false;
}

void MergedSSTable::LookupSorted(const base::StringPiece* keys, const uint32_t* order,
                                 size_t count, LookupResults* results) const {
  // The first set that has a key answers: later sets see only the keys
  // still missing, in the batch's order.
  std::vector<uint32_t> pending(order, order + count);
  for (const auto& entry : impl_->sets_) {
    if (pending.empty()) break;
    entry.second->LookupSorted(keys, pending.data(), pending.size(), results);
    size_t kept = 0;
    for (const uint32_t slot : pending) {
      // Compacts in place: |kept| cannot pass the read position, so no unread slot is overwritten.
      // Slots 4, 1, 3 with 1 found become 4, 3. Failed slots stay pending, which lets a later set
      // still find their keys.
      if (!results->found(slot)) pending[kept++] = slot;
    }
    pending.resize(kept);
  }
}

void MergedSSTable::GetIndexBlocks(std::vector<IndexBlock>* blocks) const {
  blocks->clear();
  std::vector<IndexBlock> own;
  for (const auto& table : impl_->tables_) {
    table->GetIndexBlocks(&own);
    blocks->insert(blocks->end(), own.begin(), own.end());
  }
  // Stable, so blocks with equal first keys stay in load order.
  std::stable_sort(blocks->begin(), blocks->end(), [](const IndexBlock& a, const IndexBlock& b) {
    return a.first_key < b.first_key;
  });
}

bool MergedSSTable::MayContain(const base::StringPiece& key) const {
  for (std::map<std::string, std::unique_ptr<SSTableSet> >::const_iterator it =
           impl_->sets_.begin();
       it != impl_->sets_.end(); ++it) {
    if (it->second->MayContain(key)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Merged iterators

namespace {

// Copies the first child's entry into |key| and |value|, advances that
// child and puts it back behind its equals, or deletes it when it is done.
// The entry is copied since the child's views end with its step; the node
// is moved out and back, and the strings keep their capacity, so a step
// allocates nothing. Returns the status of a child that stopped early (it
// is deleted too), else OK.
template <typename Queue>
Status TakeFirst(Queue* queue, std::string* key, std::string* value) {
  // The child has to leave the queue before it steps: Next changes the key it is ranked by, and an
  // ordered container breaks if an element's rank changes while it is inside.
  typename Queue::node_type node = queue->extract(queue->begin());
  SSTable::Iterator* child = node.value();
  const base::StringPiece child_key = child->key_view();
  const base::StringPiece child_value = child->value_view();
  key->assign(child_key.data(), child_key.size());
  value->assign(child_value.data(), child_value.size());
  child->Next();
  if (!child->done()) {
    queue->insert(std::move(node));
    return Status::OK();
  }
  // Read before the delete, as the status belongs to the child. An exhausted child and a failed
  // one are both done; only this tells them apart.
  const Status status = child->status();
  delete child;
  return status;
}

template <typename Queue>
void DeleteChildren(Queue* queue) {
  for (typename Queue::iterator it = queue->begin(); it != queue->end(); ++it) delete *it;
  // Clearing does not compare elements, so the pointers just deleted are not followed. An insert
  // between the loop and this line would follow them.
  queue->clear();
}

}  // namespace

MergedIterator::MergedIterator(const MergedSSTable::Impl* sstable, const std::string& key)
    : sstable_(sstable) {
  SeekKey(key);
}

MergedIterator::~MergedIterator() { ClearQueue(); }

void MergedIterator::ClearQueue() { DeleteChildren(&iter_queue_); }

// One failed child ends the whole merge, since going on without it would silently skip that
// table's entries.
void MergedIterator::Stop(const Status& status) {
  ClearQueue();
  done_ = true;
  status_ = status;
}

// Rebuilds the queue from scratch and clears an earlier failure, so a stopped iterator can be used
// again. On return it already stands on the first entry, if there is one.
void MergedIterator::SeekKey(const std::string& key) {
  ClearQueue();
  status_ = Status::OK();
  done_ = true;
  for (size_t i = 0; i < sstable_->tables_.size(); ++i) {
    SSTable::Iterator* child = sstable_->tables_[i]->Seek(key);
    if (child->done()) {
      const Status status = child->status();
      delete child;
      // Entries that table holds would be missing from the merge.
      if (!status.ok()) {
        Stop(status);
        return;
      }
      continue;
    }
    iter_queue_.insert(child);
    done_ = false;
  }
  if (!done_) LoadItem();
}

// The children run one entry ahead of the copy in key_ and value_, so an empty queue means the
// current entry was the last. With tables {a, c} and {b}, seeking copies a and moves the first
// child to c; two calls yield b and c, and the third finds the queue empty.
void MergedIterator::Next() {
  done_ = iter_queue_.empty();
  if (!done_) LoadItem();
}

void MergedIterator::LoadItem() {
  const Status status = TakeFirst(&iter_queue_, &key_, &value_);
  // Stop sets done_, so the entry copied just before the child failed is not offered either.
  if (!status.ok()) Stop(status);
}

// Runs the same one-ahead merge over the tables' reverse iterators. There is no start key, so it
// begins at the far end of each table.
MergedReverseIterator::MergedReverseIterator(const MergedSSTable::Impl* sstable)
    : sstable_(sstable) {
  done_ = true;
  for (size_t i = 0; i < sstable_->tables_.size(); ++i) {
    SSTable::Iterator* child = sstable_->tables_[i]->NewReverseIterator();
    if (child->done()) {
      const Status status = child->status();
      delete child;
      if (!status.ok()) {
        Stop(status);
        return;
      }
      continue;
    }
    iter_queue_.insert(child);
    done_ = false;
  }
  if (!done_) LoadItem();
}

MergedReverseIterator::~MergedReverseIterator() { DeleteChildren(&iter_queue_); }

void MergedReverseIterator::Stop(const Status& status) {
  DeleteChildren(&iter_queue_);
  done_ = true;
  status_ = status;
}

void MergedReverseIterator::Next() {
  done_ = iter_queue_.empty();
  if (!done_) LoadItem();
}

// Calling this ends the process: a reverse merge is positioned only by its constructor.
void MergedReverseIterator::SeekKey(const std::string& /*key*/) {
  LOG(FATAL) << "Not supported!";
}

void MergedReverseIterator::LoadItem() {
  const Status status = TakeFirst(&iter_queue_, &key_, &value_);
  if (!status.ok()) Stop(status);
}

}  // namespace file
