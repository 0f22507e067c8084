// The room readied for a capture's writes is faulted in on another thread while the writes go
// on: that thread must never change a byte the writer put there, wherever they race.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace korvel::xl::detail
