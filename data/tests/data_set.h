#pragma once
// Helpers of the installation-data tests: where the built data set lies, a scratch folder,
// and the template workbook of a year and type as the program finds it in Plantillas<yy>.mdb.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/base_lock.h"
#include "data/instalacion.h"
#include "platform/db/database.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/zip/zip_archive.h"
#include "testing/temp_dir.h"

namespace korvel::data::test {

// The built data set, as this test process sees it: `data_set() / name` is a private copy of
// that file, made on first use. Opening a database unlocks and locks its header, so tests
// running in parallel must never open the one shared file at the same time.
class DataSet {
public:
    std::filesystem::path operator/(const std::string& name) const {
        static korvel::testing::TempDir copies;
        std::filesystem::path copy = copies / name;
        if (!std::filesystem::exists(copy))
            std::filesystem::copy_file(std::filesystem::path(KORVEL_DATA_SET_DIR) / name, copy);
        return copy;
    }
};
inline DataSet data_set() { return {}; }

// A scratch folder for one test.
using Scratch = korvel::testing::TempDir;

// Writes the Archivo of the template row of `year` and `type` from `templates_db` into
// `folder` and unpacks it; returns the workbook's path ("" when there is no row).
inline std::filesystem::path unpack_template(const std::filesystem::path& templates_db, int year, int type,
                                             const std::filesystem::path& folder) {
    common::BaseAbierta base(templates_db.string(), {.read_only = true});
    const Variant key[] = {Variant(static_cast<int16_t>(year)), Variant(static_cast<int16_t>(type))};
    auto rs = base->open_recordset("SELECT * FROM plantilla WHERE ejercicio = ? AND dic_tipo = ? AND tipo = 0",
                                   db::RecordsetType::Snapshot, key);
    if (rs.eof()) return {};
    const auto& bytes = rs["Archivo"].bytes();
    const auto zip = folder / "plantilla.zip";
    {
        std::ofstream out(zip, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto files = zip::extract_all(zip, folder / "x");
    return files.size() == 1 ? files.front() : std::filesystem::path();
}

// A spreadsheet application that quits when the test ends.
struct App {
    std::shared_ptr<xl::Application> app = xl::Application::create();
    ~App() { app->quit(); }
    xl::Application* operator->() { return app.get(); }
};

}  // namespace korvel::data::test
