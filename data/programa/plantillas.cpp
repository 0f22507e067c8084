// The template generator. Started with one argument "<type>|<yyyy>" it generates the template
// of that report type and fiscal year into Plantillas<yy>.mdb of the program folder.
// The build also runs it as "plantillas --instalacion <folder> [yyyy ...] [--comunes]" to
// produce the installation data set of those fiscal years in <folder>.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/globals.h"
#include "data/instalacion.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "uso: plantillas \"<tipo>|<aaaa>\"\n"
                 "     plantillas --instalacion <carpeta> [aaaa ...] [--comunes]\n");
    return 2;
}

bool parse_number(const std::string& s, int& out) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::stoi(s);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() >= 2 && args[0] == "--instalacion") {
            std::vector<int> years;
            bool common = false;
            for (size_t i = 2; i < args.size(); ++i) {
                int y = 0;
                if (args[i] == "--comunes")
                    common = true;
                else if (parse_number(args[i], y))
                    years.push_back(y);
                else
                    return usage();
            }
            korvel::data::build_installation(args[1], years, common);
            return 0;
        }
        if (args.size() != 1) return usage();
        const auto bar = args[0].find('|');
        int type = 0, year = 0;
        if (bar == std::string::npos || !parse_number(args[0].substr(0, bar), type) ||
            !parse_number(args[0].substr(bar + 1), year))
            return usage();
        const std::filesystem::path folder = korvel::common::default_program_folder();
        std::filesystem::create_directories(folder);
        korvel::data::add_template(folder / korvel::data::templates_file(year), year, type);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plantillas: %s\n", e.what());
        return 1;
    }
}
