/* The C interface's former home, kept so that code including it still
 * builds; new code includes file/sstable/public/sstable_c.h. */
#ifndef FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_
#define FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_

#include "file/sstable/public/sstable_c.h"

#endif  /* FILE_SSTABLE_INTERNAL_SSTABLE_EXTERN_H_ */
