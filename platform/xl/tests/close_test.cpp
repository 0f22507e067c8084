// Closing a large workbook: its rows are freed in place, or, as a setting, on the layer's
// freeing thread while the program goes on with other workbooks. Each way is tried; the
// sanitizer builds check that nothing freed on the thread is touched afterwards, nor shared
// with what lives on.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "scratch.h"

namespace korvel::xl {
namespace {

// Rows enough to go to the freeing thread.
constexpr int32_t kRows = static_cast<int32_t>(detail::kRowsFreedElsewhere) + 8;

// The ways of freeing a large closed workbook.
constexpr std::pair<detail::Freeing, const char*> kWays[] = {{detail::Freeing::Thread, "thread"},
                                                             {detail::Freeing::ThreadNoTrim, "thread, no trim"},
                                                             {detail::Freeing::InPlace, "in place"},
                                                             {detail::Freeing::InPlaceTrim, "in place, trimmed"}};

// Closed workbooks are freed `how` while it lives.
struct FreeingScope {
    detail::Freeing before = detail::freeing();
    explicit FreeingScope(detail::Freeing how) { detail::set_freeing(how); }
    ~FreeingScope() {
        detail::wait_rows_freed();
        detail::set_freeing(before);
    }
    FreeingScope(const FreeingScope&) = delete;
    FreeingScope& operator=(const FreeingScope&) = delete;
};

// Column A holds numbers on every row, so the workbook is large whatever the case adds.
void fill_numbers(Worksheet& ws) {
    Block block(kRows, 1);
    for (int32_t r = 0; r < kRows; ++r) block.at(r, 0) = Variant(r * 0.25);
    Range(ws, 1, 1, kRows, 1).set_values(block);
}

void fill_texts(Worksheet& ws, int32_t col, const std::function<std::string(int32_t)>& text) {
    Block block(kRows, 1);
    for (int32_t r = 0; r < kRows; ++r) block.at(r, 0) = Variant(text(r + 1));
    Range(ws, 1, col, kRows, col).set_values(block);
}

std::string long_text(int32_t row) { return "glosa capturada del renglón " + std::to_string(row); }

struct Case {
    const char* label;
    bool from_file;  // saved and read back, so texts are the file's shared ones and formulas read
    std::function<void(Worksheet&)> fill;
};

std::vector<Case> cases() {
    auto formulas = [](const char* text) {
        return [text](Worksheet& ws) { ws.range("B1:B" + std::to_string(kRows)).set_formula(text); };
    };
    return {
        {"numbers", false, [](Worksheet&) {}},
        {"short texts", false,
         [](Worksheet& ws) { fill_texts(ws, 2, [](int32_t r) { return "t" + std::to_string(r); }); }},
        {"long texts", false, [](Worksheet& ws) { fill_texts(ws, 2, long_text); }},
        {"shared texts", true, [](Worksheet& ws) { fill_texts(ws, 2, [](int32_t r) { return long_text(r % 50); }); }},
        {"formulas without references", false, formulas("=1+2")},
        {"formulas with references", false, formulas("=A1*2+SUM($A$1:$A$3)")},
        {"formulas read from a file", true, formulas("=A1&\"x\"")},
        {"array formulas", false,
         [](Worksheet& ws) {
             ws.range("B1:B" + std::to_string(kRows)).set_formula("=A1:A2*2");
             for (int32_t r = 1; r <= kRows; ++r) ws.data().find(r, 2)->formula->array = true;
         }},
        {"other Variants", false,
         [](Worksheet& ws) {
             for (int32_t r = 1; r <= kRows; ++r) {
                 ws.data().get(r, 2).set_value(Variant(Currency{r * 10000LL}));
                 ws.data().get(r, 3).set_value(Variant(int16_t{7}));
                 ws.data().get(r, 4).set_value(Variant(std::vector<uint8_t>{1, 2, 3}));
             }
         }},
    };
}

// What a second workbook holds while the first is being freed: numbers, texts of their own and
// a formula over a range.
void fill_next(Worksheet& ws) {
    for (int32_t r = 1; r <= 200; ++r) {
        ws.cells(r, 1).set_value(Variant(double(r)));
        ws.cells(r, 2).set_value(Variant(long_text(r)));
    }
    ws.range("C1").set_formula("=SUM(A1:A200)");
}

TEST(ClosedWorkbooks, a_workbook_freed_each_way_leaves_the_next_one_whole) {
    test::ScratchDir dir;
    const double sum = 200.0 * 201 / 2 - 200 + 1000;  // of the second workbook, once changed
    for (const auto& [how, way] : kWays)
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(way) + ": " + c.label);
            FreeingScope freeing(how);
            auto app = Application::create();
            auto wb = app->workbooks().add();
            fill_numbers(wb->sheet(1));
            c.fill(wb->sheet(1));
            wb->calculate();
            if (c.from_file) {
                const auto file = dir / "closed.xlsx";
                wb->save_as(file);
                wb->close();
                wb.reset();
                wb = app->workbooks().open(file);
            }
            EXPECT_EQ(wb->sheet(1).cells(kRows, 1).value(), Variant((kRows - 1) * 0.25));

