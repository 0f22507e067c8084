// The library's boundary: exactly the listed exports, reachable by name from the shared
// library, and the item helpers that hand library buffers back.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "crypto/include/mordan32.h"
#include "crypto/items/items.h"
#include "toolkit_support.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

using namespace toolkit_test;

namespace {

// Checks the shared library's boundary. The dynamic symbol table must list exactly the functions
// in kExports and nothing else. Exports must resolve by name through dlopen, while internal C++
// names must not. The item tests build DataItem arrays with mordan::item_assign, read them back
// through GetItem and Get_Item_Stream, and release them with VB_CleanArray or VB_CleanVariable.
const std::set<std::string> kExports = {
    "R_RandomInit", "R_RandomUpdate", "R_GetRandomBytesNeeded", "R_GenerateBytes", "R_RandomFinal",
    "R_DigestInit", "R_DigestUpdate", "R_DigestFinal", "R_DigestBlock",
    "MD2Init", "MD2Update", "MD2Final", "MD4Init", "MD4Update", "MD4Final", "MD5Init", "MD5Update", "MD5Final",
    "R_GeneratePEMKeys",
    "RSAPrivateEncrypt", "RSAPrivateDecrypt", "RSAPublicEncrypt", "RSAPublicDecrypt",
    "DES_CBCInit", "DES_CBCUpdate", "DES_CBCRestart", "DES3_CBCInit", "DES3_CBCUpdate", "DES3_CBCRestart",
    "DESX_CBCInit", "DESX_CBCUpdate", "DESX_CBCRestart",
    "RC4Init", "RC4Update", "RC4XUpdate",
    "R_memset", "R_memcpy", "R_memcmp",
    "PKCS_CodeCertificationRequest_", "PKCS_DeCodeCertificationRequest_", "PKCS_CodeCertificate_",
    "PKCS_DeCodeCertificate_", "VB_PKCS_GetPKey", "PKCS_EncryptPrivateKey_", "PKCS_DecryptPrivateKey_",
    "PKCS_BuildFile_", "PKCS_OpenFile_BI", "VB_SET_Destroy_All", "BIN_TO_64", "B64_TO_BIN",
    "Get_Item_Stream", "GetItem", "VB_CleanArray", "VB_CleanVariable",
};

}  // namespace

TEST(Exports, the_shared_library_exports_exactly_the_interface) {
  if (!have_program("nm")) GTEST_SKIP() << "nm missing";
  korvel::testing::TempDir dir;
  // --defined-only drops symbols the library imports, so only what it provides is compared.
  ASSERT_EQ(run({"nm", "-D", "--defined-only", MORDAN32_LIBRARY_PATH}, dir / "symbols.txt"), 0);
  const Bytes text = read_file(dir / "symbols.txt");
  std::istringstream in(std::string(text.begin(), text.end()));
  std::set<std::string> functions, others;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // Each line holds an address, a type letter and a name. A line with fewer fields leaves name
    // empty and is skipped.
    fields >> address >> type >> name;
    if (name.empty()) continue;
    (type == "T" ? functions : others).insert(name);
  }
  // T marks a global symbol in the text section, so those names must equal kExports exactly. Any
  // other type lands in others.
  EXPECT_EQ(functions, kExports);
  // The message is built only when the expectation fails, so begin() is read only when others is
  // non-empty.
  EXPECT_TRUE(others.empty()) << "unexpected data or weak symbols, first: " << *others.begin();
}

