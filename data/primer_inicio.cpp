#include "data/primer_inicio.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "common/path_resolver.h"
#include "platform/components/components.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb_error.h"

namespace korvel::data {

namespace fs = std::filesystem;

namespace {

// The classes that the program's own component libraries offer by name, and their files.
struct ShippedComponent {
    const char* class_name;
    const char* library;
};
constexpr ShippedComponent kShippedComponents[] = {
    {"Tessar.clsEQuery", "libTessar.so"},
    {"Tessar.clsExcel", "libTessar.so"},
    {"UtilKorvelExc.ctrPeriodo", "libUtilKorvelExc.so"},
    {"UtilKorvelExc.ctrWizzard", "libUtilKorvelExc.so"},
    {"FunKorvel.clsEQuery", "libFunKorvel.so"},
    {"FunKorvel.clsExcel", "libFunKorvel.so"},
    {"FunKorvel.clsPonPeriodo", "libFunKorvel.so"},
    {"Lumaro.clsOpenFile", "libLumaro.so"},
    {"Ondrix32.cOndrix32", "libOndrix32.so"},
};

// Whether the files `a` and `b` hold the same bytes.
bool same_bytes(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 18), bb(1 << 18);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return fa.eof() && fb.eof();
}

// Whether the program folder's copy `copia` of the shipped file `original` is up to date. A copy
// carries its original's modification time, so that the same length and time spare reading both
// (as a copy tool's quick check); otherwise the bytes decide, and a copy found equal takes the
// time for the next start.
bool copy_up_to_date(const fs::path& original, const fs::path& copia) {
    std::error_code ec, ec2;
    if (!fs::exists(copia, ec) || fs::file_size(original, ec) != fs::file_size(copia, ec2) || ec || ec2)
        return false;
    const auto hora = fs::last_write_time(original, ec);
    if (!ec && fs::last_write_time(copia, ec2) == hora && !ec2) return true;
    if (!same_bytes(original, copia)) return false;
    if (!ec) fs::last_write_time(copia, hora, ec2);
    return true;
}

// Whether a folder holds a file of a name, compared without regard to case as the path resolver
// does (the exact spelling, or else the one entry that matches), each folder listed once.
class FolderNames {
public:
    bool has(const fs::path& folder, const fs::path& name) {
        auto it = listed_.find(folder);
        if (it == listed_.end()) {
            std::vector<std::string> names;
            std::error_code ec;
            // A folder that is not there under this spelling is left to the resolver.
            if (!fs::is_directory(fs::symlink_status(folder, ec)))
                return common::exists_nocase(folder / name);
            for (fs::directory_iterator e(folder, ec), end; !ec && e != end; e.increment(ec))
                names.push_back(e->path().filename().string());
            if (ec) return common::exists_nocase(folder / name);
            it = listed_.emplace(folder, std::move(names)).first;
        }
        return common::name_in(it->second, name.string()).has_value();
    }

private:
    std::map<fs::path, std::vector<std::string>> listed_;
};

}  // namespace

ProgramFolderReport prepare_program_folder(const fs::path& shipped, const fs::path& program_folder) {
    ProgramFolderReport report;
    const fs::path data_set = shipped / "instalacion";
    std::error_code ec;
    if (!fs::is_directory(data_set, ec)) throw vb_error(76, data_set.string());
    files::create_private_folders(program_folder);  // its owner's only: it holds the reports
    if (!fs::is_directory(program_folder, ec)) throw vb_error(75, program_folder.string());

    // The data set's files, those of its subfolders (the manual, the images) included.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(data_set))
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(data_set));
    std::sort(files.begin(), files.end());
    // Copied together: the files are flushed to disk as one batch rather than one by one.
    std::vector<std::pair<fs::path, fs::path>> copies;
    std::vector<std::string> names;
    FolderNames present;
    for (const fs::path& file : files) {
        if (present.has(program_folder / file.parent_path(), file.filename())) continue;
        if (file.has_parent_path()) fs::create_directories(program_folder / file.parent_path(), ec);
        copies.emplace_back(data_set / file, program_folder / file);
        names.push_back(file.generic_string());
    }
    const fs::path generator = shipped / "plantillas";
    // The generator under the spelling it already has: a folder whose names were changed to
    // another case never gets a second copy beside it.
    const fs::path own_generator = common::resolve_path(program_folder / "plantillas");
    const bool new_generator = fs::exists(generator, ec) && !copy_up_to_date(generator, own_generator);
    if (new_generator) {
        copies.emplace_back(generator, own_generator);
        names.push_back("plantillas");
    }
    if (!copies.empty()) files::copy_files(copies);
    if (new_generator) fs::last_write_time(own_generator, fs::last_write_time(generator, ec), ec);
    report.copied = std::move(names);

    const auto registry = registered_libraries();
    for (const auto& [class_name, library] : kShippedComponents) {
        const fs::path file = shipped / library;
        if (!fs::exists(file, ec)) continue;
        const fs::path library_file = fs::absolute(file);
        std::optional<fs::path> registered;
        for (const auto& [name, path] : registry)
            if (text::same_name(name, class_name)) {
                registered = path;
                break;
            }
        // Registered under the same spelling at a later start: the same file, without asking
        // the file system to resolve both paths.
        if (!registered || (*registered != library_file &&
                            fs::weakly_canonical(*registered, ec) != fs::weakly_canonical(file, ec)))
            register_component(class_name, library_file);
    }
    return report;
}

}  // namespace korvel::data