            wb->close();
            wb.reset();  // its rows go to the freeing thread
            // Made, read, changed and saved while they are freed.
            auto next = app->workbooks().add();
            Worksheet& ws = next->sheet(1);
            fill_next(ws);
            EXPECT_EQ(ws.cells(200, 2).value(), Variant(long_text(200)));
            ws.cells(200, 1).set_value(Variant(1000.0));
            EXPECT_EQ(ws.range("C1").value(), Variant(sum));
            next->save_as(dir / "next.xlsx");
            next->close();
            next.reset();
            // Opened once they are freed.
            auto back = app->workbooks().open(dir / "next.xlsx");
            EXPECT_EQ(back->sheet(1).range("C1").value(), Variant(sum));
            EXPECT_EQ(back->sheet(1).cells(3, 2).value(), Variant(long_text(3)));
        }
}

double heap_in_use() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// Workbooks closed one after the other are each freed: memory does not pile up.
TEST(ClosedWorkbooks, closing_many_in_a_row_leaves_no_memory_behind) {
    for (const auto& [how, way] : kWays) {
        SCOPED_TRACE(way);
        FreeingScope freeing(how);
        auto app = Application::create();
        auto make = [&] {
            auto wb = app->workbooks().add();
            fill_numbers(wb->sheet(1));
            fill_texts(wb->sheet(1), 2, long_text);
            wb->sheet(1).range("C1:C" + std::to_string(kRows)).set_formula("=A1*2");
            return wb;
        };
        auto close = [](std::shared_ptr<Workbook>& wb) {
            wb->close();
            wb.reset();
        };
        auto first = make();
        close(first);  // starts the thread
        detail::wait_rows_freed();
        const double before = heap_in_use();
        auto one = make();
        const double size = heap_in_use() - before;
        close(one);
        for (int i = 0; i < 8; ++i) {
            auto wb = make();
            close(wb);
        }
        detail::wait_rows_freed();
        // The sanitizer's allocator does not count here; its leak check does the same at the end.
        if (before > 0) {
            EXPECT_LT(heap_in_use() - before, size / 4) << "one workbook takes " << size << " bytes";
        }
    }
}

// A program may end at once after closing a large workbook: the thread finishes its work and
// is joined, nothing is left unfreed (the sanitizer build's leak check) and nothing crashes.
TEST(ClosedWorkbooksDeathTest, a_program_may_end_right_after_a_close) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            detail::set_freeing(detail::Freeing::Thread);
            auto app = Application::create();
            auto wb = app->workbooks().add();
            fill_numbers(wb->sheet(1));
            fill_texts(wb->sheet(1), 2, long_text);
            wb->sheet(1).range("C1:C" + std::to_string(kRows)).set_formula("=A1*2");
            wb->close();
            wb.reset();
            app->quit();
            app.reset();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvel::xl