TEST(Exports, exports_are_reachable_by_name_and_bind_inside_the_library) {
  // RTLD_NOW resolves every reference at load, so an unresolved one fails here. RTLD_LOCAL keeps
  // the symbols out of the global scope, so lookups go through this handle.
  void* library = dlopen(MORDAN32_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using DigestBlock = int32_t (*)(unsigned char*, uint32_t*, const unsigned char*, uint32_t, int32_t);
  auto digest = reinterpret_cast<DigestBlock>(dlsym(library, "R_DigestBlock"));
  ASSERT_NE(digest, nullptr);
  unsigned char out[20];
  uint32_t len = 0;
  // Id 3 on "abc" must give the SHS answer, showing the export runs the library's own digest code.
  EXPECT_EQ(digest(out, &len, reinterpret_cast<const unsigned char*>("abc"), 3, 3), 0);
  EXPECT_EQ(to_hex(out, len), "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880");
  EXPECT_EQ(dlsym(library, "_ZN6mordan8md5_initER10MD5Context"), nullptr) << "internal names stay hidden";
  using DestroyAll = int32_t (*)();
  auto destroy = reinterpret_cast<DestroyAll>(dlsym(library, "VB_SET_Destroy_All"));
  ASSERT_NE(destroy, nullptr);
  EXPECT_EQ(destroy(), 0);
  dlclose(library);
}

TEST(Items, get_item_copies_the_nth_item_and_returns_its_length) {
  DataItem items[3] = {};
  ASSERT_TRUE(mordan::item_assign(items[0], reinterpret_cast<const unsigned char*>("first"), 5));
  ASSERT_TRUE(mordan::item_assign(items[2], reinterpret_cast<const unsigned char*>("third!"), 6));
  EXPECT_EQ(items[0].Data[5], 0) << "library buffers end in a NUL not counted";
  unsigned char out[16] = {};
  // GetItem counts from 1: index 1 reads items[0] and index 3 reads items[2], while the empty
  // items[1] at index 2 gives 0.
  EXPECT_EQ(GetItem(items, 1, out), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "first");
  EXPECT_EQ(GetItem(items, 3, out), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "third!");
  EXPECT_EQ(GetItem(items, 2, out), 0u);
  // Zeroed first, so the bytes after the copy terminate the string built below.
  std::memset(out, 0, sizeof out);
  Get_Item_Stream(&items[2], out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "third!");
  // Releases the 3 items, then each pointer and length must read null and 0.
  VB_CleanArray(items, 3);
  for (const auto& item : items) {
    EXPECT_EQ(item.Data, nullptr);
    EXPECT_EQ(item.len, 0u);
  }
}

TEST(Items, cleaning_empty_items_and_a_zero_count_gives_nothing_back) {
  DataItem empty[2] = {};
  VB_CleanArray(empty, 2);
  EXPECT_EQ(empty[0].Data, nullptr);
  // Only the first `count` items are cleaned.
  DataItem some[2] = {};
  ASSERT_TRUE(mordan::item_assign(some[0], reinterpret_cast<const unsigned char*>("a"), 1));
  ASSERT_TRUE(mordan::item_assign(some[1], reinterpret_cast<const unsigned char*>("b"), 1));
  VB_CleanArray(some, 1);
  EXPECT_EQ(some[0].Data, nullptr);
  ASSERT_NE(some[1].Data, nullptr);
  // Count 0 leaves the buffer alone (a release here would be a double free below).
  VB_CleanVariable(some[1].Data, 1, 0);
  // A null pointer with count 1 is accepted.
  VB_CleanVariable(nullptr, 0, 1);
  VB_CleanVariable(some[1].Data, 1, 1);
  // Reset by hand so the item keeps no released pointer.
  some[1].Data = nullptr;
}

TEST(Items, a_released_variable_is_wiped_to_its_last_byte) {
  // The caller's length may be short (or 0, as some callers pass): the wipe covers the
  // whole allocation, the closing NUL and any slack included.
  DataItem item = {};
  const std::string secret(40, 'K');
  ASSERT_TRUE(mordan::item_assign(item, reinterpret_cast<const unsigned char*>(secret.data()), 40));
  mordan::wipe_allocation(item.Data);
  // The 40 secret bytes plus the closing NUL, 41 in all, must read zero after the wipe and before
  // release.
  EXPECT_EQ(std::count(item.Data, item.Data + 41, 0), 41);
  // Length 0 still releases the buffer, because the count is 1.
  VB_CleanVariable(item.Data, 0, 1);
}
