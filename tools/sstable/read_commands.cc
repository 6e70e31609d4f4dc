// sstable get TABLE KEY... (or TABLE... --keys_from=FILE) and sstable scan
// TABLE...: the data, nothing else.

#include <memory>
#include <string>
#include <vector>

#include "base/string_piece.h"
#include "base/string_util.h"
#include "file/sstable/public/sstable.h"
#include "tools/sstable/commands.h"
#include "tools/sstable/json_output.h"
#include "tools/sstable/line_reader.h"
#include "tools/sstable/text_format.h"

namespace sstable_tool {

namespace {

// Output is gathered and written in pieces of about this size.
const size_t kOutputChunk = 1 << 16;

std::string Describe(const std::vector<std::string>& tables) {
  return base::JoinString(tables, ' ');
}

// The smallest key greater than every key that starts with |prefix|: the
// prefix with its trailing 0xff bytes dropped and its last byte raised.
// False when there is none (the prefix is empty or all 0xff).
bool PrefixEnd(const std::string& prefix, std::string* end) {
  *end = prefix;
  while (!end->empty() && static_cast<unsigned char>(end->back()) == 0xff) end->pop_back();
  if (end->empty()) return false;
  end->back() = static_cast<char>(static_cast<unsigned char>(end->back()) + 1);
  return true;
}

}  // namespace

namespace {

// Keys looked up per batch when they come from a file: large enough that
// keys sharing a block share its read, small enough to bound the memory.
const size_t kKeysPerBatch = 1 << 16;

// Looks |keys| up in |table| as one batch and writes the answers in their
// order; a key not found, or that cannot be read, is reported and sets
// |*result|. False when the output cannot be written.
bool AnswerBatch(const Console& console, const GetOptions& options, const std::string& subject,
                 const file::SSTable& table, const std::vector<std::string>& keys,
                 std::string* out, int* result) {
  ClearLibraryRecords();
  file::LookupResults results;
  table.LookupBatch(keys, &results);
  std::string value;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (results.found(i)) {
      if (options.json) {
        results.value(i).CopyToString(&value);
        AppendLookupJson(keys[i], &value, "", out);
      } else {
        AppendField(options.format, results.value(i), out);
        out->push_back('\n');
      }
      if (out->size() >= kOutputChunk) {
        if (!WriteOut(console, console.out, *out)) return false;
        out->clear();
      }
      continue;
    }
    std::string shown;
    AppendField(options.format, keys[i], &shown);
    *result = kExitDataProblem;
    const bool failed = results.failed(i);
    const std::string reason = failed ? LibraryReason(results.status().message()) : "";
    if (options.json) {
      // A miss is an answer the object gives; a failed read is reported too.
      AppendLookupJson(keys[i], NULL, reason, out);
      if (!failed) continue;
    }
    // The answers before it go out first, so that the two streams read in
    // order.
    if (!WriteOut(console, console.out, *out)) return false;
    out->clear();
    if (failed) {
      ReportError(console, subject, "cannot read key \"" + shown + "\": " + reason);
    } else {
      ReportError(console, subject, "key \"" + shown + "\" not found");
    }
  }
  return true;
}

}  // namespace

int RunGet(const Console& console, const GetOptions& options) {
  std::vector<std::string> paths;
  if (!ExpandTableArguments(console, options.tables, &paths)) return kExitDataProblem;
  std::unique_ptr<file::SSTable> table =
      OpenTables(console, options.tables, paths, true);
  if (table == NULL) return kExitDataProblem;

  const std::string subject = Describe(options.tables);
  int result = kExitOk;
  std::string out;
  if (options.keys_from.empty()) {
    if (!AnswerBatch(console, options, subject, *table, options.keys, &out, &result)) {
      return kExitDataProblem;
    }
  } else {
    LineReader reader;
    if (!reader.Open(options.keys_from)) {
      ReportError(console, options.keys_from, reader.error());
      return kExitDataProblem;
    }
    std::vector<std::string> keys;
    base::StringPiece line;
    std::string error;
    for (;;) {
      const bool more = reader.Next(&line);
      if (more && !line.empty()) {
        keys.emplace_back();
        if (!DecodeField(options.format, line, &keys.back(), &error)) {
          ReportError(console, reader.name() + ":" + std::to_string(reader.line_number()),
                      "bad key: " + error);
          return kExitDataProblem;
        }
      }
      if (keys.size() >= kKeysPerBatch || (!more && !keys.empty())) {
        if (!AnswerBatch(console, options, subject, *table, keys, &out, &result)) {
          return kExitDataProblem;
        }
        keys.clear();
      }
      if (!more) break;
    }
    if (!reader.error().empty()) {
      ReportError(console, reader.name(), reader.error());
      result = kExitDataProblem;
    }
  }
  if (!WriteOut(console, console.out, out) || fflush(console.out) != 0) return kExitDataProblem;
  return result;
}

int RunScan(const Console& console, const ScanOptions& options) {
  std::vector<std::string> paths;
  if (!ExpandTableArguments(console, options.tables, &paths)) return kExitDataProblem;
  std::unique_ptr<file::SSTable> table =
      OpenTables(console, options.tables, paths, true);
  if (table == NULL) return kExitDataProblem;

  // The keys wanted: from |lower| (inclusive) to |upper| (exclusive).
  std::string lower = options.has_start ? options.start : std::string();
  if (options.has_prefix && options.prefix > lower) lower = options.prefix;
  bool has_upper = options.has_stop;
  std::string upper = options.stop;
  std::string prefix_end;
  if (options.has_prefix && PrefixEnd(options.prefix, &prefix_end) &&
      (!has_upper || prefix_end < upper)) {
    has_upper = true;
    upper = prefix_end;
  }

  ClearLibraryRecords();
  // A reverse iterator cannot seek: it walks down from the last entry and
  // steps over the keys above the range.
  std::unique_ptr<file::SSTable::Iterator> it(options.reverse ? table->NewReverseIterator()
                                                              : table->Seek(lower));
  std::string out;
  int64_t written = 0;
  for (; !it->done() && (options.limit < 0 || written < options.limit); it->Next()) {
    const base::StringPiece key = it->key_view();
    if (has_upper && key >= upper) {
      if (options.reverse) continue;
      break;
    }
    if (key < lower) {
      if (options.reverse) break;
      continue;
    }
    if (options.json) {
      AppendEntryJson(key, it->value_view(), !options.keys_only, &out);
    } else {
      AppendField(options.format, key, &out);
      if (!options.keys_only) {
        out.push_back('\t');
        AppendField(options.format, it->value_view(), &out);
      }
      out.push_back('\n');
    }
    ++written;
    if (out.size() >= kOutputChunk) {
      if (!WriteOut(console, console.out, out)) return kExitDataProblem;
      out.clear();
    }
  }
  if (!WriteOut(console, console.out, out) || fflush(console.out) != 0) return kExitDataProblem;
  // A damaged block ends an iteration early. A table's iterator says so;
  // a merged table's reports it in the log.
  if (!it->status().ok()) {
    ReportError(console, Describe(options.tables), "scan stopped early: " + it->status().message());
    return kExitDataProblem;
  }
  if (LibraryErrorsKept() || !table->GetStatus().ok()) {
    ReportError(console, Describe(options.tables),
                "scan stopped early: " + LibraryReason(table->GetStatus().message()));
    return kExitDataProblem;
  }
  return kExitOk;
}

}  // namespace sstable_tool
