// The browser's allocator keeps no free lists to give back: malloc_trim,
// which this emcc's C library lacks, does nothing.
#pragma once
#include_next <malloc.h>

inline int malloc_trim(size_t) { return 0; }
