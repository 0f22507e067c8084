/*
 * Tests the zip archive layer end to end: writing archives from file lists (paths kept or junked,
 * under a prefix, with paired names, in memory, or from members compressed ahead) and reading them
 * back with list_members and extract_all, checking names, order, bytes and file modes. Archives
 * the writer would never produce are built straight with libzip by make_raw_archive, so refusals
 * of bad names, links, devices, clashes, damage and encryption can be driven. Most failure cases
 * compare the VbError number from error_number_of, then snapshot folders with tree to show nothing
 * was written or left behind. Cases that could exhaust memory or hang run in a bounded child
 * process, which reports its result as text along with its peak memory and time. The sweep test
 * installs a global checkpoint hook in the files layer around one write at a time and clears it
 * afterwards.
 */
#include "platform/zip/zip_archive.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/files/files.h"
#include "platform/text/vb_error.h"
#include "testing/bounded_child.h"
#include "testing/end_record_lookalike.h"
#include "testing/repeating_zip.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using korvel::VbError;
namespace kz = korvel::zip;
using korvel::testing::incompressible;
using korvel::testing::Lookalike;
using korvel::testing::TempDir;

namespace {

// Makes every missing parent folder, then writes `data` in binary, truncating any older file, so
// CR LF pairs and zero bytes land exactly as given.
void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Reads the whole file in binary; a file that cannot be opened yields an empty string rather than
// an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    // Folders are listed as well as files. Links are listed under their own name without being
    // followed, because the iterator's default options do not enter symlinked folders. A missing
    // root makes the iterator throw, so each call below also requires that folder to exist.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out.push_back(e.path().lexically_relative(root).generic_string());
    // Sorting makes the result independent of the order the file system returns entries in, so
    // tests can compare it with a literal sorted list.
    std::sort(out.begin(), out.end());
    return out;
}

// One member for make_raw_archive: a name written byte for byte, its stored data, and an optional
// unix mode that may include file type bits such as S_IFDIR or S_IFLNK.
struct RawMember {
    std::string name;
    std::string data;
    mode_t mode = 0;  // unix mode stored in the external attributes; 0 = none
};

// An archive with exactly the member names given, as a hostile tool could write it.
void make_raw_archive(const fs::path& archive, const std::vector<RawMember>& members) {
    int err = 0;
    // ZIP_TRUNCATE discards whatever the path held, so reusing a path for another archive starts
    // from an empty one.
    zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // An ASSERT in a void helper returns only from the helper; the calling test goes on, with the
    // failure already recorded.
    ASSERT_NE(z, nullptr);
    for (const auto& m : members) {
        // libzip does not free the buffer. The member data are read when zip_close writes the
        // archive, and at that point `members`, held by the caller, is still alive.
        zip_source_t* src = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
        // ZIP_FL_ENC_RAW adds the name as raw bytes, so names with "..", backslashes, drive
        // letters or a leading slash reach the archive unchanged.
        const zip_int64_t i = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_RAW);
        ASSERT_GE(i, 0) << m.name;
        // Members are stored rather than compressed, so their bytes sit verbatim in the file; the
        // damaged-member case relies on this to flip a data byte by its offset from the name.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
        // A unix mode goes in the high 16 bits of the external attributes, with the host set to
        // unix; a zero mode leaves libzip's default attributes.
        if (m.mode != 0)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(m.mode) << 16);
    }
    // The archive is actually written here; a nonzero result means no usable archive exists.
    ASSERT_EQ(zip_close(z), 0);
}

// Runs f and returns the number of the VbError it throws, or 0 when f returns normally. Any other
// exception passes through to the test, where gtest reports it as a failure.
long error_number_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const VbError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace

// Following the table, Keep drops a leading slash, "." parts and leading ".." parts, so
// "../up/a.txt" becomes "up/a.txt". Junk keeps only the file name.
TEST(ZipArchive, member_names_keep_or_drop_the_path) {
    struct Case {
        const char* file;
        kz::Paths paths;
        const char* name;
    };
    const Case cases[] = {
        {"/home/u/PLANO/empresa.txt", kz::Paths::Keep, "home/u/PLANO/empresa.txt"},
        {"/home/u/PLANO/empresa.txt", kz::Paths::Junk, "empresa.txt"},
        {"PLANO/./a.txt", kz::Paths::Keep, "PLANO/a.txt"},
        {"../up/a.txt", kz::Paths::Keep, "up/a.txt"},
        {"a.txt", kz::Paths::Keep, "a.txt"},
    };
    // The input path is streamed after a failure so each row identifies itself.
    for (const auto& c : cases) EXPECT_EQ(kz::member_name(c.file, c.paths), c.name) << c.file;
}

TEST(ZipArchive, round_trip_keeps_contents_order_and_paths) {
    TempDir dir;
    const fs::path src = dir.path() / "src";
    // Binary content with every byte value, an empty file and a text with CR LF.
    std::string binary;
    // 256 * 40 = 10240 bytes, the values 0 to 255 repeated forty times, so any mangled byte shows
    // in the comparison.
    for (int i = 0; i < 256 * 40; ++i) binary += static_cast<char>(i % 256);
    write_file(src / "z.xls", binary);
    write_file(src / "sub" / "a.mdb", "");
    // The CR LF pairs must come back unchanged, which shows there is no text-mode translation when
    // writing or unpacking.
    write_file(src / "m.txt", "uno\r\ndos\r\n");
    const std::vector<fs::path> files = {src / "z.xls", src / "sub" / "a.mdb", src / "m.txt"};

    // The archive path is written once per mode. Expected names are recomputed with member_name,
    // so Keep's names follow wherever TempDir happens to be.
    for (auto paths : {kz::Paths::Junk, kz::Paths::Keep}) {
        const fs::path archive = dir.path() / "out.zip";
        kz::write_archive(archive, files, paths);
        std::vector<std::string> expected_names;
        for (const auto& f : files) expected_names.push_back(kz::member_name(f, paths));
        // list_members must give the names in the order the files were passed, not sorted.
        EXPECT_EQ(kz::list_members(archive), expected_names);

        const fs::path target = dir.path() / "target";
        const auto unpacked = kz::extract_all(archive, target);
        ASSERT_EQ(unpacked.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // extract_all returns target plus member name in generic form, in archive order, so
            // index i of the result matches index i of `files`.
            EXPECT_EQ(unpacked[i], (target / expected_names[i]).generic_string());
            EXPECT_EQ(read_file(unpacked[i]), read_file(files[i])) << expected_names[i];
        }
        // The target is cleared between modes, so the second pass unpacks into an empty folder and
        // its count of three is its own.
        fs::remove_all(target);
    }
}

