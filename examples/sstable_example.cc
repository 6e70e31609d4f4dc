// Builds a table of a few thousand entries through the C interface, reads it
// back with point lookups and a scan, and prints what it did.
//
//   sstable_example [flags] <output path>
//
// It takes the library's flags from its arguments, so --help, --version,
// --flag_dump_file=PATH and --flagfile=PATH work as in any program built on
// the library.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/env.h"
#include "base/flags.h"
#include "file/sstable/public/sstable_c.h"

DEFINE_int32(entries, 5000, "number of entries the table is built with (at least 3)");

namespace {

// The lookups and the tail scan below need three entries.
bool AtLeastThree(const char*, int32_t value) { return value >= 3; }

std::string KeyOf(int i) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "key%06d", i);
  return buffer;
}

std::string ValueOf(int i) {
  char buffer[64];
  snprintf(buffer, sizeof(buffer), "value of entry %d", i * 7);
  return buffer;
}

ByteArray View(const std::string& bytes) {
  ByteArray array;
  array.data = const_cast<char*>(bytes.data());
  array.length = bytes.size();
  return array;
}

std::string Take(ByteArray array) {
  std::string result = array.data == NULL ? std::string() : std::string(array.data, array.length);
  FreeByteArray(array);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Version output and flag dumps name the program by these entries.
  base::SetBuildingEnv("target", "examples/sstable_example");
  base::SetBuildingEnv("compiler", "GCC " __VERSION__);
  base::SetUsageMessage(
      "builds a table of --entries pairs at <output path>, reads it back and checks it\n"
      "  usage: sstable_example [flags] <output path>");
  base::RegisterFlagValidator(&FLAGS_entries, &AtLeastThree);
  base::ParseCommandLineFlags(&argc, &argv, true);

  if (argc != 2) {
    fprintf(stderr, "usage: %s [flags] <output path>\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const int entries = FLAGS_entries;

  // Build: pairs added out of order; the builder sorts them.
  SingleSSTableBuilder* builder = CreateSSTableBuilder(path, "kSnappy");
  if (builder == NULL) {
    fprintf(stderr, "cannot create a builder for %s\n", path);
    return 1;
  }
  // Stepping by a prime that does not divide the count visits every index
  // once.
  const int64_t step = entries % 7919 == 0 ? 1 : 7919;
  for (int n = 0; n < entries; ++n) {
    const int i = static_cast<int>((n * step) % entries);
    SetKV(builder, View(KeyOf(i)), View(ValueOf(i)));
  }
  SetMetaData(builder, "creator", "sstable_example");
  BuildSSTable(builder);
  printf("built %s: %d entries added in shuffled order, codec kSnappy\n", path, entries);

  // Read back.
  SSTable* table = OpenSSTable(path);
  if (table == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  printf("opened: %d entries, metadata creator = \"%s\"\n", GetEntryCount(table),
         Take(GetMetaData(table, "creator")).c_str());

  int failures = 0;
  const int probes[] = {0, 1, entries / 2, entries - 1};
  for (size_t p = 0; p < sizeof(probes) / sizeof(probes[0]); ++p) {
    const std::string key = KeyOf(probes[p]);
    ByteArray value = SSTableGetValue(table, key.c_str());
    const bool found = value.data != NULL;
    const std::string text = Take(value);
    printf("lookup %s -> %s\n", key.c_str(), found ? ("\"" + text + "\"").c_str() : "(missing)");
    if (!found || text != ValueOf(probes[p])) ++failures;
  }
  ByteArray missing = SSTableGetValue(table, "no such key");
  printf("lookup \"no such key\" -> %s\n", missing.data == NULL ? "(missing)" : "found?");
  if (missing.data != NULL) ++failures;
  FreeByteArray(missing);

  // Scan everything in order, checking order and contents.
  int scanned = 0;
  std::string previous;
  Iterator* it = CreateIterator(table, const_cast<char*>(""));
  for (; it != NULL && IteratorHasNext(it); IteratorNext(it)) {
    const std::string key = Take(IteratorGetKey(it));
    const std::string value = Take(IteratorGetValue(it));
    if (key != KeyOf(scanned) || value != ValueOf(scanned) || (scanned > 0 && key <= previous)) {
      ++failures;
    }
    previous = key;
    ++scanned;
  }
  DeleteIterator(it);
  printf("scan from the first key: %d entries in ascending order\n", scanned);
  if (scanned != entries) ++failures;

  // A scan from between the third-last and the second-last key: two remain.
  std::string tail_start = KeyOf(entries - 3) + "x";
  it = CreateIterator(table, &tail_start[0]);
  printf("scan from \"%s\":", tail_start.c_str());
  int tail = 0;
  for (; it != NULL && IteratorHasNext(it); IteratorNext(it), ++tail) {
    printf(" %s", Take(IteratorGetKey(it)).c_str());
  }
  printf(" (%d entries)\n", tail);
  if (tail != 2) ++failures;
  DeleteIterator(it);

  printf("first key bytes: ");
  const std::string first = KeyOf(0);
  print_bytes(first.data(), first.size());

  CloseSSTable(table);
  printf(failures == 0 ? "all checks passed\n" : "%d checks FAILED\n", failures);
  return failures == 0 ? 0 : 1;
}
