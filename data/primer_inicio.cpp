#include "data/primer_inicio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "common/path_resolver.h"
#include "platform/components/components.h"
#include "platform/files/files.h"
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

// A file's bytes mapped for reading; empty when it cannot be read.
class Mapped {
public:
    explicit Mapped(const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = p;
                size_ = static_cast<std::size_t>(st.st_size);
            }
        } else if (S_ISREG(st.st_mode)) {
            empty_file_ = true;
        }
        ::close(fd);
    }
    ~Mapped() {
        if (data_) ::munmap(data_, size_);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool readable() const { return data_ || empty_file_; }
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool empty_file_ = false;
};

bool same_contents(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::exists(b, ec) || fs::file_size(a, ec) != fs::file_size(b, ec)) return false;
    const Mapped ma(a), mb(b);
    return ma.readable() && mb.readable() && ma.bytes() == mb.bytes();
}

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
    for (const fs::path& file : files) {
        if (common::exists_nocase(program_folder / file)) continue;
        if (file.has_parent_path()) fs::create_directories(program_folder / file.parent_path(), ec);
        copies.emplace_back(data_set / file, program_folder / file);
        names.push_back(file.generic_string());
    }
    const fs::path generator = shipped / "plantillas";
    if (fs::exists(generator, ec) && !same_contents(generator, program_folder / "plantillas")) {
        copies.emplace_back(generator, program_folder / "plantillas");
        names.push_back("plantillas");
    }
    files::copy_files(copies);
    report.copied = std::move(names);

    for (const auto& [class_name, library] : kShippedComponents) {
        const fs::path file = shipped / library;
        if (!fs::exists(file, ec)) continue;
        const fs::path library_file = fs::absolute(file);
        auto registered = registered_library(class_name);
        // Registered under the same spelling at a later start: the same file, without asking
        // the file system to resolve both paths.
        if (!registered || (*registered != library_file &&
                            fs::weakly_canonical(*registered, ec) != fs::weakly_canonical(file, ec)))
            register_component(class_name, library_file);
    }
    return report;
}

}  // namespace korvel::data
