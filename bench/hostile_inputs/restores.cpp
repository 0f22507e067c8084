// Hostile backups: a genuine backup of the registered report ACME, its members then changed,
// restored over ACME by a user who answers every question with its first button (Yes, OK).
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/hostile_inputs/inputs.h"
#include "bench/lifecycle/scene.h"
#include "common/schema.h"
#include "lifecycle/backup.h"
#include "platform/settings/settings.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"
#include "testing/repeating_zip.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using namespace korvel;

// The program folder in `dir`, its master database registering ACME (number 3) in `report`.
void program_folder(const fs::path& dir, const fs::path& report) {
    // The third argument 1 overwrites any earlier KORVEL_HOME, pointing the program at this
    // scratch folder.
    setenv("KORVEL_HOME", dir.c_str(), 1);
    set_settings_folder(dir / "config");
    common::gsRutaInstalacion = dir.string() + "/";
    common::gsEjercicio = "2008";
    const std::string master = common::gsRutaInstalacion + "Master08.mdb";
    // The master is created once per folder. When make and feed both call this, the second call
    // keeps the registration but still sets the environment, settings folder and globals above.
    if (fs::exists(master)) return;
    // A 2008 master with one EMPRESA row numbered 3 and named ACME; its sixth value, bound through
    // ?, is the report folder with a trailing slash.
    common::schema::crea_maestra(master, 2008);
    common::BaseAbierta m(master);
    const Variant p[] = {Variant(report.string() + "/")};
    m->execute(
        "INSERT INTO EMPRESA VALUES (3, 'AAA010101AAA', 'BBB010101BBB', 'CCC010101CCC', 1, ?, Null, Null, "
        "Null, Null, 'ACME', Null, 0)",
        p);
    // Closed explicitly so the data is written before the backup or restore opens the master.
    m.close();
}

// The report's workbook: its year and type in sheet Contribuyente, and the user's work.
void report_workbook(const fs::path& file, const std::string& work) {
    // Sheet 1 is named Contribuyente: cell (1, 8) holds "2008" as text, cell (2, 8) the integer 1,
    // cell (1, 1) the work text.
    auto app = xl::Application::create();
    auto wb = app->workbooks().add();
    wb->sheet(1).set_name("Contribuyente");
    wb->sheet(1).cells(1, 8).set_value(Variant(std::string("2008")));
    wb->sheet(1).cells(2, 8).set_value(Variant(static_cast<int32_t>(1)));
    wb->sheet(1).cells(1, 1).set_value(Variant(work));
    wb->save_as(file);
    app->quit();
}

// A genuine backup of ACME as `dir`/resp.kor, then its members unpacked, changed by `change`
// and packed again as `dir`/hostil.kor. ACME's workbook holds the user's work again afterwards.
void hostile_backup(const fs::path& dir, const fs::path& report, const std::function<void(const fs::path&)>& change) {
    program_folder(dir, report);
    bench::User user;
    bench::Services services;
    InteractionScope scope(Interaction{&user, &user, nullptr, nullptr, nullptr, nullptr, "Korvel"});
    lifecycle::ReportServicesScope s(services);
    // The report database is numbered 0003 to match ACME's number 3 in the master, and gets one
    // cuantitativos row, CUA_DICT = '08'.
    common::schema::crea_base_dictamen(report / "0003.mdb", 2008);
    {
        common::BaseAbierta b((report / "0003.mdb").string());
        b->execute("INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', '08')");
        b.close();
    }
    // The workbook first holds "del respaldo", the text that goes into the backup.
    report_workbook(report / "ACME.xls", "del respaldo");
    std::string mensaje;
    // A nonzero return means no backup, so make stops with the message rather than build from a
    // missing archive.
    if (lifecycle::pfRespaldaDictamen(report.string() + "/", "ACME", "", common::gsRutaInstalacion + "resp", mensaje) !=
        0)
        throw std::runtime_error("backup failed: " + mensaje);
    // The live report is then changed, so a restore that overwrites it shows: Empresa.txt removed,
    // the workbook rewritten with "trabajo del usuario", and 0003IA.txt added.
    fs::remove(report / "Empresa.txt");
    report_workbook(report / "ACME.xls", "trabajo del usuario");
    std::ofstream(report / "0003IA.txt", std::ios::binary) << "texto libre";
    const fs::path src = dir / "miembros";
    // The backup call was given dir/resp without an extension, and the archive it made is read
    // back as resp.kor.
    zip::extract_all(dir / "resp.kor", src);
    change(src);
    // Members are gathered recursively and sorted, so the archive order is the same on every run
    // whatever the directory order.
    std::vector<fs::path> members;
    for (const auto& f : fs::recursive_directory_iterator(src))
        if (f.is_regular_file()) members.push_back(f.path());
    std::sort(members.begin(), members.end());
    zip::write_archive(dir / "hostil.kor", members, zip::Paths::Keep);
    // The unpacked copy is removed; resp.kor and hostil.kor stay in `dir`.
    fs::remove_all(src);
}

// The one unpacked member named `name`.
fs::path member(const fs::path& src, const std::string& name) {
    // Returns the first regular or other entry whose file name matches exactly, in any subfolder;
    // the comparison is case-sensitive, so "ACME.XLS" does not match "ACME.xls". A missing name
    // throws, which fails the make.
    for (const auto& f : fs::recursive_directory_iterator(src))
        if (f.path().filename() == name) return f.path();
    throw std::runtime_error("no member " + name);
}

