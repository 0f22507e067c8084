// Reads arbitrary bytes as a settings file, changes one entry, and checks that every entry
// readable before reads the same afterwards.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/fuzz/fuzz_scratch.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace fs = std::filesystem;

namespace {

// Section and key names that the file seems to hold, taken from its lines.
std::vector<std::pair<std::string, std::string>> names_in(const std::string& text) {
    // Stops after 200 names, which bounds the GetSetting calls made per input. Lines split at '\n'
    // with a trailing '\r' dropped; a line of the form [x] starts section x, and any other line
    // holding '=' yields the section and the text before its first '='. Lines before any header
    // get the empty section: "k=1\r\n[A]\nj=" gives ("", "k") and ("A", "j").
    std::vector<std::pair<std::string, std::string>> out;
    std::string section;
    size_t start = 0;
    while (start < text.size() && out.size() < 200) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            section = line.substr(1, line.size() - 2);
        else if (const size_t eq = line.find('='); eq != std::string::npos)
            out.emplace_back(section, line.substr(0, eq));
        // On the last line end is the text's size, so start passes it and the loop ends.
        start = end + 1;
    }
    return out;
}

}  // namespace

// Each input starts from an emptied folder that holds only App.ini, so nothing from earlier inputs
// is read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& folder = fuzz::scratch();
    fuzz::clear(folder);
    korvel::set_settings_folder(folder);
    fuzz::write(folder / "App.ini", data, size);
    const auto names = names_in(std::string(reinterpret_cast<const char*>(data), size));
    // Missing entries read as this default, so a lost entry cannot compare equal to one that held
    // the empty text.
    const std::string none = "\x01none";
    std::vector<std::string> before;
    for (const auto& [s, k] : names) before.push_back(korvel::GetSetting("App", s, k, none));
    try {
        // A file the layer refuses to save into ends the input with no check.
        korvel::SaveSetting("App", "FuzzProbe", "probe", "value");
    } catch (const korvel::VbError&) {
        return 0;
    }
    if (korvel::GetSetting("App", "FuzzProbe", "probe") != "value") abort();
    for (size_t i = 0; i < names.size(); ++i) {
        const auto& [s, k] = names[i];
        // The probe entry is skipped, since the file may have held it under another case with
        // another value.
        if (korvel::text::ucase(s) == "FUZZPROBE" && korvel::text::ucase(k) == "PROBE") continue;
        if (korvel::GetSetting("App", s, k, none) != before[i]) abort();  // another entry was lost
    }
    return 0;
}
