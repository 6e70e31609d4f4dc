// Cutting a table into key ranges of about equal stored size, for scans
// that split one table between workers.
//
// Thread safety: no state.
#ifndef FILE_SSTABLE_INTERNAL_SPLIT_POINTS_H_
#define FILE_SSTABLE_INTERNAL_SPLIT_POINTS_H_

#include <string>
#include <vector>

#include "file/sstable/public/sstable.h"

namespace file {
namespace sstable {

// At most |n| - 1 strictly ascending first keys of |blocks| (ordered by
// first key) cutting them into |n| runs of about equal stored bytes: cut k
// is the block boundary nearest k/n of the total. A cut that would repeat a
// key, or fall before the first block, is dropped, so fewer come back when
// blocks share first keys or there are fewer blocks than |n|.
std::vector<std::string> ChooseSplitPoints(const std::vector<SSTable::IndexBlock>& blocks,
                                           int n);

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_INTERNAL_SPLIT_POINTS_H_
