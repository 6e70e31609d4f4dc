// Example program: exercises the library as it stands.
#include <iostream>

#include "base/string_piece.h"

int main(int argc, char** argv) {
  base::StringPiece piece(argc > 1 ? argv[1] : "libsstable");
  std::cout << "libsstable example: " << piece << " (" << piece.size() << " bytes)\n";
  return 0;
}
