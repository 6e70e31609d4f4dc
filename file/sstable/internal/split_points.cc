#include "file/sstable/internal/split_points.h"

#include <stdint.h>

#include <algorithm>

#include "file/sstable/internal/sstable.h"

namespace file {
namespace sstable {

namespace {

// The largest minus the smallest range that the boundaries |cuts| (block
// positions, ascending) make of the blocks summed in |before|.
int64_t Spread(const std::vector<int64_t>& before, const std::vector<size_t>& cuts) {
  int64_t low = INT64_MAX;
  int64_t high = 0;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : before.size() - 1;
    low = std::min(low, before[to] - before[from]);
    high = std::max(high, before[to] - before[from]);
    from = to;
  }
  return high - low;
}

// Each cut at the boundary nearest its share of |total|.
std::vector<size_t> NearestCuts(const std::vector<int64_t>& before, int n) {
  const size_t m = before.size() - 1;
  const int64_t total = before[m];
  std::vector<size_t> cuts;
  for (int k = 1; k < n; ++k) {
    // k * total / n without overflow for any file size.
    const int64_t target = static_cast<int64_t>(static_cast<__int128>(total) * k / n);
    size_t j = std::lower_bound(before.begin() + 1, before.begin() + m, target) - before.begin();
    if (j > 1 && target - before[j - 1] <= before[j] - target) --j;
    if (j >= m) j = m - 1;
    if (cuts.empty() || j > cuts.back()) cuts.push_back(j);
  }
  return cuts;
}

// The sum of the squared range sizes, which is least for equal ranges.
double Squares(const std::vector<int64_t>& before, const std::vector<size_t>& cuts) {
  double sum = 0;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : before.size() - 1;
    const double size = static_cast<double>(before[to] - before[from]);
    sum += size * size;
    from = to;
  }
  return sum;
}

// Moves single cuts by one block while that lowers the sum of squared range
// sizes (|by_spread| false), or narrows the spread of the sizes (at the
// same spread, lowers the squares).
void Balance(const std::vector<int64_t>& before, bool by_spread, std::vector<size_t>* cuts) {
  const size_t m = before.size() - 1;
  int64_t spread = Spread(before, *cuts);
  double squares = Squares(before, *cuts);
  // Each accepted move lowers the pair (spread, squares); the bound only
  // keeps a pathological index from taking long.
  for (size_t round = 0; round < 4 * cuts->size() + 8; ++round) {
    bool moved = false;
    for (size_t k = 0; k < cuts->size(); ++k) {
      for (const int step : {-1, 1}) {
        const size_t at = (*cuts)[k];
        const size_t to = at + step;
        const size_t floor = k == 0 ? 1 : (*cuts)[k - 1] + 1;
        const size_t ceiling = k + 1 == cuts->size() ? m - 1 : (*cuts)[k + 1] - 1;
        if (to < floor || to > ceiling) continue;
        (*cuts)[k] = to;
        const int64_t new_spread = Spread(before, *cuts);
        const double new_squares = Squares(before, *cuts);
        const bool better = by_spread ? new_spread < spread ||
                                            (new_spread == spread && new_squares < squares)
                                      : new_squares < squares;
        if (better) {
          spread = new_spread;
          squares = new_squares;
          moved = true;
        } else {
          (*cuts)[k] = at;
        }
      }
    }
    if (!moved) break;
  }
}

// Cuts making |n| ranges whose sizes all lie in [least, least + width], or
// none when there are none. After k ranges the boundary lies between k *
// least and k * (least + width) bytes, a band of about k * width bytes:
// the reachable boundaries are found band by band, then one way back from
// the end.
std::vector<size_t> WindowCuts(const std::vector<int64_t>& before, int n, int64_t least,
                               int64_t width) {
  const size_t m = before.size() - 1;
  // Band k: boundaries first[k] .. first[k] + reach[k].size() - 1.
  std::vector<size_t> first(n + 1, 0);
  std::vector<std::vector<char> > reach(n + 1);
  reach[0].assign(1, 1);
  auto position = [&before](int64_t bytes) {
    return static_cast<size_t>(std::lower_bound(before.begin(), before.end(), bytes) -
                               before.begin());
  };
  auto reachable = [&](int k, size_t i) {
    return i >= first[k] && i - first[k] < reach[k].size() && reach[k][i - first[k]];
  };
  // Whether a range of the window ends at |j| from a boundary of band k.
  auto from_band = [&](int k, size_t j, size_t* source) {
    const size_t low = position(before[j] - least - width);
    const size_t high = std::min(position(before[j] - least + 1), j);  // one past
    for (size_t i = std::max(low, first[k]); i < high && i - first[k] < reach[k].size(); ++i) {
      if (reach[k][i - first[k]]) {
        *source = i;
        return true;
      }
    }
    return false;
  };
  for (int k = 1; k <= n; ++k) {
    first[k] = position(k * least);
    const size_t end = std::min(position(k * (least + width) + 1), m + 1);
    if (end <= first[k]) return std::vector<size_t>();
    reach[k].assign(end - first[k], 0);
    bool any = false;
    for (size_t j = first[k]; j < end; ++j) {
      size_t source = 0;
      reach[k][j - first[k]] = from_band(k - 1, j, &source);
      any = any || reach[k][j - first[k]];
    }
    if (!any) return std::vector<size_t>();
  }
  std::vector<size_t> cuts;
  if (!reachable(n, m)) return cuts;
  size_t j = m;
  for (int k = n; k > 1; --k) {
    size_t source = 0;
    if (!from_band(k - 1, j, &source)) return std::vector<size_t>();
    cuts.push_back(source);
    j = source;
  }
  std::reverse(cuts.begin(), cuts.end());
  return cuts;
}

}  // namespace

