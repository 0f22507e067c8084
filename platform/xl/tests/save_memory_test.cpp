// A save holds one part's text at a time: the memory it takes beyond the workbook's own model
// stays far below the text of the whole file. A large save hands back what the heap holds free,
// and its texts once written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/xl/application.h"
#include "scratch.h"

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The uncompressed size of every part of the archive, added up.
zip_uint64_t text_of_parts(const fs::path& archive) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!z) return 0;
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0) total += st.size;
    }
    zip_discard(z);
    return total;
}

// Runs `measure` on a new workbook in a child process of its own, so that nothing else of the
// test run counts; returns its verdict (0 when the memory was as it should be), or -1 when the
// child could not run or did not end by itself.
int measured_apart(const std::function<int(Workbook&)>& measure) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        int verdict = 1;
        {
            auto app = Application::create();
            verdict = measure(*app->workbooks().add());
            app->quit();
        }
        _exit(verdict);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Each test saves a workbook into a scratch folder of its own and reads resident sizes.
class SaveMemory : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes say nothing here";
#endif
    }
    test::ScratchDir dir;
    const fs::path book = dir / "grande.xls";
};

TEST_F(SaveMemory, a_save_holds_one_part_at_a_time) {
    const int verdict = measured_apart([this](Workbook& wb) {
        test::fill_with_numbers(wb, 30, 4000, 5);
        wb.calculate();  // the save's own recalculation then has nothing to do
        const long before = status_kb("VmRSS");
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        wb.save_as(book.string());
        const long peak = status_kb("VmHWM");
        const long text_kb = static_cast<long>(text_of_parts(book) / 1024);
        // One sheet's part is a thirtieth of the text; every part held at once is all of it.
        const int verdict = before > 0 && peak > 0 && text_kb > 0 ? (peak - before < text_kb / 3 ? 0 : 2) : 1;
        if (verdict != 0)
            std::fprintf(stderr, "save grew %ld kB over %ld kB for %ld kB of part text\n", peak - before, before,
                         text_kb);
        return verdict;
    });
    EXPECT_EQ(verdict, 0) << "the save took memory for more than one part at a time";
}

TEST_F(SaveMemory, a_large_save_hands_back_the_free_pages_of_the_heap_and_its_texts) {
    // 48 MB the work before the save wrote and freed, held in the heap: amid it, under a block
    // still in use, or on its top, which the heap would otherwise keep for its next blocks.
    for (const bool pinned : {true, false}) {
        const int verdict = measured_apart([this, pinned](Workbook& wb) {
            // One sheet whose text is of some 15 MB.
            constexpr int kRows = 100000, kCols = 5;
            Block block(kRows, kCols);
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) block.at(r, c) = 1234567.25 + r * 7 + c;
            wb.sheet(1).range("A1").resize(kRows, kCols).set_values(block);
            block = Block();
            wb.calculate();
            std::vector<char*> freed;
            for (int i = 0; i < 49; ++i) {
                freed.push_back(static_cast<char*>(std::malloc(1 << 20)));
                for (int b = 0; b < (1 << 20); b += 4096) freed.back()[b] = 1;
            }
            char* pin = pinned ? freed.back() : nullptr;
            if (pinned) freed.pop_back();
            for (char* f : freed) std::free(f);
            const long before = status_kb("VmRSS");
            wb.save_as(book.string());
            const long after = status_kb("VmRSS");
            std::free(pin);
            const long text_kb = static_cast<long>(text_of_parts(book) / 1024);
            const int verdict =
                before > 0 && after > 0 && text_kb > 10 * 1024 ? (after < before - 40 * 1024 ? 0 : 2) : 1;
            if (verdict != 0)
                std::fprintf(stderr, "resident %ld kB before the save, %ld kB after it, for %ld kB of part text\n",
                             before, after, text_kb);
            return verdict;
        });
        EXPECT_EQ(verdict, 0) << "the save left the heap's free pages, or its texts, resident ("
                              << (pinned ? "amid the heap" : "on its top") << ")";
    }
}

}  // namespace
}  // namespace korvel::xl
