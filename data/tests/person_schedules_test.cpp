// The people of one program folder under random schedules of two and three programs: once every
// program has ended, the master database holds what the model of person_schedules.h says. The
// seed of a failing schedule is printed; KORVEL_SEED, KORVEL_SCHEDULES and KORVEL_SCHEDULE_STEPS
// replay it, and KORVEL_SCHEDULE_TRACE=1 adds what the master database and the journals' folder hold at each step.
#include "data/tests/person_schedules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace korvel::data::person_journal::schedules {
namespace {

uint64_t env_or(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class PersonSchedules : public ::testing::TestWithParam<int> {};

TEST_P(PersonSchedules, the_master_holds_the_latest_saved_entry_and_nothing_discarded) {
    const int year = GetParam();
    const uint64_t first = env_or("KORVEL_SEED", std::random_device{}());
    const uint64_t count = env_or("KORVEL_SCHEDULES", 200);
    const int steps = static_cast<int>(env_or("KORVEL_SCHEDULE_STEPS", 12));
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t seed = first + k;
        const int programs = 2 + static_cast<int>(seed % 2);
        const std::string wrong = play(year, seed, programs, steps);
        ASSERT_EQ(wrong, "") << "year " << year << ", " << programs << " programs; replay with KORVEL_SEED=" << seed
                             << " KORVEL_SCHEDULES=1 KORVEL_SCHEDULE_STEPS=" << steps;
    }
}

// Schedules of 16 steps where two workbooks' entries carry the same value, each of which a
// put-back that judged a column by its value alone got wrong.
TEST_P(PersonSchedules, entries_of_the_same_value_by_two_workbooks_are_told_apart) {
    const int year = GetParam();
    for (const uint64_t seed : {1006u, 1772u, 1908u}) {
        const int programs = 2 + static_cast<int>(seed % 2);
        EXPECT_EQ(play(year, seed, programs, 16), "") << "year " << year << ", " << programs
                                                      << " programs; replay with KORVEL_SEED=" << seed
                                                      << " KORVEL_SCHEDULES=1 KORVEL_SCHEDULE_STEPS=16";
    }
}

// Schedules where a row, or a column's value, passes through several workbooks' hands: a row made
// again after its first making went, a row a taker saved and then took again, the same value left
// by two journals, an entry under way over another workbook's later saved value or over a value
// two workbooks typed, an entry under way over its own workbook's finished entry, an entry under
// way over its own value that another's later saved entry came between, a value typed again
// over an entry the journal has since typed over, a saved value that an older unsaved entry of
// the same value was taken for, a value typed again over another's entry that the taker then
// typed over and saved. Each was got wrong once.
TEST_P(PersonSchedules, rows_and_values_through_several_hands_end_as_the_model_says) {
    const int year = GetParam();
    const struct {
        uint64_t seed;
        int steps;
    } cases[] = {{7353, 12},  {8347, 16},  {6532, 16},  {12339, 16}, {18762, 16},    {21257, 16},    {26347, 16},
                 {27045, 16}, {29191, 16}, {31257, 16}, {17571, 10}, {6607, 12}, {22979, 10},    {24935, 12},
                 {195873, 16}, {26296239, 16}, {5288321, 16}, {44851, 12}, {70149, 20}, {83820, 24}, {83831, 24}, {522900, 24},
                 {1433251, 24}};
    for (const auto& c : cases) {
        const int programs = 2 + static_cast<int>(c.seed % 2);
        EXPECT_EQ(play(year, c.seed, programs, c.steps), "")
            << "year " << year << ", " << programs << " programs; replay with KORVEL_SEED=" << c.seed
            << " KORVEL_SCHEDULES=1 KORVEL_SCHEDULE_STEPS=" << c.steps;
    }
}

INSTANTIATE_TEST_SUITE_P(Years, PersonSchedules, ::testing::Values(2008, 2006),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace korvel::data::person_journal::schedules
