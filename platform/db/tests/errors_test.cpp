/*
 * Checks error mapping: vb_error_for_errno turns errno codes into VB file error numbers,
 * jet_message names its item in Jet texts but not in VB ones and gives "Error N" for unknown
 * numbers, and ado_number maps Jet numbers to ADO ones.
 */
#include "platform/db/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvel::db {
namespace {

TEST(Errors, errno_values_map_to_vb_file_errors) {
    struct Case {
        int err;
        long number;
    } cases[] = {
        {ENOENT, 53}, {ENOTDIR, 76},      {EACCES, 70}, {EROFS, 70}, {ENOSPC, 61},    {EIO, 57},
        {ENXIO, 68},  {ENAMETOOLONG, 52}, {EISDIR, 75}, {ELOOP, 75}, {ENOMEDIUM, 71},
    };
    // Streaming the errno names the failing case, since EACCES and EROFS share 70.
    for (const auto& c : cases) EXPECT_EQ(vb_error_for_errno(c.err), c.number) << c.err;
}

TEST(Errors, messages_name_their_item_and_ado_numbers_follow_the_provider) {
    EXPECT_EQ(jet_message(3024, "/a/b.mdb"), "Could not find file '/a/b.mdb'.");
    EXPECT_EQ(jet_message(3021), "No current record.");
    EXPECT_EQ(jet_message(99999), "Error 99999");
    EXPECT_EQ(jet_message(75, "/a/b.mdb"), "Path/File access error") << "VB's numbers name no item";
    EXPECT_EQ(jet_message(61), "Disk full");
    EXPECT_EQ(jet_error(3343, "x").number(), 3343);
    EXPECT_EQ(ado_number(kErrFieldExists), kErrAdoColumnExists);
    EXPECT_EQ(ado_number(kErrTableNotFound), kErrAdoTableNotFound);
    // A Jet number with no ADO counterpart falls to the generic one, while an ADO number passes
    // through unchanged.
    EXPECT_EQ(ado_number(kErrFileNotFound), kErrAdoGeneric);
    EXPECT_EQ(ado_number(kErrAdoColumnExists), kErrAdoColumnExists);
}

}  // namespace
}  // namespace korvel::db
