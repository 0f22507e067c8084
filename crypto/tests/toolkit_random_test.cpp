// The random-number structure: seeding, refusal before seed, output order across calls,
// the state step with its carry rule, and clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/include/mordan32.h"
#include "toolkit_support.h"

using namespace toolkit_test;

namespace {

Bytes md5(const unsigned char* data, size_t len) {
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, data, uint32_t(len));
    Bytes out(16);
    MD5Final(out.data(), &c);
    return out;
}

// Each block goes in through its own R_RandomUpdate call.
R_RandomContext seeded(const std::vector<Bytes>& blocks) {
    R_RandomContext context;
    R_RandomInit(&context);
    for (const auto& b : blocks) R_RandomUpdate(&context, b.data(), uint32_t(b.size()));
    return context;
}

// n starts at a value no real count would have, so a call that fails to write it shows up as a
// wrong count.
uint32_t needed(R_RandomContext& context) {
    uint32_t n = 12345;
    EXPECT_EQ(R_GetRandomBytesNeeded(&n, &context), 0);
    return n;
}

}  // namespace

TEST(Random, seed_bytes_needed_counts_down_to_zero) {
    R_RandomContext context;
    EXPECT_EQ(R_RandomInit(&context), 0);
    EXPECT_EQ(needed(context), 256u);
    const Bytes seed = pseudo_random(300, 1);
    R_RandomUpdate(&context, seed.data(), 100);
    EXPECT_EQ(needed(context), 156u);
    // 100 + 200 is more than 256, and the count stops at 0 instead of wrapping.
    R_RandomUpdate(&context, seed.data(), 200);
    EXPECT_EQ(needed(context), 0u);

    // 255 bytes leave 1 byte needed, so generation is refused and both the output buffer and the
    // context stay as they were.
    R_RandomContext short_seed = seeded({pseudo_random(255, 2)});
    EXPECT_EQ(needed(short_seed), 1u);
    unsigned char out[4] = {9, 9, 9, 9};
    const R_RandomContext before = short_seed;
    EXPECT_EQ(R_GenerateBytes(out, 4, &short_seed), MORDAN_NEEDS_RANDOM);
    EXPECT_EQ(to_hex(out, 4), "09090909");
    EXPECT_EQ(std::memcmp(&before, &short_seed, sizeof before), 0);
}

TEST(Random, an_empty_update_adds_md5_of_nothing_and_keeps_the_count) {
    R_RandomContext context;
    R_RandomInit(&context);
    R_RandomUpdate(&context, nullptr, 0);
    // An empty update still mixes the MD5 of no input into the state but adds nothing to the seed
    // count.
    EXPECT_EQ(needed(context), 256u);
    EXPECT_EQ(to_hex(context.state, 16), "d41d8cd98f00b204e9800998ecf8427e");
    // A second one adds it again: the state is the 128-bit sum, carries across bytes.
    R_RandomUpdate(&context, nullptr, 0);
    EXPECT_EQ(to_hex(context.state, 16), "a83b19b31e016409d3001331d9f084fc");
}

// The first 16 output bytes are the MD5 of the state; the state then steps and the next bytes come
// from the MD5 of the stepped state, so 20 bytes use 4 of the second digest and leave 12
// available.
TEST(Random, output_is_md5_of_the_state_then_of_the_stepped_state) {
    const Bytes seed = pseudo_random(256, 3);
    R_RandomContext context = seeded({seed});
    const Bytes state(context.state, context.state + 16);
    Bytes stepped = state;
    // Mirrors the step: byte 15 is incremented first, and the step moves on to the next lower byte
    // only if the current one was 0 before the increment.
    for (int k = 15; k >= 0; --k) {
        const unsigned char before = stepped[k];
        ++stepped[k];
        if (before != 0) break;
    }
    Bytes expected = md5(state.data(), 16);
    const Bytes second = md5(stepped.data(), 16);
    expected.insert(expected.end(), second.begin(), second.begin() + 4);

    unsigned char out[20];
    ASSERT_EQ(R_GenerateBytes(out, 20, &context), 0);
    EXPECT_EQ(to_hex(out, 20), to_hex(expected));
    EXPECT_EQ(context.outputAvailable, 12u);

    // Requests of 10 and 6 give the same 16 bytes as one of 16.
    R_RandomContext a = seeded({seed}), b = seeded({seed});
    unsigned char one[16], two[16];
    R_GenerateBytes(one, 16, &a);
    R_GenerateBytes(two, 10, &b);
    R_GenerateBytes(two + 10, 6, &b);
    EXPECT_EQ(to_hex(one, 16), to_hex(two, 16));
}

TEST(Random, state_step_carries_only_past_bytes_that_were_zero) {
    struct Case {
        const char* tail_before;  // last bytes of the state
        const char* tail_after;
    };
    const Case cases[] = {
        {"050000", "060101"},  // bytes 15 and 14 were 0: the step goes on to byte 13
        {"12ff", "1200"},      // byte 15 was not 0: the step stops there
        {"00ff01", "00ff02"},
    };
    // Generating 16 bytes steps the state once; in the first case bytes 15 and 14 were 0, so bytes
    // 13, 14 and 15 all go up by one.
    for (const auto& c : cases) {
        R_RandomContext context = seeded({pseudo_random(256, 4)});
        const Bytes before = from_hex(c.tail_before);
        std::memcpy(context.state + 16 - before.size(), before.data(), before.size());
        unsigned char out[16];
        ASSERT_EQ(R_GenerateBytes(out, 16, &context), 0);
        const Bytes after = from_hex(c.tail_after);
        EXPECT_EQ(to_hex(context.state + 16 - after.size(), after.size()), c.tail_after) << c.tail_before;
    }
}

TEST(Random, same_seed_blocks_in_any_order_give_the_same_bytes) {
    const Bytes a = pseudo_random(200, 5), b = pseudo_random(100, 6);
    // The state is a 128-bit sum of digests and addition does not depend on order, so x and y must
    // agree; changing one block must change the output.
    R_RandomContext x = seeded({a, b}), y = seeded({b, a}), z = seeded({a, b});
    unsigned char ox[40], oy[40], oz[40];
    R_GenerateBytes(ox, 40, &x);
    R_GenerateBytes(oy, 40, &y);
    R_GenerateBytes(oz, 40, &z);
    EXPECT_EQ(to_hex(ox, 40), to_hex(oy, 40));
    EXPECT_EQ(to_hex(ox, 40), to_hex(oz, 40));
    R_RandomContext other = seeded({a, pseudo_random(100, 7)});
    R_GenerateBytes(oy, 40, &other);
    EXPECT_NE(to_hex(ox, 40), to_hex(oy, 40));
}

TEST(Random, final_zeroes_the_whole_record) {
    R_RandomContext context = seeded({pseudo_random(256, 8)});
    unsigned char out[5];
    R_GenerateBytes(out, 5, &context);
    // R_RandomFinal clears the entire record, counters and any buffered output included, not just
    // the state.
    R_RandomFinal(&context);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof context, [](unsigned char b) { return b == 0; }));
}
