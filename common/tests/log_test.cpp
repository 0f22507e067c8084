/*
 * Tests the program log: the exact text of one line, appending to Korvel.Log in the program
 * folder, and the number raised when that folder is gone. It also checks how progress lines and
 * the end-of-run call reach the progress window through ScriptedInteraction. Finally it checks how
 * log_error turns caught exceptions into numbered log lines without throwing. ProgramFolder
 * supplies the folder whose log the tests read back.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "common/globals.h"
#include "common/testing/program_folder.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using korvel::testing::ProgramFolder;

}  // namespace

// A line is the zero-padded date and time, a space and the label, then the number and the
// description separated by tabs, ending in CR LF. An empty number leaves two tabs in a row.
TEST(Log, line_format_is_exact_in_utf8_with_cr_lf) {
    std::tm when{};
    when.tm_mday = 7;
    when.tm_mon = 2;  // March
    // tm_year counts from 1900 and tm_mon from 0, which is why 2 is March.
    when.tm_year = 2008 - 1900;
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_sec = 3;
    EXPECT_EQ(korvel::common::format_log_line(when, "ModCompara:RegionSet", "91", "Object variable not set"),
              "07/03/2008 09:05:03 ModCompara:RegionSet\t91\tObject variable not set\r\n");
    // Accented letters stay in UTF-8, as in every other text file of the program.
    EXPECT_EQ(korvel::common::format_log_line(when, "ModFunciones:fnLlenaCboTipDic", "", "Año inválido ñ"),
              "07/03/2008 09:05:03 ModFunciones:fnLlenaCboTipDic\t\tAño inválido ñ\r\n");
}

TEST(Log, lines_are_appended_to_the_program_folder_log) {
    ProgramFolder folder;
    korvel::common::pfEscribeArchivoLog("ModCompara:RegionSet", "91", "primera");
    korvel::common::pfEscribeArchivoLog("clsExcelN:AccesoExcel", "1004", "segunda");
    const std::string log = folder.log();
    // The pattern matches one whole line and captures its three fields; removing every match must
    // leave nothing.
    const std::regex line(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d ([^\t\r\n]*)\t([^\t\r\n]*)\t([^\t\r\n]*)\r\n)");
    std::vector<std::string> labels;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) labels.push_back((*it)[1]);
    EXPECT_EQ(labels, (std::vector<std::string>{"ModCompara:RegionSet", "clsExcelN:AccesoExcel"}));
    EXPECT_EQ(std::regex_replace(log, line, ""), "") << "nothing but whole lines: " << log;
}

TEST(Log, a_missing_program_folder_raises_path_not_found) {
    ProgramFolder folder;
    // The trailing slash keeps the log path inside the missing folder, because gsRutaInstalacion
    // serves as a path prefix.
    korvel::common::gsRutaInstalacion = (folder.path / "gone").string() + "/";
    try {
        korvel::common::pfEscribeArchivoLog("a", "1", "b");
        FAIL() << "no error raised";
    } catch (const korvel::VbError& e) {
        EXPECT_EQ(e.number(), 76);
    }
}

TEST(Log, progress_lines_reach_the_window_only_while_it_is_visible) {
    korvel::test_support::ScriptedInteraction user;
    // While progress_visible is off, nothing reaches the window.
    korvel::common::pfEscribeLog("oculta", false);
    EXPECT_TRUE(user.progress_calls.empty());
    user.progress_visible = true;
    korvel::common::pfEscribeLog("Llenando datos Generales...", false);
    // The flag travels with the text unchanged, as the recorded calls show.
    korvel::common::pfEscribeLog(".", true);
    EXPECT_EQ(user.progress_calls, (std::vector<korvel::test_support::ScriptedInteraction::ProgressCall>{
                                       {"Llenando datos Generales...", false}, {".", true}}));
}

TEST(Log, ending_a_run_reaches_the_window_even_while_hidden) {
    {
        korvel::test_support::ScriptedInteraction user;
        korvel::common::HabilitaClick();
        EXPECT_EQ(user.habilita_click_calls, 1);
    }
    // Without a progress window neither call does anything.
    EXPECT_NO_THROW(korvel::common::pfEscribeLog("sin ventana", false));
    EXPECT_NO_THROW(korvel::common::HabilitaClick());
}

// Every caller logs a caught error through one helper: the same kind of error gives the same
// number wherever it is caught, and a log that cannot be written is no second failure.
TEST(Log, caught_errors_are_logged_with_one_number_for_each_kind) {
    ProgramFolder folder;
    const std::filesystem::filesystem_error missing("copy", std::make_error_code(std::errc::no_such_file_or_directory));
    struct Case {
        const std::exception& error;
        const char* logged;
    };
    const korvel::VbError vb(3044, "Ruta no válida");
    const std::runtime_error other("algo falló");
    const Case cases[] = {
        {vb, "Mod:uno\t3044\tRuta no válida\r\n"},
        {missing, "Mod:uno\t53\t"},
        {other, "Mod:uno\t5\talgo falló\r\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(folder.path / "Korvel.Log");
        korvel::common::log_error("Mod:uno", c.error);
        EXPECT_NE(folder.log().find(c.logged), std::string::npos) << folder.log();
    }
}

TEST(Log, a_log_that_cannot_be_written_does_not_throw_from_log_error) {
    ProgramFolder folder;
    korvel::common::gsRutaInstalacion = (folder.path / "no-such-folder").string() + "/";
    // Both overloads, from an exception and from a number with text, must swallow the failure to
    // write the log.
    EXPECT_NO_THROW(korvel::common::log_error("Mod:uno", std::runtime_error("x")));
    EXPECT_NO_THROW(korvel::common::log_error("Mod:uno", 58, "File already exists"));
}
