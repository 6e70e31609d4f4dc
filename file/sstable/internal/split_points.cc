#include "file/sstable/internal/split_points.h"

#include <stdint.h>

#include <algorithm>

#include "file/sstable/internal/sstable.h"

namespace file {
namespace sstable {

std::vector<std::string> ChooseSplitPoints(const std::vector<SSTable::IndexBlock>& blocks,
                                           int n) {
  std::vector<std::string> cuts;
  const size_t m = blocks.size();
  if (n < 2 || m < 2) return cuts;
  // before[j]: the bytes of the blocks before block j.
  std::vector<int64_t> before(m + 1, 0);
  for (size_t j = 0; j < m; ++j) before[j + 1] = before[j] + std::max<int64_t>(blocks[j].stored_bytes, 0);
  const int64_t total = before[m];
  if (total <= 0) return cuts;
  size_t last = 0;
  for (int k = 1; k < n; ++k) {
    // k * total / n without overflow for any file size.
    const int64_t target = static_cast<int64_t>(static_cast<__int128>(total) * k / n);
    // The boundary (1 .. m - 1) nearest the target.
    size_t j = std::lower_bound(before.begin() + 1, before.begin() + m, target) - before.begin();
    if (j > 1 && target - before[j - 1] <= before[j] - target) --j;
    if (j >= m) j = m - 1;
    if (j <= last) continue;
    const std::string& key = blocks[j].first_key;
    if (key <= blocks[0].first_key || (!cuts.empty() && key <= cuts.back())) continue;
    cuts.push_back(key);
    last = j;
  }
  return cuts;
}

}  // namespace sstable

void SSTable::GetIndexBlocks(std::vector<IndexBlock>* blocks) const {
  const sstable::DataIndex& index = impl_->data_index();
  const int count = index.GetBlockSize();
  blocks->clear();
  blocks->reserve(count);
  for (int b = 0; b < count; ++b) {
    blocks->push_back(IndexBlock{index.KeyPiece(b).as_string(), impl_->GetBlockLength(b)});
  }
}

std::vector<std::string> SSTable::SplitPoints(int n) const {
  std::vector<IndexBlock> blocks;
  GetIndexBlocks(&blocks);
  return sstable::ChooseSplitPoints(blocks, n);
}

}  // namespace file
