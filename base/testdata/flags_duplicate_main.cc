// Defines a flag that libsstable.so defines too. The library registers its
// flags first, when it is loaded, so this program's registration stops it
// with the "defined more than once" report.
#include <stdio.h>

#include "base/flags.h"

DEFINE_string(flagfile, "", "a second definition");

int main() {
  printf("not reached: the duplicate was accepted\n");
  return 0;
}
