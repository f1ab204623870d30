#include "protocol/pool.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

std::uintptr_t at(void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// True when `inner` lies within the `size` bytes that start at `block`.
bool inside(void* block, int size, void* inner) {
    return at(inner) >= at(block) && at(inner) < at(block) + std::uintptr_t(size);
}

TEST(Pool, SmallRequestsPackUnalignedBelowFourBytesAndAlignFromFour) {
    pool p = pool_make_sized(1024);
    char* a = static_cast<char*>(pmalloc(p, 1));
    char* b = static_cast<char*>(pmalloc(p, 2));
    char* c = static_cast<char*>(pmalloc(p, 8));
    char* d = static_cast<char*>(pmalloc(p, 3));
    char* e = static_cast<char*>(pmalloc(p, 4));
    EXPECT_EQ(b - a, 1);
    EXPECT_EQ(c - a, 8);
    EXPECT_EQ(d - a, 16);
    EXPECT_EQ(e - a, 24);
    EXPECT_EQ(at(c) % 8, 0u);
    pool_drop(p);
}

TEST(Pool, HalfABlockIsCarvedButMoreIsAPieceOfItsOwn) {
    pool p = pool_make_sized(1024);
    char* first = static_cast<char*>(pmalloc(p, 8));
    void* half = pmalloc(p, 512);
    void* more = pmalloc(p, 513);
    EXPECT_EQ(static_cast<char*>(half) - first, 8);
    EXPECT_FALSE(inside(first, 1024, more));
    // The big piece did not move the block on: the next small request follows the half.
    void* next = pmalloc(p, 8);
    EXPECT_EQ(static_cast<char*>(next) - first, 520);
    std::memset(more, 0xab, 513); // the whole piece is usable
    pool_drop(p);
}

TEST(Pool, AFullBlockIsFollowedByANewBlockOfTheSameSize) {
    pool p = pool_make_sized(64);
    char* first = static_cast<char*>(pmalloc(p, 32));
    char* second = static_cast<char*>(pmalloc(p, 32));
    EXPECT_EQ(second - first, 32);
    char* third = static_cast<char*>(pmalloc(p, 8)); // block full: a new one
    EXPECT_FALSE(inside(first, 64, third));
    char* fourth = static_cast<char*>(pmalloc(p, 8));
    EXPECT_EQ(fourth - third, 8);
    std::memset(first, 1, 64); // the old block is still ours
    pool_drop(p);
}

TEST(Pool, PoolWithoutBlockServesEveryRequestFromTheHeap) {
    pool p = pool_make();
    // Many pieces, all writable, all freed by the drop (ASan reports otherwise).
    for (int i = 0; i < 100; ++i)
        std::memset(pmalloc(p, 1 + i * 7), i, size_t(1 + i * 7));
    pool_drop(p);
}

TEST(Pool, FillCopyAndCompare) {
    pool p = pool_make_sized(256);
    auto* filled = static_cast<unsigned char*>(pmalloc_fill(p, 40, 0x5a));
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(filled[i], 0x5a);
    EXPECT_EQ(pool_strcopy(p, nullptr), nullptr);
    const char* original = "hello";
    char* copy = pool_strcopy(p, original);
    EXPECT_STREQ(copy, "hello");
    EXPECT_NE(copy, original);

    EXPECT_EQ(safe_strcmp(nullptr, "a"), -1);
    EXPECT_EQ(safe_strcmp("a", nullptr), -1);
    EXPECT_EQ(safe_strcmp(nullptr, nullptr), -1);
    EXPECT_EQ(safe_strcmp("a", "a"), 0);
    EXPECT_NE(safe_strcmp("a", "A"), 0);
    pool_drop(p);
}

TEST(Pool, DroppingNullIsHarmless) {
    pool_drop(nullptr);
}

TEST(PoolDeathTest, NullPoolEndsTheProgramWithItsMessage) {
    EXPECT_DEATH(
        pmalloc(nullptr, 8),
        "Memory Leak! \\[pmalloc received NULL pool, unable to track allocation, exiting\\]");
}

} // namespace
