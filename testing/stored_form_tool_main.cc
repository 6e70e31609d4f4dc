// Writes the stored form of standard input for one codec to standard output:
//   stored_form_tool CODEC < bytes > stored
// so that decoders outside the library (the codecs' own Python bindings)
// can be checked against what a writer stores.
#include <stdio.h>

#include <iostream>
#include <iterator>
#include <string>

#include "util/compression/stored_form.h"

int main(int argc, char** argv) {
  util::StoredFormCodec codec;
  if (argc != 2 || !util::StoredFormCodecForName(argv[1], &codec)) {
    fprintf(stderr, "usage: %s snappy|zlib|gzip|lzo < input > output\n", argv[0]);
    return 2;
  }
  std::cin >> std::noskipws;
  const std::string input((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  std::string stored;
  util::EncodeStoredForm(codec, input.data(), input.size(), &stored);
  if (fwrite(stored.data(), 1, stored.size(), stdout) != stored.size() || fflush(stdout) != 0) {
    perror("write");
    return 1;
  }
  return 0;
}