std::string restore(const fs::path& dir, const fs::path& report) {
    program_folder(dir, report);
    // Answers like User in others.cpp: every box gets its first button and its text is kept.
    struct Recorder final : MessageBoxes, InputBoxes {
        std::vector<std::string> shown;
        int16_t show(const std::string& text, int style, const std::string&) override {
            shown.push_back(text);
            return answers_of(style).front();
        }
        std::string ask(const std::string&, const std::string&, const std::string&) override { return ""; }
    } user;
    bench::Services services;
    InteractionScope scope(Interaction{&user, &user, nullptr, nullptr, nullptr, nullptr, "Korvel"});
    lifecycle::ReportServicesScope s(services);
    std::string carpeta;
    // A return of 0 means the backup was restored, and `carpeta` names the folder it went into.
    const int16_t r = lifecycle::pfRestauraRespaldo((dir / "hostil.kor").string(), carpeta, "", "");
    std::string said;
    for (const auto& t : user.shown) said += (said.empty() ? "" : " | ") + t;
    std::string names;
    std::error_code ec;
    // The error code keeps a missing `carpeta` from throwing; only .xls and .XLS names are listed.
    if (!carpeta.empty())
        for (const auto& f : fs::directory_iterator(carpeta, ec))
            if (f.path().extension() == ".xls" || f.path().extension() == ".XLS")
                names += " " + f.path().filename().string();
    // A refusal reports only the box texts; workbook names and the lock check need a restore.
    if (r != 0) return "refused: " + said;
    // One program opens the report as the chooser spells it (unless the restore left it open
    // already); another, spelling it otherwise, must meet its lock.
    std::optional<xl::LockFile> lock;
    // The LockFile lives in `lock` until restore returns, so the second program's check below runs
    // while it is held.
    try {
        lock.emplace(fs::path(carpeta) / "ACME.xls");
    } catch (const xl::LockRefused&) {
    }
    // "acme.XLS" differs from "ACME.xls" only in case, so this asks whether a lock taken under one
    // spelling is seen under the other.
    const bool met = xl::lock_file_present(fs::path(carpeta) / "acme.XLS");
    return "opened: restored into " + carpeta + " (workbooks:" + names + "; a second program " +
           (met ? "meets the first's lock" : "DOES NOT MEET THE FIRST'S LOCK") + "); " + said;
}

// The make closure copies `change`; every backup input shares the same feed.
Input backup(const char* fault, const char* name, std::function<void(const fs::path&)> change) {
    return Input{fault, name,
                 [change](const fs::path& dir, const fs::path& report) { hostile_backup(dir, report, change); },
                 [](const fs::path& dir, const fs::path& report) { return restore(dir, report); }};
}

}  // namespace

std::vector<Input> restore_inputs() {
    return {
        backup("1", "a backup of ACME restored as it was made", [](const fs::path&) {}),
        backup("1", "a backup whose workbook entry is renamed OTRO.xls",
               [](const fs::path& src) {
                   // Both member() calls are evaluated before rename runs, so the second still
                   // finds ACME.xls to take its folder.
                   fs::rename(member(src, "ACME.xls"), member(src, "ACME.xls").parent_path() / "OTRO.xls");
               }),
        backup("1", "a backup whose workbook entry's name holds a line end",
               [](const fs::path& src) {
                   // POSIX file names may hold a line end, so the rename succeeds and the archive
                   // keeps that name.
                   fs::rename(member(src, "ACME.xls"), member(src, "ACME.xls").parent_path() / "ACME\n.xls");
               }),
        Input{"2", "an old-style backup whose short name is longer than its field",
              [](const fs::path& dir, const fs::path& report) {
                  program_folder(dir, report);
                  // The short name is 19 characters and names both members and the eleventh line
                  // of the text.
                  const std::string corto = "NOMBREDEMASIADOLARG";
                  const fs::path src = dir / "viejo";
                  fs::create_directories(src);
                  report_workbook(src / (corto + ".xls"), "del respaldo");
                  {
                      std::ofstream t(src / (corto + ".txt"), std::ios::binary);
                      // Twelve CRLF lines; like ACME in the register record, the name sits in the
                      // eleventh and the year in the twelfth.
                      for (const std::string& l :
                           {std::string("12"), std::string("GAR010101AAA"), std::string("B"), std::string("C"),
                            std::string("1"), std::string("A:\\"), std::string("R4"), std::string("R5"),
                            std::string("R6"), std::string("R7"), corto, std::string("2008")})
                          t << l << "\r\n";
                  }
                  // Only these two members are archived; the report folder is not touched.
                  zip::write_archive(dir / "hostil.kor", {src / (corto + ".xls"), src / (corto + ".txt")},
                                     zip::Paths::Keep);
                  fs::remove_all(src);
              },
              [](const fs::path& dir, const fs::path& report) { return restore(dir, report); }},
        Input{"63", "a backup of 100,000 empty members",
              [](const fs::path& dir, const fs::path& report) {
                  program_folder(dir, report);
                  // The archive is written straight to the backup path, with 100,000 members, all
                  // empty.
                  korvel::testing::write_empty_members_zip(dir / "hostil.kor", 100'000);
              },
              [](const fs::path& dir, const fs::path& report) { return restore(dir, report); }},
        Input{"63", "a backup that is a folder",
              [](const fs::path& dir, const fs::path& report) {
                  program_folder(dir, report);
                  // A directory stands at the path where the restore expects an archive.
                  fs::create_directory(dir / "hostil.kor");
              },
              [](const fs::path& dir, const fs::path& report) { return restore(dir, report); }},
        backup("3", "a backup whose workbook entry is ACME.XLS",
               [](const fs::path& src) {
                   // A rename that changes only the case of the extension.
                   fs::rename(member(src, "ACME.xls"), member(src, "ACME.xls").parent_path() / "ACME.XLS");
               }),
    };
}

}  // namespace hostile
