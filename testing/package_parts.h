#pragma once
// Replaces one part of a workbook's package in place, as a test or a benchmark does to put in a
// sheet as another program writes it.
#include <zip.h>

#include <filesystem>
#include <string>

namespace korvel::testing {

// Whether the part `name` of `file` now holds `content`.
inline bool replace_part(const std::filesystem::path& file, const char* name, const std::string& content) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), 0, &err);
    if (!za) return false;
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    if (!src || zip_file_add(za, name, src, ZIP_FL_OVERWRITE) < 0) {
        if (src) zip_source_free(src);
        zip_discard(za);
        return false;
    }
    return zip_close(za) == 0;
}

}  // namespace korvel::testing
