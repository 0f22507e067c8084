// Reads arbitrary bytes as a backup archive the way a restore does before it touches the
// report folders: unpacks it into a fresh folder, sorts the members and reads the register
// text it carries. Aborts if anything is written outside that folder.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/zip_wrappers.h"
#include "lifecycle/archive_members.h"
#include "lifecycle/backup.h"
#include "platform/fuzz/fuzz_scratch.h"
#include "platform/text/vb_error.h"
#include "platform/zip/zip_archive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& root = fuzz::scratch();
    fuzz::clear(root);
    const fs::path archive = root / "in.kor", target = root / "target", outside = root / "outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, target / "link");  // a link planted in the target
    fuzz::write(archive, data, size);
    try {
        std::vector<std::string> rutas;
        for (const auto& p : korvel::zip::extract_all(archive, target, {}, korvel::common::limits_of_backup()))
            rutas.push_back(p.string());
        const korvel::lifecycle::BackupMembers m = korvel::lifecycle::classify_members(rutas);
        for (const std::string* ruta : {&m.libro, &m.base, &m.d1, &m.ia, &m.in, &m.n1, &m.op}) {
            // Every member named must be one of the unpacked files.
            if (!ruta->empty() && std::find(rutas.begin(), rutas.end(), *ruta) == rutas.end()) abort();
        }
        if (!m.libro.empty()) {
            const fs::path libro(m.libro);
            const fs::path empresa = libro.parent_path() / "Empresa.txt";
            if (fs::exists(empresa)) {
                korvel::lifecycle::read_register_text(empresa.string());
            } else {
                korvel::lifecycle::read_register_lines(
                    (libro.parent_path() / (libro.stem().string() + ".txt")).string());
            }
        }
    } catch (const korvel::VbError&) {
    }
    std::error_code ec;
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root, ec)) {
        const std::string name = e.path().filename().string();
        if (name != "in.kor" && name != "target" && name != "outside") abort();  // written beside the target
        ++entries;
    }
    if (entries != 3 || !fs::is_empty(outside, ec)) abort();  // written through the link
    return 0;
}
