// The people of one program folder under random schedules of two and three programs, with
// conversions of reports of the year before among their steps: a conversion names the person the
// programs of the year hold (saved or unsaved) or one the year may lack, each with the old year's
// own values. Once every program has ended, the master database holds what the model of
// person_schedules.h says. The seed of a failing schedule is printed; KORVEL_SEED and
// KORVEL_SCHEDULES replay it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "common/globals.h"
#include "common/schema.h"
#include "data/tests/person_schedules.h"
#include "lifecycle/conversion.h"
#include "lifecycle/tests/scene.h"

namespace korvel::data::person_journal::schedules {
namespace {

uint64_t env_or(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// The year before's master database beside `master`: report 3 names the shared person as its
// representative, report 4 the new one, each with the old year's values.
Conversion converting_into(int year) {
    return [year](const fs::path& programa, const fs::path& master, int which) {
        const fs::path anterior = programa / common::schema::nombre_maestra(year - 1);
        if (!fs::exists(anterior)) {
            common::schema::crea_maestra(anterior.string(), year - 1);
            const std::string a = anterior.string();
            testing::register_row(a, {"3", "TAX010101TT1", "CON010101CC1", std::string(kShared[0].second.text_or_empty()),
                                      "1", "/a/", "~", "~", "~", "~", "ACME", "~", "~"});
            testing::register_row(a, {"4", "TAX010101TT1", "CON010101CC1", std::string(kNew[0].second.text_or_empty()),
                                      "1", "/b/", "~", "~", "~", "~", "ACME", "~", "~"});
            const std::string sql = "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_DOM, PER_NOM) VALUES (?, 'R', ?, ?)";
            testing::run_sql(a, sql, {kShared[0].second, Variant(kOldShared[0]), Variant(kOldShared[1])});
            testing::run_sql(a, sql, {kNew[0].second, Variant("DOM NUEVA ANTERIOR"), Variant(kOldNewName)});
        }
        // As the conversion does: the new workbook takes the people its report names, is put in
        // place, then the people are copied and the report stands saved.
        static int converted = 0;
        const fs::path libro = programa / ("Convertido" + std::to_string(++converted)) / "CIE.xls";
        fs::create_directories(libro.parent_path());
        lifecycle::TomaDePersonas toma(libro, master);
        {
            common::BaseAbierta viejo(anterior.string(), {.read_only = true});
            toma.toma(*viejo, which == 0 ? 3 : 4, std::to_string(year - 1));
        }
        files::write_file(libro, "convertido");
        const std::string ejercicio = common::gsEjercicio;
        common::gsEjercicio = std::to_string(year - 1);
        std::string extension;
        lifecycle::CopiarPersona(anterior.string(), master.string(), which == 0 ? 3 : 4, extension);
        common::gsEjercicio = ejercicio;
        toma.guardado();
    };
}

class PersonSchedulesWithConversions : public ::testing::TestWithParam<int> {};

void play_schedules(int year, bool over_unsaved) {
    const uint64_t first = env_or("KORVEL_SEED", std::random_device{}());
    const uint64_t count = env_or("KORVEL_SCHEDULES", 50);
    const Conversion convert = converting_into(year);
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t seed = first + k;
        const int programs = 2 + static_cast<int>(seed % 2);
        const std::string wrong = play(year, seed, programs, 10, convert, over_unsaved);
        ASSERT_EQ(wrong, "") << "year " << year << ", " << programs << " programs; replay with KORVEL_SEED=" << seed
                             << " KORVEL_SCHEDULES=1";
    }
}

TEST_P(PersonSchedulesWithConversions, a_conversion_adds_what_the_year_lacks_and_keeps_what_it_holds) {
    play_schedules(GetParam(), false);
}

// A conversion that names a person the year holds only by another workbook's unsaved entries
// keeps the row, taken by the converted report's workbook: once that other workbook closes
// unsaved (or its program is killed), the row stays, as the converted report names it.
TEST_P(PersonSchedulesWithConversions, a_converted_report_keeps_a_row_another_workbook_made_unsaved) {
    play_schedules(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Years, PersonSchedulesWithConversions, ::testing::Values(2008, 2006),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace korvel::data::person_journal::schedules