TEST(ZipArchive, written_archives_are_read_by_a_standard_unzip) {
    // std::system returns 0 only when the shell ran unzip -v successfully, so a missing unzip
    // skips the test instead of failing it.
    if (std::system("unzip -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
    TempDir dir;
    write_file(dir.path() / "a.txt", std::string(5000, 'x'));
    write_file(dir.path() / "b.txt", "hola");
    const fs::path archive = dir.path() / "t.zip";
    kz::write_archive(archive, {dir.path() / "a.txt", dir.path() / "b.txt"}, kz::Paths::Junk);
    // -t tests every member's data and -q keeps it quiet; the path is single-quoted for the shell,
    // and exit status 0 means unzip found no error.
    const std::string cmd = "unzip -tq '" + archive.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ZipArchive, new_archives_and_unpacked_files_are_their_owners_only_and_an_old_archive_keeps_its_mode) {
    TempDir dir;
    // Under a 022 umask a plain new file would be 0644. Expecting 0600 shows the writer narrows
    // the mode itself rather than relying on the umask, which is restored at the end.
    const mode_t umask_antes = ::umask(022);
    write_file(dir.path() / "a.txt", "datos del contribuyente");
    for (const auto existing : {kz::Existing::Replace, kz::Existing::AddTo}) {
        // Each mode gets its own archive name, so the Replace pass's "nuevo.kor" is still there
        // for the extraction check below.
        const fs::path archive = dir.path() / (existing == kz::Existing::Replace ? "nuevo.kor" : "sumado.kor");
        kz::write_archive(archive, {dir.path() / "a.txt"}, kz::Paths::Junk, existing);
        EXPECT_EQ(fs::status(archive).permissions(), fs::perms(0600)) << archive;
        // After the owner widens the mode to 0640, writing again, by replacing or by adding, must
        // keep 0640 rather than resetting it to 0600.
        fs::permissions(archive, fs::perms(0640));
        kz::write_archive(archive, {dir.path() / "a.txt"}, kz::Paths::Junk, existing);
        EXPECT_EQ(fs::status(archive).permissions(), fs::perms(0640)) << archive;
    }
    // A failed write of a new archive leaves no empty file behind.
    EXPECT_NE(error_number_of(
                  [&] { kz::write_archive(dir.path() / "nada.kor", {dir.path() / "falta.txt"}, kz::Paths::Junk); }),
              0);
    // The missing input makes the write fail, and the new archive's path must not exist at all
    // afterwards.
    EXPECT_FALSE(fs::exists(dir.path() / "nada.kor"));
    const auto unpacked = kz::extract_all(dir.path() / "nuevo.kor", dir.path() / "fuera");
    ASSERT_EQ(unpacked.size(), 1u);
    // A member unpacked from the Replace archive is also owner-only under the same 022 umask.
    EXPECT_EQ(fs::status(unpacked[0]).permissions(), fs::perms(0600));
    ::umask(umask_antes);
}

TEST(ZipArchive, unpacking_replaces_existing_files_and_makes_stored_folders) {
    TempDir dir;
    // "docs/" carries S_IFDIR and a trailing slash, an explicit folder member. "./top.txt" starts
    // with a dot part that extract_all drops, so it lands at t/top.txt.
    make_raw_archive(dir.path() / "a.zip",
                     {{"docs/", "", S_IFDIR | 0755}, {"docs/n1.txt", "nuevo"}, {"./top.txt", "arriba"}});
    // The older, longer file must be replaced whole. Overwriting it in place would leave the tail
    // of "viejo y largo" after "nuevo".
    write_file(dir.path() / "t" / "docs" / "n1.txt", "viejo y largo");
    const auto unpacked = kz::extract_all(dir.path() / "a.zip", dir.path() / "t");
    // Here the returned list holds only the two file members; the folder member "docs/" makes its
    // folder but is not returned.
    EXPECT_EQ(unpacked, (std::vector<fs::path>{(dir.path() / "t/docs/n1.txt").generic_string(),
                                               (dir.path() / "t/top.txt").generic_string()}));
    EXPECT_EQ(read_file(dir.path() / "t" / "docs" / "n1.txt"), "nuevo");
    // tree lists everything under t, so any staging folder or temporary used while unpacking would
    // show up here.
    EXPECT_EQ(tree(dir.path() / "t"), (std::vector<std::string>{"docs", "docs/n1.txt", "top.txt"}))
        << "no staging folder is left behind";
}

TEST(ZipArchive, hostile_archives_are_refused_with_nothing_written) {
    struct Case {
        const char* why;
        std::vector<RawMember> members;
    };
    // Each case puts one bad member after a good "ok.txt", so the refusal must come before even
    // the good member is unpacked.
    const std::vector<Case> cases = {
        {"climbs out", {{"ok.txt", "a"}, {"../x.txt", "evil"}}},
        {"climbs out through a folder", {{"ok.txt", "a"}, {"sub/../../x.txt", "evil"}}},
        {"absolute", {{"ok.txt", "a"}, {"/tmp/x.txt", "evil"}}},
        {"backslashes that climb out", {{"ok.txt", "a"}, {"..\\..\\x.txt", "evil"}}},
        {"drive letter", {{"ok.txt", "a"}, {"C:\\x.txt", "evil"}}},
        {"drive letter with slash", {{"ok.txt", "a"}, {"c:/x.txt", "evil"}}},
        {"symbolic link", {{"ok.txt", "a"}, {"link", "/etc/passwd", S_IFLNK | 0777}}},
        {"device", {{"ok.txt", "a"}, {"dev", "", S_IFCHR | 0644}}},
        {"a name longer than a file name may be", {{"ok.txt", "a"}, {std::string(5000, 'n') + ".txt", "x"}}},
        {"a folder name longer than a file name may be", {{"ok.txt", "a"}, {std::string(300, 'd') + "/x.txt", "x"}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path archive = dir.path() / "evil.zip";
        make_raw_archive(archive, c.members);
        // The target sits two levels under a folder that does not exist yet, so a refusal that
        // made folders first would leave "deep" in the tree.
        const fs::path target = dir.path() / "deep" / "target";
        EXPECT_EQ(error_number_of([&] { kz::extract_all(archive, target); }), kz::kErrBadArchive) << c.why;
        // The whole temporary folder must hold only the archive: no target, no "deep" parent and
        // no staging leftovers.
        EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"evil.zip"})) << c.why;
    }
}

TEST(ZipArchive, a_member_that_is_both_file_and_folder_raises_a_path_error) {
    struct Case {
        const char* why;
        std::vector<RawMember> members;
    };
    // The clash is tested in both orders, since a check made only against members already placed
    // would catch just one of them.
    const std::vector<Case> cases = {
        {"file first", {{"a", "file"}, {"a/b.txt", "inside"}}},
        {"folder first", {{"a/b.txt", "inside"}, {"a", "file"}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        make_raw_archive(dir.path() / "clash.zip", c.members);
        // -1 remains if a non-VbError exception was thrown, so the expectation below fails along
        // with the ADD_FAILURE; 0 means the extraction wrongly succeeded.
        long number = -1;
        try {
            kz::extract_all(dir.path() / "clash.zip", dir.path() / "t");
            number = 0;
        } catch (const VbError& e) {
            number = e.number();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.why << ": not a VbError: " << e.what();
        }
        EXPECT_EQ(number, kz::kErrPathAccess) << c.why;
        // tree throws for a missing folder, so this also requires extract_all to have made t and
        // left it empty.
        EXPECT_EQ(tree(dir.path() / "t"), std::vector<std::string>{}) << c.why;
    }
}

TEST(ZipArchive, a_link_planted_in_the_target_folder_is_not_followed) {
    TempDir dir;
    fs::create_directories(dir.path() / "outside");
    fs::create_directories(dir.path() / "target");
    // target/sub links to a folder outside the target, and target/f.txt to a file outside it; both
    // are planted before any extraction.
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "target" / "sub");
    // The file link is made before outside/f.txt exists; the next line creates its target.
    fs::create_symlink(dir.path() / "outside" / "f.txt", dir.path() / "target" / "f.txt");
    write_file(dir.path() / "outside" / "f.txt", "keep");
    make_raw_archive(dir.path() / "a.zip", {{"f.txt", "replaced"}});
    // Unpacking f.txt must replace the link itself: the outside file keeps "keep", and
    // target/f.txt becomes a regular file.
    kz::extract_all(dir.path() / "a.zip", dir.path() / "target");
    EXPECT_EQ(read_file(dir.path() / "outside" / "f.txt"), "keep") << "the link is replaced, not its target";
    EXPECT_EQ(read_file(dir.path() / "target" / "f.txt"), "replaced");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "target" / "f.txt"));

    // A member under "sub" would be written through the planted folder link, so extract_all must
    // raise kErrPathAccess instead of following it.
    make_raw_archive(dir.path() / "b.zip", {{"sub/x.txt", "evil"}});
    EXPECT_EQ(error_number_of([&] { kz::extract_all(dir.path() / "b.zip", dir.path() / "target"); }),
              kz::kErrPathAccess);
    // The outside folder still holds only its own file, nothing from b.zip.
    EXPECT_EQ(tree(dir.path() / "outside"), (std::vector<std::string>{"f.txt"}));
}

