// The room readied for a capture's writes, and a save's part text as it grows, are faulted in on
// another thread while the writes go on: that thread must never change a byte the writer put
// there, wherever they race.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/xl/detail.h"

namespace korvel::xl::detail {
namespace {

TEST(ReadyHeap, what_is_written_into_readied_room_stays_as_written) {
    // Rounds of readying and at once filling the heap's top with small blocks of known bytes,
    // as a block of rows is written; the blocks are checked once all the rounds are done.
    constexpr int kRounds = 12;
    constexpr size_t kBlocks = 40000, kBlockBytes = 96;
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    blocks.reserve(kRounds * kBlocks);
    for (int round = 0; round < kRounds; ++round) {
        ready_heap(size_t{16} << 20);
        for (size_t i = 0; i < kBlocks; ++i) {
            auto& b = blocks.emplace_back(new unsigned char[kBlockBytes]);
            std::memset(b.get(), static_cast<int>((blocks.size() * 7 + 1) & 0xFF), kBlockBytes);
        }
    }
    size_t changed = 0;
    for (size_t k = 0; k < blocks.size(); ++k)
        for (size_t j = 0; j < kBlockBytes; ++j)
            changed += blocks[k][j] != static_cast<unsigned char>(((k + 1) * 7 + 1) & 0xFF);
    EXPECT_EQ(changed, 0u);
}

TEST(ReadyBlock, what_is_written_into_a_readied_block_stays_as_written) {
    // Blocks grown as a part's text grows, each new room readied and written at once from its
    // start while the readier faults it in; checked once all are written.
    constexpr size_t kSteps = 4, kFirst = size_t{4} << 20;
    size_t capacity = 0, size = 0;
    unsigned char* data = nullptr;
    for (size_t step = 0; step < kSteps; ++step) {
        const size_t grown = capacity == 0 ? kFirst : capacity * 2;
        auto* p = static_cast<unsigned char*>(std::realloc(data, grown));
        ASSERT_NE(p, nullptr);
        data = p;
        ready_block(data + capacity, grown - capacity);
        capacity = grown;
        for (; size < capacity; ++size) data[size] = static_cast<unsigned char>((size * 13 + 5) & 0xFF);
    }
    size_t changed = 0;
    for (size_t k = 0; k < size; ++k) changed += data[k] != static_cast<unsigned char>((k * 13 + 5) & 0xFF);
    std::free(data);
    EXPECT_EQ(changed, 0u);
}

}  // namespace
}  // namespace korvel::xl::detail
