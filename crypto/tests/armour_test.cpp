/*
 * Tests the armour functions through temporary files. armour_of runs BIN_TO_64 on bytes and
 * returns the text, and unarmour runs B64_TO_BIN back to bytes. The cases check which end of a
 * group the bits come from, where lines break, agreement with the openssl base64 tool, round
 * trips, where decoding stops, the limit of ten open streams, and that a failed write is reported.
 */
#include "crypto/armour/armour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/include/mordan32.h"
#include "crypto/tests/secure_support.h"

using namespace mordan;
using namespace secure_test;

namespace {

std::string armour_of(const Bytes& data) {
    TempDir dir;
    write_file(dir.file("in"), data);
    EXPECT_EQ(BIN_TO_64(dir.file("in").c_str(), dir.file("out").c_str()), 0);
    Bytes out = read_file(dir.file("out"));
    return std::string(out.begin(), out.end());
}

Bytes unarmour(const std::string& text) {
    TempDir dir;
    write_file(dir.file("in"), text_bytes(text));
    // The result is not checked: a file with no armour is expected to come out unchanged rather
    // than fail.
    B64_TO_BIN(dir.file("in").c_str(), dir.file("out").c_str());
    return read_file(dir.file("out"));
}

TEST(Armour, groups_take_their_bits_from_the_least_significant_end) {
    struct Case {
        const char* text;
        const char* body;
    } cases[] = {{"abc", "hJ2Y"}, {"ab", "hJG="}, {"a", "hB=="}, {"", ""}};
    for (const Case& k : cases) {
        // Every armour is the 7-byte "-- --\r\n" header, the body, and the 9-byte "\r\n-- --\r\n"
        // trailer, so the empty input gives header and trailer with an empty body between them.
        EXPECT_EQ(armour_of(text_bytes(k.text)), std::string("-- --\r\n") + k.body + "\r\n-- --\r\n") << k.text;
    }
}

TEST(Armour, lines_break_after_64_characters) {
    std::string a48 = armour_of(Bytes(48, 0x5a));
    // 48 bytes make 16 groups of four characters, exactly one 64-character line, so the size is 7
    // + 64 + 9 = 80 and the first CR LF after the header ends that line.
    EXPECT_EQ(a48.size(), 7 + 64 + 9u);
    EXPECT_EQ(a48.find("\r\n", 7), 7 + 64u);
    std::string a49 = armour_of(Bytes(49, 0x5a));
    // 64 characters, CR LF, then the last group of one byte alone on its line.
    ASSERT_EQ(a49.size(), 7 + 64 + 2 + 4 + 9u);
    EXPECT_EQ(a49.substr(7 + 64, 2), "\r\n");
    EXPECT_EQ(a49.substr(7 + 66, 4).substr(2), "==");
}

TEST(Armour, full_groups_equal_standard_base64_of_the_reversed_bytes_reversed) {
    // The armour of a 3-byte group reads its 24 bits from the least significant end, so it is
    // standard Base64 of the reversed bytes, reversed: an outside encoder checks our output.
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    TempDir dir;
    write_file(dir.file("reversed"), Bytes(data.rbegin(), data.rend()));
    ASSERT_EQ(run({"openssl", "base64", "-A", "-in", dir.file("reversed"), "-out", dir.file("b64")}), 0);
    Bytes b64 = read_file(dir.file("b64"));
    std::string expected(b64.begin(), b64.end());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    std::reverse(expected.begin(), expected.end());
    std::string armour = armour_of(data);
    std::string body;
    // Starting at 7 skips the header, and i + 9 < size stops before the trailer; dropping CR and
    // LF leaves only group characters, in order.
    for (size_t i = 7; i + 9 < armour.size(); ++i)
        if (armour[i] != '\r' && armour[i] != '\n') body += armour[i];
    EXPECT_EQ(body, expected);
}

TEST(Armour, round_trips_any_length_and_passes_plain_files_through) {
    // The lengths sit around one, two and three bytes, around the 48-byte line, and around 1024.
    for (size_t n : {0u, 1u, 2u, 3u, 47u, 48u, 49u, 1023u, 1024u, 1025u, 5000u}) {
        Bytes data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>((i * 131) ^ (i >> 3));
        EXPECT_EQ(unarmour(armour_of(data)), data) << n;
    }
    EXPECT_EQ(unarmour("not armour at all\r\n"), text_bytes("not armour at all\r\n"));
}

TEST(Armour, decoding_stops_at_the_first_invalid_group) {
    EXPECT_EQ(unarmour("-- --\r\nhJ2YhJ2Y\r\n-- --\r\n"), text_bytes("abcabc"));
    // A space is not a group character, so decoding ends after the first group and the second is
    // lost.
    EXPECT_EQ(unarmour("-- --\r\nhJ2Y hJ2Y\r\n-- --\r\n"), text_bytes("abc"));
    EXPECT_EQ(unarmour("-- --\r\nhJ2YhB=Y\r\n-- --\r\n"), text_bytes("abc"));
    EXPECT_EQ(unarmour("-- --\r\nhJ2YhJ"), text_bytes("abc")) << "a cut group ends the data";
    // The closing line here is not "-- --", yet the body before it still decodes.
    EXPECT_EQ(unarmour("-- --\r\nhJG=\r\n----"), text_bytes("ab"));
}

TEST(Armour, at_most_ten_streams_are_open_at_once) {
    TempDir dir;
    B64Stream* open[10];
    for (int i = 0; i < 10; ++i) {
        open[i] = B64_Open(dir.file("s" + std::to_string(i)).c_str(), "wb", kFormArmoured);
        ASSERT_NE(open[i], nullptr) << i;
    }
    // With ten open, an eleventh open fails even in binary form; closing one frees its place for
    // the next open.
    EXPECT_EQ(B64_Open(dir.file("eleventh").c_str(), "wb", kFormBinary), nullptr);
    EXPECT_EQ(B64_Close(open[4]), 0);
    B64Stream* again = B64_Open(dir.file("eleventh").c_str(), "wb", kFormBinary);
    EXPECT_NE(again, nullptr);
    B64_Close(again);
    for (int i = 0; i < 10; ++i)
        if (i != 4) B64_Close(open[i]);
    // Opening for reading fails both on an empty name and on a file that does not exist.
    EXPECT_EQ(B64_Open("", "rb", kFormDetect), nullptr);
    EXPECT_EQ(B64_Open(dir.file("missing").c_str(), "rb", kFormDetect), nullptr);
}

TEST(Armour, a_write_the_disk_refuses_is_reported) {
    // /dev/full opens, but every write to it fails for want of space. The write's own result is
    // ignored, so the failure has to show in close's result.
    B64File out("/dev/full", "wb", kFormArmoured);
    ASSERT_TRUE(out);
    Bytes data(100000, 1);
    B64_Write(data.data(), 1, static_cast<uint32_t>(data.size()), out.get());
    EXPECT_NE(out.close(), 0);
}

}  // namespace