TEST(ZipArchive, a_clash_found_late_leaves_the_target_as_it_was) {
    // The clash is with the last member: nothing before it may be moved into place.
    struct Case {
        const char* why;
        // Each case plants something named "sub" in the target before extraction.
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Case> cases = {
        {"a file where the archive has a folder", [](const fs::path& t) { write_file(t / "sub", "mine"); }},
        {"a link where the archive has a folder",
         [](const fs::path& t) { fs::create_symlink(t.parent_path() / "outside", t / "sub"); }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directories(dir.path() / "outside");
        fs::create_directories(dir.path() / "target");
        c.plant(dir.path() / "target");
        // first.txt and new/x.txt are valid, while sub/second.txt collides with the plant. Since
        // the clash comes last, the earlier members must also be kept out of the target.
        make_raw_archive(dir.path() / "a.zip", {{"first.txt", "1"}, {"new/x.txt", "2"}, {"sub/second.txt", "3"}});
        EXPECT_EQ(error_number_of([&] { kz::extract_all(dir.path() / "a.zip", dir.path() / "target"); }),
                  kz::kErrPathAccess)
            << c.why;
        // Only the plant remains. tree does not follow the planted link, so in the link case "sub"
        // is listed alone.
        EXPECT_EQ(tree(dir.path() / "target"), (std::vector<std::string>{"sub"})) << c.why;
        // Nothing reached the outside folder through the link.
        EXPECT_EQ(tree(dir.path() / "outside"), std::vector<std::string>{}) << c.why;
    }
}

// Modes 0644, 0755 and 0600 carry no file type bits; the members must still unpack as plain files,
// and "dir/" must still yield a folder that holds in.txt.
TEST(ZipArchive, members_with_permission_bits_only_are_plain_files) {
    TempDir dir;
    make_raw_archive(dir.path() / "a.zip",
                     {{"plain.txt", "text", 0644}, {"dir/", "", 0755}, {"dir/in.txt", "x", 0600}});
    kz::extract_all(dir.path() / "a.zip", dir.path() / "t");
    EXPECT_EQ(read_file(dir.path() / "t" / "plain.txt"), "text");
    EXPECT_EQ(read_file(dir.path() / "t" / "dir" / "in.txt"), "x");
}

TEST(ZipArchive, bad_archives_raise_and_leave_the_target_untouched) {
    TempDir dir;
    write_file(dir.path() / "not.zip", "this is plain text, not an archive at all");
    // A zero-byte file must be refused like any other non-archive.
    write_file(dir.path() / "empty.zip", "");
    // A damaged member: flip bytes inside its (stored) data so its checksum fails.
    make_raw_archive(dir.path() / "bad.zip", {{"first.txt", "fine"}, {"second.txt", std::string(200, 'q')}});
    {
        std::string bytes = read_file(dir.path() / "bad.zip");
        // find returns the first copy of the name, the one in the local header before the stored
        // data. Flipping the byte 60 past it damages that member's bytes without touching the
        // central directory, which is why listing bad.zip still succeeds below.
        const size_t at = bytes.find("second.txt");
        ASSERT_NE(at, std::string::npos);
        bytes[at + 60] ^= 0x55;
        std::ofstream(dir.path() / "bad.zip", std::ios::binary) << bytes;
    }
    // A member whose flags claim strong encryption, which no libzip reads.
    const unsigned char strong[] = {
        0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x8d, 0xeb,
        0xea, 0x43, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x63, 0x2e,
        0x74, 0x78, 0x74, 0x74, 0x72, 0x65, 0x73, 0x50, 0x4b, 0x01, 0x02, 0x14, 0x03, 0x13, 0xff, 0xf9,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x8d, 0xeb, 0xea, 0x43, 0x04, 0x00, 0x00, 0x00, 0x04,
        0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa4,
        0x01, 0x00, 0x00, 0x00, 0x00, 0x63, 0x2e, 0x74, 0x78, 0x74, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x33, 0x00, 0x00, 0x00, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    write_file(dir.path() / "strong.zip", std::string(reinterpret_cast<const char*>(strong), sizeof strong));
    struct Case {
        const char* archive;
        long error;
    };
    const Case cases[] = {
        {"missing.zip", 53}, {"not.zip", 321}, {"empty.zip", 321}, {"bad.zip", 321}, {"strong.zip", 321}};
    for (const auto& c : cases) {
        const fs::path target = dir.path() / "t";
        // Each case starts with an old first.txt in the target, so the checks below show whether
        // any member, even bad.zip's valid "first.txt", replaced it.
        write_file(target / "first.txt", "old");
        EXPECT_EQ(error_number_of([&] {
                      // A password source is supplied so that strong.zip fails because of its
                      // member, not for want of a password.
                      kz::extract_all(dir.path() / c.archive, target, [] { return std::optional<std::string>("x"); });
                  }),
                  c.error)
            << c.archive;
        // The target keeps exactly its old file: nothing added, nothing replaced.
        EXPECT_EQ(tree(target), (std::vector<std::string>{"first.txt"})) << c.archive;
        EXPECT_EQ(read_file(target / "first.txt"), "old") << c.archive;
        // Listing reads only the directory, so bad.zip and strong.zip list without error (0),
        // while the missing, plain and empty files raise the same number as unpacking.
        EXPECT_EQ(error_number_of([&] { kz::list_members(dir.path() / c.archive); }),
                  std::string(c.archive) == "bad.zip" || std::string(c.archive) == "strong.zip" ? 0 : c.error)
            << c.archive;
    }
}

TEST(ZipArchive, writing_refuses_bad_lists_and_keeps_an_older_archive) {
    TempDir dir;
    write_file(dir.path() / "a.txt", "a");
    write_file(dir.path() / "sub" / "a.txt", "b");
    const fs::path archive = dir.path() / "out.zip";
    kz::write_archive(archive, {dir.path() / "a.txt"}, kz::Paths::Junk);
    // A byte copy of the good archive, compared at the end to show that each failed write left it
    // untouched.
    const std::string before = read_file(archive);

    // An empty file list raises 5.
    EXPECT_EQ(error_number_of([&] { kz::write_archive(archive, {}, kz::Paths::Junk); }), 5);
    EXPECT_EQ(error_number_of([&] {
                  // One missing input among existing ones raises 53.
                  kz::write_archive(archive, {dir.path() / "a.txt", dir.path() / "nope.txt"}, kz::Paths::Junk);
              }),
              53);
    // With paths junked both files map to "a.txt"; the duplicate name raises 5.
    EXPECT_EQ(error_number_of([&] {
                  kz::write_archive(archive, {dir.path() / "a.txt", dir.path() / "sub" / "a.txt"}, kz::Paths::Junk);
              }),
              5);
    // An archive in a folder that does not exist raises 76.
    EXPECT_EQ(error_number_of(
                  [&] { kz::write_archive(dir.path() / "no" / "x.zip", {dir.path() / "a.txt"}, kz::Paths::Junk); }),
              76);
    EXPECT_EQ(read_file(archive), before);

    // The same names with their paths are distinct members.
    kz::write_archive(archive, {dir.path() / "a.txt", dir.path() / "sub" / "a.txt"}, kz::Paths::Keep);
    EXPECT_EQ(kz::list_members(archive).size(), 2u);
}

TEST(ZipArchive, encrypted_members_ask_for_the_password_once) {
    // AES-256 is used if this libzip can encrypt with it, otherwise traditional PKWARE encryption;
    // with neither available the test is skipped.
    zip_uint16_t method = ZIP_EM_AES_256;
    if (!zip_encryption_method_supported(method, 1)) method = ZIP_EM_TRAD_PKWARE;
    if (!zip_encryption_method_supported(method, 1)) GTEST_SKIP() << "this libzip cannot encrypt";
    TempDir dir;
    const fs::path archive = dir.path() / "secret.zip";
    {
        int err = 0;
        zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        // The strings are static so their buffers outlive zip_close, which reads the sources when
        // it writes the archive.
        static const std::string a = "uno", b = "dos";
        for (const auto* data : {&a, &b}) {
            const std::string name = *data + ".txt";
            const auto i = zip_file_add(z, name.c_str(), zip_source_buffer(z, data->data(), data->size(), 0), 0);
            ASSERT_GE(i, 0);
            // Both members share one password, so a single answer unlocks them.
            ASSERT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), method, "clave"), 0);
        }
        ASSERT_EQ(zip_close(z), 0);
    }
    int asked = 0;
    // The source is asked once for the whole archive, not once per encrypted member.
    const auto unpacked = kz::extract_all(archive, dir.path() / "ok", [&]() -> std::optional<std::string> {
        ++asked;
        return "clave";
    });
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(unpacked.size(), 2u);
    // Members come back in archive order, so the second one is "dos.txt".
    EXPECT_EQ(read_file(unpacked[1]), "dos");

    struct Case {
        const char* why;
        kz::PasswordSource source;
    };
    // No source, a source that gives nothing, and a wrong password all end in kErrBadArchive.
    const Case cases[] = {
        {"no password source", {}},
        {"the user gave none", [] { return std::optional<std::string>(); }},
        {"a wrong password", [] { return std::optional<std::string>("otra"); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_number_of([&] { kz::extract_all(archive, dir.path() / "bad", c.source); }), kz::kErrBadArchive)
            << c.why;
        // "bad" must exist and be empty, since tree throws on a missing folder.
        EXPECT_EQ(tree(dir.path() / "bad"), std::vector<std::string>{}) << c.why;
    }
}

TEST(ZipArchive, adding_to_an_archive_keeps_its_members_and_replaces_same_names) {
    TempDir dir;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) write_file(dir.path() / n, std::string("old ") + n);
    const fs::path archive = dir.path() / "r.kor";
    // AddTo on a path with no archive yet creates one.
    kz::write_archive(archive, {dir.path() / "a.txt", dir.path() / "b.txt"}, kz::Paths::Junk, kz::Existing::AddTo);
    write_file(dir.path() / "b.txt", "new b");
    // This call adds c.txt and replaces b.txt with its new contents; the listing must read a, b, c
    // and not a, c, b.
    kz::write_archive(archive, {dir.path() / "c.txt", dir.path() / "b.txt"}, kz::Paths::Junk, kz::Existing::AddTo);
    EXPECT_EQ(kz::list_members(archive), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    const auto unpacked = kz::extract_all(archive, dir.path() / "out");
    // Index 1 is b.txt, which must now hold the new text.
    EXPECT_EQ(read_file(unpacked[1]), "new b");

    // Replacing writes a fresh archive; a file that is not an archive cannot be added to.
    kz::write_archive(archive, {dir.path() / "c.txt"}, kz::Paths::Junk, kz::Existing::Replace);
    EXPECT_EQ(kz::list_members(archive), (std::vector<std::string>{"c.txt"}));
    write_file(dir.path() / "plain.zip", "plain text");
    // Adding to a file that is not an archive raises kErrBadArchive and leaves that file as it
    // was.
    EXPECT_EQ(error_number_of([&] {
                  kz::write_archive(dir.path() / "plain.zip", {dir.path() / "a.txt"}, kz::Paths::Junk,
                                    kz::Existing::AddTo);
              }),
              kz::kErrBadArchive);
    EXPECT_EQ(read_file(dir.path() / "plain.zip"), "plain text");
}

// An archive is written in a held temporary beside it, libzip's own temporary in that
// temporary's folder: a sweep of the folder while libzip writes (at the writer's checkpoint)
// takes neither, a new or added-to archive comes whole, and nothing else stays beside it.
TEST(ZipArchive, a_sweep_while_an_archive_is_written_takes_nothing_of_it) {
    TempDir dir;
    for (const char* n : {"a.txt", "b.txt"}) write_file(dir.path() / n, std::string("contents of ") + n);
    const fs::path archive = dir.path() / "r.kor";
    for (const kz::Existing existing : {kz::Existing::Replace, kz::Existing::AddTo}) {
        std::vector<std::string> while_written;
        // The hook runs at the writer's checkpoint while libzip is writing. It sweeps stale
        // temporaries in the folder and for the archive, then records the tree as it stands after
        // the sweep.
        korvel::files::set_checkpoint_hook([&](std::string_view point) {
            EXPECT_EQ(point, "archive: being written");
            korvel::files::remove_stale_temporaries_in(dir.path());
            korvel::files::remove_stale_temporaries(archive);
            while_written = tree(dir.path());
        });
        kz::write_archive(archive, {dir.path() / (existing == kz::Existing::Replace ? "a.txt" : "b.txt")},
                          kz::Paths::Junk, existing);
        // The hook is global to the files layer, so it is cleared after each write.
        korvel::files::set_checkpoint_hook({});
        // The temporary's folder, its mark, the temporary and libzip's own beside it.
        const std::string prefix = korvel::files::temporary_prefix(archive);
        std::vector<std::string> of_the_write;
        // Only entries beginning with the archive's temporary prefix belong to this write; each is
        // cut past the prefix and six more characters before the checks below.
        for (const std::string& n : while_written)
            if (n.starts_with(prefix)) of_the_write.push_back(n.substr(prefix.size() + 6));
        // Exactly four such entries must survive the sweep; if not, the whole snapshot is printed.
        ASSERT_EQ(of_the_write.size(), 4u) << ::testing::PrintToString(while_written);
        // Sorted, the temporary's folder comes first with nothing left after the cut. The second
        // entry, its mark, is not checked by name.
        EXPECT_EQ(of_the_write[0], "");
        EXPECT_EQ(of_the_write[2], "/nuevo");
        // libzip's own temporary sits beside "nuevo" in that folder: "/nuevo." followed by six
        // more characters, 13 in all.
        EXPECT_TRUE(of_the_write[3].starts_with("/nuevo.") && of_the_write[3].size() == 13) << of_the_write[3];
        // After the write, only the inputs and the archive remain in the folder.
        EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "r.kor"}));
    }
    // The Replace pass wrote a.txt fresh, and the AddTo pass added b.txt to it.
    EXPECT_EQ(kz::list_members(archive), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(ZipArchive, the_chosen_level_decides_how_hard_members_are_compressed) {
    TempDir dir;
    // Lines shaped like a flat table's: compressible, but not so plainly that every level agrees.
    std::string table;
    // i * 7919 % 100003 scatters the numbers and i * 31.25 adds decimals, so the text compresses,
    // but not trivially.
    for (int i = 0; i < 20000; ++i)
        table += "I" + std::to_string(i * 7919 % 100003) + "\x01" + std::to_string(i * 31.25) + "\x01Renglon " +
                 std::to_string(i % 97) + "\r\n";
    write_file(dir.path() / "t.txt", table);
    std::map<kz::Level, zip_uint64_t> packed;
    for (kz::Level level : {kz::Level::Fast, kz::Level::Balanced}) {
        // The level's integer value names each archive, so the two levels write separate files.
        const fs::path archive = dir.path() / ("a" + std::to_string(static_cast<int>(level)) + ".zip");
        kz::write_archive(archive, {dir.path() / "t.txt"}, kz::Paths::Junk, kz::Existing::Replace, level);
        int err = 0;
        zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
        ASSERT_NE(z, nullptr);
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, 0, 0, &st), 0);
        // Both levels must deflate the member and make it smaller.
        EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
        EXPECT_LT(st.comp_size, st.size);
        packed[level] = st.comp_size;
        // zip_discard closes the archive without writing anything back.
        zip_discard(z);
        const auto out = kz::extract_all(archive, dir.path() / ("out" + std::to_string(static_cast<int>(level))));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(read_file(out[0]), table);
    }
    // On this text, Fast must leave a larger compressed member than Balanced.
    EXPECT_GT(packed[kz::Level::Fast], packed[kz::Level::Balanced]);
}

