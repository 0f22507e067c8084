// Opens a database whose first bytes are arbitrary: a damaged or foreign prefix must give the
// layer's error, never a crash, and an intact one must open.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/db/database.h"
#include "platform/fuzz/fuzz_scratch.h"
#include "platform/text/vb_error.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<char> sample = [] {
        const fs::path file = fuzz::scratch() / "sample.mdb";
        korvel::db::Database d = korvel::db::Database::create(file);
        d.execute("CREATE TABLE T (A TEXT(10))");
        d.execute("INSERT INTO T VALUES ('uno')");
        d.close();
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }();
    const fs::path file = fuzz::scratch() / "fuzz.mdb";
    std::vector<char> bytes = sample;
    for (size_t i = 0; i < size && i < bytes.size(); ++i) bytes[i] = static_cast<char>(data[i]);
    if (size < bytes.size() && size > 0 && data[0] == 0xFF) bytes.resize(size);  // a cut file too
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    try {
        korvel::db::Database d = korvel::db::Database::open(file);
        auto rs = d.open_recordset("SELECT * FROM T", korvel::db::RecordsetType::Snapshot);
        while (!rs.eof()) rs.move_next();
    } catch (const korvel::VbError&) {
    }
    return 0;
}
