// Builds a table of a few thousand entries through the C interface, reads it
// back with point lookups and a scan, and prints what it did.
//
//   sstable_example <output path>
#include <stdio.h>
#include <string.h>

#include <string>

#include "file/sstable/internal/sstable_extern.h"

namespace {

const int kEntries = 5000;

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
  if (argc != 2) {
    fprintf(stderr, "usage: %s <output path>\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];

  // Build: pairs added out of order; the builder sorts them.
  SingleSSTableBuilder* builder = CreateSSTableBuilder(path, "kSnappy");
  if (builder == NULL) {
    fprintf(stderr, "cannot create a builder for %s\n", path);
    return 1;
  }
  for (int n = 0; n < kEntries; ++n) {
    const int i = (n * 7919) % kEntries;  // 7919 is prime: a permutation
    SetKV(builder, View(KeyOf(i)), View(ValueOf(i)));
  }
  SetMetaData(builder, "creator", "sstable_example");
  BuildSSTable(builder);
  printf("built %s: %d entries added in shuffled order, codec kSnappy\n", path, kEntries);

  // Read back.
  SSTable* table = OpenSSTable(path);
  if (table == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  printf("opened: %d entries, metadata creator = \"%s\"\n", GetEntryCount(table),
         Take(GetMetaData(table, "creator")).c_str());

  int failures = 0;
  const int probes[] = {0, 1, 2500, kEntries - 1};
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
  if (scanned != kEntries) ++failures;

  // A scan from the middle: the first three keys not less than "key004998".
  it = CreateIterator(table, const_cast<char*>("key004997x"));
  printf("scan from \"key004997x\":");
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
