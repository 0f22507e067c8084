// A real client opens a workbook we wrote: LibreOffice converts it to CSV, recalculating every
// formula itself, and the texts it shows must equal ours.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/xl/application.h"
#include "testing/run_quiet.h"
#include "scratch.h"

extern char** environ;

namespace korvel::xl {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

using korvel::testing::run_quiet;

std::vector<std::vector<std::string>> read_csv(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (quoted) {
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    fields.back() += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    fields.back() += c;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

TEST(LibreOfficeTest, a_workbook_we_wrote_computes_the_same_in_libreoffice) {
    if (!on_path("soffice")) GTEST_SKIP() << "soffice is not installed";
    test::ScratchDir dir;
    auto app = Application::create();
    auto wb = app->workbooks().add();
    Worksheet& out = wb->sheet(1);
    out.set_name("Resumen");
    Worksheet& data = wb->add_sheet("13.1");
    const double values[] = {1500.25, -320.5, 0, 78.125, 10000};
    for (int r = 0; r < 5; ++r) data.cells(r + 5, 3).set_value(values[r]);
    data.range("D5").set_value("A");
    data.range("D6").set_value("B");
    data.range("D7").set_value("A");
    data.range("D8").set_value("texto");

    struct Case {
        const char* formula;
        const char* format;
    } cases[] = {
        {"=1+2*3-4/2", "General"},
        {"=(1+2)*3^2", "General"},
        {"=-2^2", "General"},
        {"=SUM('13.1'!C5:C9)", "#,##0.00"},
        {"=ROUND(SUM('13.1'!C5:C9)/3,2)", "#,##0.00"},
        {"=ROUND(2.5,0)+ROUND(-2.5,0)", "General"},
        {"=ABS('13.1'!C6)", "#,##0"},
        {"=INT(-7.5)", "General"},
        {"=MOD(-7,3)", "General"},
        {"=MAX('13.1'!C5:C9)-MIN('13.1'!C5:C9)", "#,##0.0"},
        {"=COUNT('13.1'!C5:D9)", "General"},
        {"=COUNTA('13.1'!C5:D9)", "General"},
        {"=SUMIF('13.1'!D5:D9,\"A\",'13.1'!C5:C9)", "#,##0.00"},
        {"=IF(AND('13.1'!C5>0,NOT('13.1'!C6>0)),\"si\",\"no\")", "General"},
        {"=OR(FALSE,'13.1'!C7=0)", "General"},
        {"=LEN('13.1'!D8)&\"-\"&'13.1'!D5", "General"},
        {"=\"abc\"<\"abd\"", "General"},
        {"=IFERROR(1/'13.1'!C7,-1)", "General"},
        {"=1/'13.1'!C7", "General"},
        {"=SUM('13.1'!C5:C9)*1000", "#,##0"},
        {"=39813+1", "dd/mm/yyyy"},
        {"=0.1+0.2", "0.00"},
    };
    int row = 1;
    for (const auto& c : cases) {
        out.cells(row, 1).set_number_format(c.format);
        out.cells(row, 1).set_formula(c.formula);
        ++row;
    }
    fs::path file = dir / "Dictamen.xls";
    wb->save_as(file);

    // A private profile that makes LibreOffice recalculate on load instead of trusting our
    // stored results.
    fs::path profile = dir / "profile";
    fs::create_directories(profile / "user");
    std::ofstream(profile / "user" / "registrymodifications.xcu")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop "
           "oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
           "</oor:items>\n";
    int rc = run_quiet({"timeout", "180", "soffice", "--headless", "--norestore",
                  "-env:UserInstallation=file://" + profile.string(), "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true",
                  "--outdir", dir.path().string(), file.string()});
    ASSERT_EQ(rc, 0) << "soffice failed or timed out";
    auto csv = read_csv(dir / "Dictamen.csv");
    ASSERT_EQ(csv.size(), std::size(cases));
    for (size_t i = 0; i < csv.size(); ++i)
        EXPECT_EQ(csv[i].at(0), out.cells(static_cast<int32_t>(i) + 1, 1).text()) << cases[i].formula;
}

}  // namespace
}  // namespace korvel::xl
