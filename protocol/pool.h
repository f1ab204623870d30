#pragma once
// Memory pools: many small allocations carved from a few blocks, released at
// once. Every tree, parsed Jabber ID and connection record lives in one.

#include <cstddef>

struct pool_rec;
typedef pool_rec* pool;

/* making and dropping */
pool pool_make();               // no block: every pmalloc is its own heap piece
pool pool_make_sized(int size); // first block of `size` bytes
void pool_drop(pool p);         // runs the release list in order, frees the pool

/* allocating: the memory belongs to the pool and dies with it */
void* pmalloc(pool p, int size);
void* pmalloc_fill(pool p, int size, int byte);
char* pool_strcopy(pool p, const char* text); // null text gives null

/* byte comparison that never matches a null: -1 when either is null */
int safe_strcmp(const char* a, const char* b);
