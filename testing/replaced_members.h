#pragma once
// An archive's members as repeating members (each one piece), some replaced by runs of
// repeated pieces: a real package with hostile parts, for fixtures of any size.
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/repeating_zip.h"

namespace korvel::testing {

inline std::vector<RepeatingMember> members_replaced(const std::filesystem::path& archive,
                                                     const std::map<std::string, std::vector<Piece>>& parts) {
    int err = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    std::vector<RepeatingMember> out;
    for (zip_int64_t i = 0; z && i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        auto it = parts.find(st.name);
        out.push_back({st.name, it != parts.end() ? it->second : std::vector<Piece>{Piece{data, 1}}, std::nullopt});
    }
    if (z) zip_discard(z);
    return out;
}

}  // namespace korvel::testing