namespace {

using korvel::testing::Piece;
using korvel::testing::RepeatingMember;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// One MiB of zeros, `n` times.
std::vector<Piece> zeros_mib(std::uint64_t n) { return {Piece{std::string(kMiB, '\0'), n}}; }

// Unpacks `archive` in a child process limited to `budget_mb` above its size, and returns
// the VbError number it ended with (0: unpacked) and what it took.
korvel::testing::ChildOutcome unpack_bounded(const fs::path& archive, const fs::path& folder, const kz::Limits& limits,
                                             double budget_mb = 64) {
    // The child unpacks with no password source and the given limits, and reports the VbError
    // number as text; budget_mb caps its memory.
    return korvel::testing::run_in_bounded_child(
        [&] { return std::to_string(error_number_of([&] { kz::extract_all(archive, folder, {}, limits); })); },
        budget_mb, 60);
}

}  // namespace

// Archives that unpack to far more than they weigh: each is refused with 321 within seconds
// and a small memory budget, and leaves the target folder empty.
TEST(ZipArchive, unpacking_stops_at_the_limits_of_member_kind_and_archive) {
    TempDir dir;
    // Small limits: 4 MiB per member, 6 MiB in all, 8 members, and 2 MiB for names ending ".MDB".
    kz::Limits small;
    small.member = 4 * kMiB;
    small.total = 6 * kMiB;
    small.members = 8;
    small.by_ending = {{".MDB", 2 * kMiB}};
    const struct {
        const char* what;
        std::vector<RepeatingMember> members;
        kz::Limits limits;
    } cases[] = {
        // Defaults: a backup-sized archive of 3 MB holding a 3 GiB member.
        {"a 3 GiB member, declared", {{"x.mdb", zeros_mib(3072), std::nullopt}}, kz::Limits{}},
        {"a 3 GiB member declaring 1 KiB", {{"x.mdb", zeros_mib(3072), 1024}}, kz::Limits{}},
        {"a member over its own limit", {{"a.txt", zeros_mib(5), std::nullopt}}, small},
        {"a member lying under its limit", {{"a.txt", zeros_mib(5), 10}}, small},
        {"a member over the limit of its ending", {{"db/base.mdb", zeros_mib(3), std::nullopt}}, small},
        {"a lying member over the limit of its ending", {{"db/base.Mdb", zeros_mib(3), 10}}, small},
        {"members together over the total",
         {{"a.txt", zeros_mib(3), std::nullopt}, {"b.txt", zeros_mib(3), std::nullopt}, {"c.txt", zeros_mib(1), 5}},
         small},
        {"lying members together over the total", {{"a.txt", zeros_mib(4), 1}, {"b.txt", zeros_mib(4), 1}}, small},
        {"too many members",
         [] {
             std::vector<RepeatingMember> many;
             // Nine one-byte members, one more than the limit of eight.
             for (int i = 0; i < 9; ++i) many.push_back({"m" + std::to_string(i), {Piece{"x", 1}}, std::nullopt});
             return many;
         }(),
         small},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = dir / "bomb.zip", target = dir / "out";
        korvel::testing::write_repeating_zip(archive, c.members);
        // Each archive stays under 4 MiB, far less than it would unpack to.
        EXPECT_LT(fs::file_size(archive), 4 * kMiB);
        const auto outcome = unpack_bounded(archive, target, c.limits);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        // The child must report 321 for every case.
        EXPECT_EQ(outcome.report, "321");
        EXPECT_LT(outcome.peak_mb, 64);
        EXPECT_LT(outcome.seconds, 10);
        // The target may be missing or empty, but nothing may be left in it.
        EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target));
        fs::remove_all(target);
    }
}

