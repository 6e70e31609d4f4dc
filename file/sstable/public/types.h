// Metadata keys that tie the files of one sharded build together as a shard
// set. Every shard file carries all four; readers group files by set id and
// route each lookup through the named policy to one shard. The key texts are
// stored in table files and must not change.
#ifndef FILE_SSTABLE_PUBLIC_TYPES_H_
#define FILE_SSTABLE_PUBLIC_TYPES_H_

namespace file {
namespace sstable {

// The shard's number, 0 .. N-1, in decimal.
const char kShardID[] = "ShardID";
// N, the number of shards of the set, in decimal.
const char kShardTotalNum[] = "NumShard";
// The registered name of the sharding policy (util/sharding/sharding.h).
const char kShardPolicy[] = "ShardingPolicy";
// The id shared by every shard of one build, a signed decimal 64-bit value.
const char kSSTableSetID[] = "SSTableSetID";

}  // namespace sstable
}  // namespace file

#endif  // FILE_SSTABLE_PUBLIC_TYPES_H_
