// Memory pools. A pool made with a size owns a current block from which small
// requests are carved; bigger ones, and every request of a pool without a
// block, are separate heap pieces. Every block and piece has one release
// entry, run in the order registered when the pool is dropped.
//
// To keep a stanza's pool cheap, the bookkeeping travels with the memory it
// describes: the pool record, its first block record and that block's bytes
// are one heap allocation, and each later block or piece carries its release
// entry in front of its bytes.

#include "protocol/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct heap_block {
    char* memory;
    int size;
    int used;
};

struct release_entry {
    void (*release)(void*);
    void* arg;
    heap_block* block; // the block this entry releases, if any
    release_entry* next;
};

// Header sizes rounded up so the memory after them keeps malloc's alignment.
constexpr size_t round16(size_t n) {
    return (n + 15) & ~size_t(15);
}

} // namespace

struct pool_rec {
    release_entry* first;
    release_entry* last;
    heap_block* current;
};

namespace {

constexpr size_t pool_header = round16(sizeof(pool_rec));
constexpr size_t block_header = round16(sizeof(heap_block));
constexpr size_t entry_header = round16(sizeof(release_entry));

void append_entry(pool p, release_entry* e) {
    e->next = nullptr;
    if (p->last)
        p->last->next = e;
    else
        p->first = e;
    p->last = e;
}

void release_nothing(void*) {}

// A separate piece: [entry][bytes], freed as one.
void* piece(pool p, int size) {
    char* raw = static_cast<char*>(std::malloc(entry_header + static_cast<size_t>(size)));
    if (!raw)
        return nullptr;
    auto* e = reinterpret_cast<release_entry*>(raw);
    e->release = std::free;
    e->arg = raw;
    e->block = nullptr;
    append_entry(p, e);
    return raw + entry_header;
}

// A later block: [entry][block record][bytes], freed as one.
heap_block* new_block(pool p, int size) {
    char* raw = static_cast<char*>(std::malloc(entry_header + block_header + size_t(size)));
    if (!raw)
        return nullptr;
    auto* e = reinterpret_cast<release_entry*>(raw);
    auto* b = reinterpret_cast<heap_block*>(raw + entry_header);
    b->memory = raw + entry_header + block_header;
    b->size = size;
    b->used = 0;
    e->release = std::free;
    e->arg = raw;
    e->block = b;
    append_entry(p, e);
    p->current = b;
    return b;
}

} // namespace

pool pool_make() {
    auto* p = static_cast<pool_rec*>(std::malloc(sizeof(pool_rec)));
    if (!p)
        return nullptr;
    p->first = p->last = nullptr;
    p->current = nullptr;
    return p;
}

pool pool_make_sized(int size) {
    if (size <= 0)
        return pool_make();
    // [pool][block record][entry][bytes]: the first block dies with the pool
    // record itself, so its release entry has nothing left to do.
    size_t total = pool_header + block_header + entry_header + size_t(size);
    char* raw = static_cast<char*>(std::malloc(total));
    if (!raw)
        return nullptr;
    auto* p = reinterpret_cast<pool_rec*>(raw);
    auto* b = reinterpret_cast<heap_block*>(raw + pool_header);
    auto* e = reinterpret_cast<release_entry*>(raw + pool_header + block_header);
    b->memory = raw + pool_header + block_header + entry_header;
    b->size = size;
    b->used = 0;
    e->release = release_nothing;
    e->arg = nullptr;
    e->block = b;
    p->first = p->last = nullptr;
    append_entry(p, e);
    p->current = b;
    return p;
}

void pool_drop(pool p) {
    if (!p)
        return;
    release_entry* e = p->first;
    while (e) {
        // The entry may live inside the memory it releases: read on first.
        release_entry* next = e->next;
        e->release(e->arg);
        e = next;
    }
    std::free(p);
}

namespace {

[[noreturn]] void no_pool() {
    std::fputs("Memory Leak! [pmalloc received NULL pool, unable to track allocation, exiting]\n",
               stderr);
    std::abort();
}

// The rare paths of pmalloc, apart so that the common one stays short.
[[gnu::noinline]] void* pmalloc_slow(pool p, int size) {
    heap_block* b = p->current;
    if (!b || size > b->size / 2)
        return piece(p, size);
    b = new_block(p, b->size);
    if (!b)
        return nullptr;
    b->used = size;
    return b->memory;
}

} // namespace

void* pmalloc(pool p, int size) {
    if (!p)
        no_pool();
    if (size < 0)
        return nullptr;
    heap_block* b = p->current;
    if (b && size <= b->size / 2) {
        const int start = size >= 4 ? (b->used + 7) & ~7 : b->used;
        if (b->size - start >= size) {
            b->used = start + size;
            return b->memory + start;
        }
    }
    return pmalloc_slow(p, size);
}

void* pmalloc_fill(pool p, int size, int byte) {
    void* result = pmalloc(p, size);
    if (result)
        std::memset(result, byte, size_t(size));
    return result;
}

char* pool_strcopy(pool p, const char* text) {
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(pmalloc(p, int(length + 1)));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

int safe_strcmp(const char* a, const char* b) {
    if (!a || !b)
        return -1;
    return std::strcmp(a, b);
}