// An archive of more members than its kind may hold is refused by the count its end record
// declares, before any member is read or checked: even when the members themselves are damaged,
// the refusal is for their number. Within 256 MB; the child's time limit only guards a hang.
TEST(ZipArchive, too_many_members_are_refused_by_their_count_before_any_is_read) {
    TempDir dir;
    kz::Limits backup_like;
    backup_like.members = 256;
    const struct {
        const char* what;
        std::uint64_t count;
        bool broken;
        std::size_t most;
        std::optional<kz::Refusal> refusal;  // nothing: unpacked
    } cases[] = {
        {"100,000 empty members, in 64-bit end records", 100'000, false, 256, kz::Refusal::TooManyMembers},
        {"100,000 members whose headers are damaged", 100'000, true, 256, kz::Refusal::TooManyMembers},
        {"50,000 empty members", 50'000, false, 256, kz::Refusal::TooManyMembers},
        {"257 members, one too many", 257, true, 256, kz::Refusal::TooManyMembers},
        {"256 damaged members, as many as allowed", 256, true, 256, kz::Refusal::NotAnArchive},
        {"256 empty members", 256, false, 256, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = dir / "many.zip", target = dir / "out";
        korvel::testing::write_empty_members_zip(archive, c.count, c.broken);
        kz::Limits limits;
        limits.members = c.most;
        const auto outcome = korvel::testing::run_in_bounded_child(
            [&] {
                std::string said;
                // Road 0 lists and road 1 unpacks. Each appends its count or "refused N" and a
                // semicolon, so both must agree for the report to match.
                for (int road = 0; road < 2; ++road) {
                    try {
                        if (road == 0)
                            said += std::to_string(kz::list_members(archive, limits).size());
                        else
                            said += std::to_string(kz::extract_all(archive, target, {}, limits).size());
                    } catch (const kz::ArchiveRefused& e) {
                        said += "refused " + std::to_string(static_cast<int>(e.reason()));
                    }
                    said += ";";
                }
                return said;
            },
            256, 30);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        const std::string expected =
            c.refusal ? "refused " + std::to_string(static_cast<int>(*c.refusal)) : std::to_string(c.count);
        EXPECT_EQ(outcome.report, expected + ";" + expected + ";");
        // Memory stays under 256 MB even for 100,000 members, because they are refused by count
        // before any is read.
        EXPECT_LT(outcome.peak_mb, 256);
        if (c.refusal) {
            EXPECT_TRUE(!fs::exists(target) || fs::is_empty(target));
        }
        fs::remove_all(target);
    }
    // The 64-bit end records give the count whole; an archive without an end record gives none.
    korvel::testing::write_empty_members_zip(dir / "wide.zip", 70'000);
    // 100 bytes of 'x' hold no end record, so declared_members gives nothing.
    write_file(dir / "none.zip", std::string(100, 'x'));
    for (const auto& [name, count] : {std::pair{"wide.zip", std::optional<std::uint64_t>(70'000)},
                                      std::pair{"none.zip", std::optional<std::uint64_t>()}}) {
        // declared_members reads the count through an open descriptor.
        const int fd = ::open((dir / name).c_str(), O_RDONLY);
        EXPECT_EQ(kz::declared_members(fd), count) << name;
        ::close(fd);
    }
    kz::Limits wide;
    wide.members = 70'000;
    // With the limit raised to 70,000, every member lists.
    EXPECT_EQ(kz::list_members(dir / "wide.zip", wide).size(), 70'000u);
}

// What stands at the archive's name and is no file (a folder, a pipe, a link to a device) is
// refused at once as such, a pipe without waiting for a writer; a missing archive stays 53.
TEST(ZipArchive, an_archive_that_is_no_file_is_refused_as_such) {
    TempDir dir;
    fs::create_directory(dir / "folder.zip");
    // No process ever opens the pipe for writing; if either call waited on it, the child would hit
    // its time limit and `finished` would be false.
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
    // A link to a character device: following it leads to no regular file.
    fs::create_symlink("/dev/zero", dir / "zero.zip");
    for (const char* name : {"folder.zip", "pipe.zip", "zero.zip"}) {
        SCOPED_TRACE(name);
        // Running in a child means a blocked open or an endless read of /dev/zero ends at the
        // child's limits instead of hanging the test run.
        const auto outcome = korvel::testing::run_in_bounded_child(
            [&] {
                std::string said;
                try {
                    kz::extract_all(dir / name, dir / "out");
                } catch (const kz::ArchiveRefused& e) {
                    said += e.reason() == kz::Refusal::NotRegular ? "not a file;" : "other;";
                }
                try {
                    kz::list_members(dir / name);
                } catch (const kz::ArchiveRefused& e) {
                    said += e.reason() == kz::Refusal::NotRegular ? "not a file;" : "other;";
                }
                return said;
            },
            256, 20);
        ASSERT_TRUE(outcome.finished) << outcome.report;
        EXPECT_EQ(outcome.report, "not a file;not a file;");
    }
    // A missing path is not refused as NotRegular; it raises 53.
    EXPECT_EQ(error_number_of([&] { kz::extract_all(dir / "missing.zip", dir / "out"); }), 53);
}

// Members within every limit unpack whole, repeated pieces and all.
TEST(ZipArchive, members_within_the_limits_unpack_whole) {
    TempDir dir;
    kz::Limits limits;
    limits.member = 4 * kMiB;
    limits.total = 6 * kMiB;
    limits.by_ending = {{".mdb", 2 * kMiB}};
    korvel::testing::write_repeating_zip(dir / "ok.zip",
                                         {{"a.txt", {Piece{"head\n", 1}, Piece{"line\n", 100'000}}, std::nullopt},
                                          {"base.mdb", zeros_mib(2), std::nullopt},
                                          {"c.txt", zeros_mib(3), std::nullopt}});
    const auto files = kz::extract_all(dir / "ok.zip", dir / "out", {}, limits);
    ASSERT_EQ(files.size(), 3u);
    // 5 bytes of "head\n" plus 100,000 repeats of the 5-byte "line\n" make 500,005 bytes.
    EXPECT_EQ(fs::file_size(dir / "out" / "a.txt"), 5u + 500'000u);
    EXPECT_EQ(read_file(dir / "out" / "a.txt").substr(0, 10), "head\nline\n");
    // base.mdb is exactly the 2 MiB set for ".mdb", so a size equal to its limit is allowed. The
    // three members total about 0.48 + 2 + 3 ≈ 5.5 MiB, under the 6 MiB total.
    EXPECT_EQ(fs::file_size(dir / "out" / "base.mdb"), 2 * kMiB);
    EXPECT_EQ(fs::file_size(dir / "out" / "c.txt"), 3 * kMiB);
}

// Progress is told as the bytes come, and a progress that throws stops the unpacking.
TEST(ZipArchive, progress_is_told_and_can_stop_the_unpacking) {
    TempDir dir;
    korvel::testing::write_repeating_zip(dir / "p.zip", {{"a.bin", zeros_mib(8), std::nullopt}});
    std::vector<std::uint64_t> told;
    // No password source and default limits; the callback records each count it is given.
    kz::extract_all(dir / "p.zip", dir / "out", {}, {}, [&](std::uint64_t n) { told.push_back(n); });
    // For 8 MiB there must be at least seven reports; counts never go down and never pass the
    // member's size.
    ASSERT_GE(told.size(), 7u);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_LE(told.back(), 8 * kMiB);
    EXPECT_THROW(kz::extract_all(dir / "p.zip", dir / "again", {}, {},
                                 [](std::uint64_t n) {
                                     // The first report beyond 2 MiB throws, which must stop
                                     // extract_all and reach the caller as the same VbError type.
                                     if (n > 2 * kMiB) throw VbError(18, "User interrupt occurred");
                                 }),
                 VbError);
    EXPECT_TRUE(!fs::exists(dir / "again") || fs::is_empty(dir / "again"));
}

// Past a megabyte of members the archive made in memory is compressed on up to four threads
// and put together from their runs of members: the members keep their order, names and bytes.
TEST(ZipArchive, a_large_archive_in_memory_holds_every_member_in_order) {
    TempDir dir;
    std::vector<fs::path> files;
    std::vector<std::string> contents;
    for (int f = 0; f < 5; ++f) {
        std::string text;
        // Each file grows to at least 400,000 bytes, about 2 MB for the five, past the megabyte
        // beyond which the in-memory archive is split across threads.
        for (int i = 0; text.size() < 400'000u; ++i) text += std::to_string((i * 7919 + f) % 100'003) + "|renglón|";
        files.push_back(dir.path() / ("t" + std::to_string(f) + ".txt"));
        write_file(files.back(), text);
        contents.push_back(text);
    }
    const std::string bytes = kz::archive_bytes_under(files, "PLANO/", kz::Level::Fast);
    write_file(dir.path() / "out.zip", bytes);
    const auto unpacked = kz::extract_all(dir.path() / "out.zip", dir.path() / "out");
    ASSERT_EQ(unpacked.size(), files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        // Members sit under "PLANO/" and come back in input order.
        EXPECT_EQ(unpacked[f], dir.path() / "out" / "PLANO" / files[f].filename()) << f;
        EXPECT_EQ(read_file(unpacked[f]), contents[f]) << f;
    }
    kz::write_archive_under(dir.path() / "one.zip", files, "PLANO/", kz::Level::Fast);
    // The threaded in-memory archive and write_archive_under's file must match byte for byte.
    EXPECT_EQ(bytes, read_file(dir.path() / "one.zip")) << "the same archive as one thread writes";
}

// Members compressed ahead, while the tables are still being made, give the archive's own bytes:
// those of files unchanged since are taken as compressed, the others (never handed over, written
// again since, handed over under another prefix) are compressed by the archive. A file handed
// over and gone by then is refused as missing, as without them.
TEST(ZipArchive, members_compressed_ahead_give_the_archives_own_bytes) {
    TempDir dir;
    // Builds text of at least `bytes` bytes whose numbers depend on the seed f, so each file
    // differs.
    const auto tabla = [](int f, std::size_t bytes) {
        std::string text;
        for (int i = 0; text.size() < bytes; ++i) text += std::to_string((i * 7919 + f) % 100'003) + "|renglón|";
        return text;
    };
    std::vector<fs::path> files;
    for (int f = 0; f < 6; ++f) {
        files.push_back(dir.path() / ("t" + std::to_string(f) + ".txt"));
        // t5 is only 100 bytes and is left out of every archive below, which takes the files up to
        // end() - 1.
        write_file(files.back(), tabla(f, f == 5 ? 100 : 300'000));
    }
    struct Caso {
        const char* name;
        std::vector<std::size_t> handed;  // files handed over, in batches of two
        std::string_view prefix;          // of the members compressed ahead
        bool rewrite_third;               // the third file written again after it was handed over
    };
    const Caso casos[] = {
        {"every file handed over", {0, 1, 2, 3, 4, 5}, "PLANO/", false},
        {"some handed over, one written again since", {1, 2, 4, 5}, "PLANO/", true},
        {"one handed over twice, one not in the archive", {0, 0, 2, 3}, "PLANO/", false},
        {"handed over under another prefix", {0, 1, 2, 3}, "OTRO/", false},
    };
    for (const Caso& c : casos) {
        // Reset each round, because the rewrite case changes the third file.
        write_file(files[2], tabla(2, 300'000));
        // The archive made with nothing compressed ahead: the bytes each case must reproduce.
        const std::string own = kz::archive_bytes_under({files.begin(), files.end() - 1}, "PLANO/");
        kz::MembersAhead ahead(c.prefix, kz::Level::Balanced);
        // Files are handed over in pairs, one add per pair.
        for (std::size_t i = 0; i < c.handed.size(); i += 2) ahead.add({files[c.handed[i]], files[c.handed[i + 1]]});
        std::string expected = own;
        if (c.rewrite_third) {
            // Given time to be compressed first: the archive must see the new text all the same.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto when = fs::last_write_time(files[2]);
            write_file(files[2], tabla(22, 300'000));
            // The write time is pushed two seconds past the old one, so the file differs from when
            // it was handed over by its time as well as by its bytes.
            fs::last_write_time(files[2], when + std::chrono::seconds(2));
            // The expected bytes are recomputed for the new text and must differ from `own`.
            expected = kz::archive_bytes_under({files.begin(), files.end() - 1}, "PLANO/");
            EXPECT_NE(expected, own) << c.name;
        }
        // Passing `ahead` must give the same bytes as the archive made without it.
        EXPECT_EQ(kz::archive_bytes_under({files.begin(), files.end() - 1}, "PLANO/", kz::Level::Balanced, ahead),
                  expected)
            << c.name;
    }
    kz::MembersAhead ahead("PLANO/");
    ahead.add({files[0], files[1]});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // File 1 is removed after being handed over, before the archive is asked for.
    fs::remove(files[1]);
    EXPECT_EQ(error_number_of([&] {
                  kz::archive_bytes_under({files[0], files[1]}, "PLANO/", kz::Level::Balanced, ahead);
              }),
              53);
    // Dropped unused, with files still waiting: nothing is left behind.
    kz::MembersAhead unused("PLANO/");
    // Three files are handed over and `unused` is then destroyed at the end of the test without
    // being passed to any archive.
    unused.add({files[0], files[2], files[3]});
}

// The archive made in memory is byte for byte the one written to a file, and refuses the same
// lists.
TEST(ZipArchive, an_archive_in_memory_is_the_one_written_to_a_file) {
    TempDir dir;
    std::string grande;
    // Twenty thousand short lines make b.txt large enough to compress well.
    for (int i = 0; i < 20000; ++i) grande += "renglón " + std::to_string(i * 7919 % 1000) + "|";
    write_file(dir.path() / "b.txt", grande);
    write_file(dir.path() / "a.txt", "a");
    write_file(dir.path() / "sub" / "a.txt", "b");
    const std::vector<fs::path> files{dir.path() / "b.txt", dir.path() / "a.txt"};
    const fs::path archive = dir.path() / "out.zip";
    kz::write_archive_under(archive, files, "PLANO/");
    const std::string bytes = kz::archive_bytes_under(files, "PLANO/");
    EXPECT_EQ(bytes, read_file(archive));
    // Members follow the order of the list: b.txt before a.txt.
    EXPECT_EQ(kz::list_members(archive), (std::vector<std::string>{"PLANO/b.txt", "PLANO/a.txt"}));
    // Its members, read back from the bytes, with the room each takes and its full size.
    const auto miembros = kz::stored_members(bytes);
    ASSERT_EQ(miembros.size(), 2u);
    EXPECT_EQ(miembros[0].name, "PLANO/b.txt");
    EXPECT_EQ(miembros[0].size, grande.size());
    EXPECT_GT(miembros[0].stored, 0u);
    // b.txt was compressed: its stored size is positive but smaller than its full size.
    EXPECT_LT(miembros[0].stored, grande.size());
    EXPECT_EQ(miembros[1].name, "PLANO/a.txt");
    EXPECT_EQ(miembros[1].size, 1u);
    // Bytes that are no archive raise 321.
    EXPECT_EQ(error_number_of([&] { kz::stored_members("not an archive"); }), 321);

    // The same refusals as writing to a file: an empty list gives 5, a missing file 53, and two
    // "a.txt" under an empty prefix collide with 5.
    EXPECT_EQ(error_number_of([&] { kz::archive_bytes_under({}, "PLANO/"); }), 5);
    EXPECT_EQ(error_number_of([&] { kz::archive_bytes_under({dir.path() / "nope.txt"}, "PLANO/"); }), 53);
    EXPECT_EQ(error_number_of([&] {
                  kz::archive_bytes_under({dir.path() / "a.txt", dir.path() / "sub" / "a.txt"}, "");
              }),
              5);
}

// Archives written by each of the program's writers whose members' bytes hold what looks like an
// archive's end: each lists and unpacks whole, and its declared count is its own.
TEST(ZipArchive, member_bytes_that_look_like_the_archives_end_are_not_believed) {
    TempDir dir;
    using Writer = std::function<void(const fs::path&, const std::vector<fs::path>&)>;
    const std::pair<const char*, Writer> writers[] = {
        {"paths kept",
         [](const fs::path& a, const std::vector<fs::path>& f) { kz::write_archive(a, f, kz::Paths::Keep); }},
        {"fast level, names paired",
         [](const fs::path& a, const std::vector<fs::path>& f) {
             std::vector<std::pair<fs::path, std::string>> named;
             // Each file is paired with the name "carpeta/" plus its file name.
             for (const auto& p : f) named.emplace_back(p, "carpeta/" + p.filename().string());
             kz::write_archive_named(a, named, kz::Level::Fast);
         }},
        {"under a prefix",
         [](const fs::path& a, const std::vector<fs::path>& f) { kz::write_archive_under(a, f, "P/"); }},
        {"in memory, on several threads",
         [](const fs::path& a, const std::vector<fs::path>& f) { write_file(a, kz::archive_bytes_under(f, "P/")); }},
    };
    const std::pair<const char*, Lookalike> kinds[] = {
        {"short record, comment short of the end", Lookalike::ShortRecordCommentShort},
        {"short record, directory past the file", Lookalike::ShortRecordNoDirectory},
        {"short record, directory over the members", Lookalike::ShortRecordOverMembers},
        {"64-bit records of 2^40 members", Lookalike::WideRecords},
    };
    for (const auto& [writer_name, write] : writers) {
        for (const auto& [kind_name, kind] : kinds) {
            SCOPED_TRACE(std::string(writer_name) + ", " + kind_name);
            // A large first member, so that the in-memory writer splits the work.
            const fs::path big = dir / "src" / "grande.bin", last = dir / "src" / "ultimo.bin";
            // 1,100,000 incompressible bytes stay over a megabyte even when stored, so the
            // in-memory writer splits the work.
            write_file(big, incompressible(1'100'000, 1));
            const fs::path archive = dir / "a.zip";
            const auto& writes = write;  // a name of its own: clang captures no structured binding
            // write_with_lookalike fills `last` with the chosen lookalike, runs the writer and
            // returns the last member's content, which comes back empty when no member length kept
            // the lookalike whole in the archive.
            const std::string content = korvel::testing::write_with_lookalike(
                kind, last, archive,
                [&] {
                    writes(archive, {big, last});
                },
                1'100'000);
            ASSERT_FALSE(content.empty()) << "no member length left the lookalike whole in the archive";

            const int fd = ::open(archive.c_str(), O_RDONLY);
            // The count must come from the real end record, 2, whatever the member bytes claim,
            // including 2^40.
            EXPECT_EQ(kz::declared_members(fd), std::optional<std::uint64_t>(2));
            ::close(fd);
            std::vector<std::string> names;
            ASSERT_NO_THROW(names = kz::list_members(archive));
            EXPECT_EQ(names.size(), 2u);
            const fs::path out = dir / "out";
            // Previous output is removed so each combination unpacks into an empty folder.
            fs::remove_all(out);
            std::vector<fs::path> unpacked;
            ASSERT_NO_THROW(unpacked = kz::extract_all(archive, out));
            ASSERT_EQ(unpacked.size(), 2u);
            // The last member, carrying the lookalike, must unpack byte for byte.
            EXPECT_EQ(read_file(unpacked[1]), content);
        }
    }
}
