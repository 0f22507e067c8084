#pragma once
// The parts of a workbook's package for tests of what a save keeps: a package written from
// parts as another program writes one, its parts read back, and what each cell's format draws,
// resolved from the styles part so that files whose formats are numbered differently compare.
#include <zip.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace korvel::testing {

using WorkbookParts = std::vector<std::pair<std::string, std::string>>;

// Writes `parts`, in order, as the package `file`; false when it cannot.
inline bool write_package(const std::filesystem::path& file, const WorkbookParts& parts) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    for (const auto& [name, content] : parts) {
        zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
        if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_discard(za);
            return false;
        }
    }
    return zip_close(za) == 0;
}

// Every part of a package, by name, in the package's order.
inline WorkbookParts read_package(const std::filesystem::path& file) {
    WorkbookParts out;
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (f) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        out.emplace_back(st.name, std::move(data));
    }
    zip_discard(za);
    return out;
}

inline std::string printed(pugi::xml_node n) {
    std::ostringstream os;
    n.print(os, "", pugi::format_raw);
    return os.str();
}

// What the format of every cell of a sheet's part draws, by cell: its font and border elements
// as printed (a border without lines as none) and its alignment (bottom, the default, as none).
inline std::map<std::string, std::string> cell_formats(const std::string& styles, const std::string& sheet) {
    pugi::xml_document st, sh;
    st.load_string(styles.c_str());
    sh.load_string(sheet.c_str());
    const auto nth = [](pugi::xml_node list, const char* child, unsigned i) {
        for (auto c : list.children(child))
            if (i-- == 0) return c;
        return pugi::xml_node();
    };
    auto ss = st.child("styleSheet");
    std::map<std::string, std::string> out;
    for (auto row : sh.child("worksheet").child("sheetData").children("row"))
        for (auto c : row.children("c")) {
            auto xf = nth(ss.child("cellXfs"), "xf", c.attribute("s").as_uint());
            auto alignment = xf.child("alignment");
            const std::string vertical = alignment.attribute("vertical").value();
            const std::string al = std::string(alignment.attribute("horizontal").value()) + "/" +
                                   (vertical == "bottom" ? "" : vertical) + "/" +
                                   alignment.attribute("indent").value() + "/" +
                                   (alignment.attribute("wrapText").as_bool() ? "wrap" : "");
            auto border = nth(ss.child("borders"), "border", xf.attribute("borderId").as_uint());
            bool lines = false;
            for (auto edge : border.children()) lines = lines || edge.attribute("style");
            out[c.attribute("r").value()] = printed(nth(ss.child("fonts"), "font", xf.attribute("fontId").as_uint())) +
                                            (lines ? printed(border) : "") + al;
        }
    return out;
}

// The children of a part's root element, each printed, in order.
inline std::vector<std::string> root_children(const std::string& xml) {
    pugi::xml_document doc;
    doc.load_string(xml.c_str());
    std::vector<std::string> out;
    for (auto c : doc.first_child().children()) out.push_back(printed(c));
    return out;
}

}  // namespace korvel::testing
