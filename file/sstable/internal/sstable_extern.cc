#include "file/sstable/internal/sstable_extern.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "base/logging.h"
#include "file/sstable/public/compression_codec.h"
#include "file/sstable/public/sstable.h"
#include "file/sstable/public/sstable_builder.h"

namespace {

// The C interface fixes the minimum block size of the tables it builds.
const int kExternBlockSize = 4096;

ByteArray EmptyResult() {
  ByteArray result;
  result.data = NULL;
  result.length = 0;
  return result;
}

// A fresh array even for no bytes, so that a present empty value stays
// distinguishable from a missing one.
ByteArray CopyToByteArray(const std::string& bytes) {
  ByteArray result;
  result.data = new char[bytes.size()];
  result.length = bytes.size();
  if (!bytes.empty()) memcpy(result.data, bytes.data(), bytes.size());
  return result;
}

// Bad arguments come from foreign callers that cannot see a C++ check; they
// get one ERROR record and the empty result instead of a stopped process.
bool Present(const void* pointer, const char* function, const char* argument) {
  if (pointer != NULL) return true;
  LOG(ERROR) << function << ": null " << argument;
  return false;
}

}  // namespace

extern "C" {

SSTable* OpenSSTable(const char* path) {
  if (!Present(path, "OpenSSTable", "path")) return NULL;
  return file::SSTable::Open(path, file::SSTable::ON_DISK);
}

void CloseSSTable(SSTable* sstable) { delete sstable; }

ByteArray SSTableGetValue(SSTable* sstable, const char* key) {
  if (!Present(sstable, "SSTableGetValue", "sstable") ||
      !Present(key, "SSTableGetValue", "key")) {
    return EmptyResult();
  }
  std::string value;
  if (!sstable->Lookup(key, &value)) return EmptyResult();
  return CopyToByteArray(value);
}

ByteArray GetMetaData(SSTable* sstable, const char* key) {
  if (!Present(sstable, "GetMetaData", "sstable") || !Present(key, "GetMetaData", "key")) {
    return EmptyResult();
  }
  return CopyToByteArray(sstable->GetMetaData(key));
}

int GetEntryCount(SSTable* sstable) {
  if (!Present(sstable, "GetEntryCount", "sstable")) return 0;
  return sstable->EntryCount();
}

Iterator* CreateIterator(SSTable* sstable, char* key) {
  if (!Present(sstable, "CreateIterator", "sstable") || !Present(key, "CreateIterator", "key")) {
    return NULL;
  }
  return sstable->Seek(key);
}

ByteArray IteratorGetKey(Iterator* iterator) {
  if (!Present(iterator, "IteratorGetKey", "iterator")) return EmptyResult();
  return CopyToByteArray(iterator->key());
}

ByteArray IteratorGetValue(Iterator* iterator) {
  if (!Present(iterator, "IteratorGetValue", "iterator")) return EmptyResult();
  return CopyToByteArray(iterator->value());
}

bool IteratorHasNext(Iterator* iterator) {
  if (!Present(iterator, "IteratorHasNext", "iterator")) return false;
  return !iterator->done();
}

void IteratorNext(Iterator* iterator) {
  if (!Present(iterator, "IteratorNext", "iterator")) return;
  iterator->Next();
}

int IteratorGetStatus(Iterator* iterator) {
  if (!Present(iterator, "IteratorGetStatus", "iterator")) return -1;
  return iterator->status().code();
}

ByteArray IteratorGetError(Iterator* iterator) {
  if (!Present(iterator, "IteratorGetError", "iterator")) return EmptyResult();
  return CopyToByteArray(iterator->status().ToString());
}

int SSTableGetStatus(SSTable* sstable) {
  if (!Present(sstable, "SSTableGetStatus", "sstable")) return -1;
  return sstable->GetStatus().code();
}

ByteArray SSTableGetError(SSTable* sstable) {
  if (!Present(sstable, "SSTableGetError", "sstable")) return EmptyResult();
  return CopyToByteArray(sstable->GetStatus().ToString());
}

void DeleteIterator(Iterator* iterator) { delete iterator; }

void FreeByteArray(ByteArray byteArray) { delete[] byteArray.data; }

void print_bytes(const char* data, size_t length) {
  if (length > 0 && !Present(data, "print_bytes", "data")) return;
  for (size_t i = 0; i < length; ++i) {
    printf("%02X ", static_cast<unsigned char>(data[i]));
  }
  printf("\n");
  // Foreign callers often write to the same descriptor through their own
  // buffers; keep the order they see.
  fflush(stdout);
}

int StringToCodec(const char* codecStr) {
  if (codecStr == NULL) return -1;
  static const struct {
    const char* name;
    int codec;
  } kCodecs[] = {
      {"kLzo", file::Compression_Codec::kLzo},
      {"kZlib", file::Compression_Codec::kZlib},
      {"kUnCompress", file::Compression_Codec::kUnCompress},
      {"kGzip", file::Compression_Codec::kGzip},
      {"kSnappy", file::Compression_Codec::kSnappy},
  };
  for (size_t i = 0; i < sizeof(kCodecs) / sizeof(kCodecs[0]); ++i) {
    if (strcmp(codecStr, kCodecs[i].name) == 0) return kCodecs[i].codec;
  }
  return -1;
}

SingleSSTableBuilder* CreateSSTableBuilder(const char* path, const char* compression_codec) {
  if (!Present(path, "CreateSSTableBuilder", "path") ||
      !Present(compression_codec, "CreateSSTableBuilder", "codec name")) {
    return NULL;
  }
  if (path[0] == '\0') {
    LOG(ERROR) << "CreateSSTableBuilder: empty path";
    return NULL;
  }
  const int codec = StringToCodec(compression_codec);
  if (codec < 0) {
    LOG(ERROR) << "CreateSSTableBuilder: unknown codec name: " << compression_codec;
    return NULL;
  }
  file::SSTableBuildOption option;
  option.SetPath(path);
  option.SetBlockSize(kExternBlockSize);
  option.SetCompressionCodec(codec);
  return new file::SingleSSTableBuilder(option);
}

void SetKV(SingleSSTableBuilder* builder, ByteArray key, ByteArray value) {
  if (!Present(builder, "SetKV", "builder")) return;
  if ((key.length > 0 && !Present(key.data, "SetKV", "key data")) ||
      (value.length > 0 && !Present(value.data, "SetKV", "value data"))) {
    return;
  }
  builder->Add(key.length > 0 ? std::string(key.data, key.length) : std::string(),
               value.length > 0 ? std::string(value.data, value.length) : std::string());
}

void SetMetaData(SingleSSTableBuilder* builder, const char* key, const char* value) {
  if (!Present(builder, "SetMetaData", "builder") || !Present(key, "SetMetaData", "key") ||
      !Present(value, "SetMetaData", "value")) {
    return;
  }
  builder->AddMetaData(key, value);
}

void BuildSSTable(SingleSSTableBuilder* builder) {
  if (!Present(builder, "BuildSSTable", "builder")) return;
  builder->Flush();
  delete builder;
}

}  // extern "C"
