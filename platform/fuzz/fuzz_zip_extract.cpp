// Extracts arbitrary bytes as a ZIP archive into a target folder and checks that nothing was
// written anywhere else: not beside the target, not through a link planted inside it.
#include <cstdlib>
#include <string>

#include "platform/fuzz/fuzz_scratch.h"
#include "platform/text/vb_error.h"
#include "platform/zip/zip_archive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& root = fuzz::scratch();
    fuzz::clear(root);
    const fs::path archive = root / "in.zip", target = root / "target", outside = root / "outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, target / "link");  // a link planted in the target
    fuzz::write(archive, data, size);
    try {
        // Small limits, so that inputs of a few kilobytes reach them.
        korvel::zip::Limits limits;
        limits.member = 16u << 20;
        limits.total = 64u << 20;
        limits.by_ending = {{".mdb", 4u << 20}};
        korvel::zip::extract_all(
            archive, target, [] { return std::optional<std::string>("x"); }, limits);
    } catch (const korvel::VbError&) {
    }
    std::error_code ec;
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root, ec)) {
        const std::string name = e.path().filename().string();
        if (name != "in.zip" && name != "target" && name != "outside") abort();  // written beside the target
        ++entries;
    }
    if (entries != 3 || !fs::is_empty(outside, ec)) abort();  // written through the link
    return 0;
}