std::vector<std::string> ChooseSplitPoints(const std::vector<SSTable::IndexBlock>& blocks,
                                           int n) {
  std::vector<std::string> keys;
  const size_t m = blocks.size();
  if (n < 2 || m < 2) return keys;
  if (static_cast<size_t>(n) > m) n = static_cast<int>(m);
  // before[j]: the bytes of the blocks before block j.
  std::vector<int64_t> before(m + 1, 0);
  for (size_t j = 0; j < m; ++j) {
    before[j + 1] = before[j] + std::max<int64_t>(blocks[j].stored_bytes, 0);
  }
  if (before[m] <= 0) return keys;

  // Cuts at the nearest boundaries can leave neighbours two blocks apart.
  // Moving single cuts evens that out: first towards equal sizes overall,
  // which moves imbalance along, then to narrow what spread remains.
  std::vector<size_t> cuts = NearestCuts(before, n);
  Balance(before, false, &cuts);
  Balance(before, true, &cuts);
  // Where that leaves ranges more than a block apart, look for cuts that
  // keep every range within one block of a common least size, trying
  // least sizes below the share (a search costs about n * n steps).
  int64_t largest = 0;
  for (const auto& block : blocks) largest = std::max(largest, block.stored_bytes);
  if (Spread(before, cuts) > largest && n <= 1024) {
    const int64_t share = before[m] / n;
    const int kSteps = 64;
    for (int step = 0; step <= kSteps; ++step) {
      const int64_t least = share - largest + step * largest / kSteps;
      if (least <= 0) continue;
      std::vector<size_t> window = WindowCuts(before, n, least, largest);
      if (!window.empty()) {
        cuts.swap(window);
        break;
      }
    }
  }

  for (const size_t j : cuts) {
    const std::string& key = blocks[j].first_key;
    // A key shared by blocks cannot be cut between them.
    if (key <= blocks[0].first_key || (!keys.empty() && key <= keys.back())) continue;
    keys.push_back(key);
  }
  return keys;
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
