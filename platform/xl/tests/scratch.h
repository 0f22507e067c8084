#pragma once
// A temporary folder for one test, removed with everything in it afterwards; a child process
// run as another user; the parts of a package read and replaced, and a cell comment put in one
// as other programs write it; a workbook filled to a known size.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/xl/range.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "testing/package_parts.h"

namespace korvel::xl::test {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-xl-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs `what` in a child process as the user "nobody" and gives its exit code; 3 when the child
// could not become that user, -1 when it did not end by itself. Needs root.
inline int as_another_user(const std::function<int()>& what) {
    const passwd* nadie = ::getpwnam("nobody");
    const uid_t uid = nadie ? nadie->pw_uid : 65534;
    const gid_t gid = nadie ? nadie->pw_gid : 65534;
    const pid_t hijo = ::fork();
    if (hijo < 0) return -1;
    if (hijo == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        ::_exit(what());
    }
    int estado = 0;
    if (::waitpid(hijo, &estado, 0) != hijo || !WIFEXITED(estado)) return -1;
    return WEXITSTATUS(estado);
}

// Replaces one part of a package.
inline void put_part(const std::filesystem::path& file, const char* name, const std::string& content) {
    ASSERT_TRUE(korvel::testing::replace_part(file, name, content)) << file << ": " << name;
}

// Reads one part of a package; "" when it has none of that name.
inline std::string get_part(const std::filesystem::path& file, const char* name) {
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!za) return {};
    zip_stat_t st;
    std::string data;
    if (zip_stat(za, name, 0, &st) == 0) {
        data.resize(st.size);
        zip_file_t* f = zip_fopen(za, name, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
    }
    zip_discard(za);
    return data;
}

// Puts, in the workbook at `file` that this layer wrote, a comment by `author` saying `text` on
// cell A1 of its first sheet, as another program writes one: the comments part, the drawing
// that shows it, the sheet's relationships to both and its legacyDrawing.
inline void add_comment(const std::filesystem::path& file, const std::string& author, const std::string& text) {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    put_part(file, "xl/comments1.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<comments "
             "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors><author>" +
                 author +
                 "</author></authors><commentList><comment ref=\"A1\" authorId=\"0\"><text><r><t "
                 "xml:space=\"preserve\">" +
                 text + "</t></r></text></comment></commentList></comments>");
    put_part(file, "xl/drawings/vmlDrawing1.vml",
             "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
             "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap "
             "v:ext=\"edit\" data=\"1\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" "
             "o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path "
             "gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype><v:shape id=\"_x0000_s1025\" "
             "type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;width:108pt;"
             "height:59.25pt;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill "
             "color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/><v:path o:connecttype=\"none\"/>"
             "<v:textbox style=\"mso-direction-alt:auto\"><div style=\"text-align:left\"></div></v:textbox>"
             "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>1, 15, 0, 2, 3, 15, 3, "
             "16</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>0</x:Row><x:Column>0</x:Column></x:ClientData>"
             "</v:shape></xml>");
    put_part(file, "xl/worksheets/_rels/sheet1.xml.rels",
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId7\" "
             "Type=\"" +
                 rel +
                 "vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/><Relationship Id=\"rId8\" "
                 "Type=\"" +
                 rel + "comments\" Target=\"../comments1.xml\"/></Relationships>");
    std::string sheet = get_part(file, "xl/worksheets/sheet1.xml");
    sheet.insert(sheet.rfind("</worksheet>"), "<legacyDrawing r:id=\"rId7\"/>");
    put_part(file, "xl/worksheets/sheet1.xml", sheet);
    std::string types = get_part(file, "[Content_Types].xml");
    types.insert(types.rfind("</Types>"),
                 "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"
                 "<Override PartName=\"/xl/comments1.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>");
    put_part(file, "[Content_Types].xml", types);
}

// Numbers, each different, in `rows[s]` rows and `cols` columns from A1 of sheet s + 1 of `wb`
// for each s (those past its first added as "H1", "H2", ...).
inline void fill_with_numbers(Workbook& wb, const std::vector<int>& rows, int cols) {
    for (int s = 0; s < static_cast<int>(rows.size()); ++s) {
        Worksheet& ws = s == 0 ? wb.sheet(1) : wb.add_sheet("H" + std::to_string(s));
        Block block(rows[s], cols);
        for (int r = 0; r < rows[s]; ++r)
            for (int c = 0; c < cols; ++c) block.at(r, c) = 1234567.25 + r * 7 + c + s * 100000;
        ws.range("A1").resize(rows[s], cols).set_values(block);
    }
}

// The same `rows` in each of the first `sheets` sheets.
inline void fill_with_numbers(Workbook& wb, int sheets, int rows, int cols) {
    fill_with_numbers(wb, std::vector<int>(static_cast<size_t>(sheets), rows), cols);
}

}  // namespace korvel::xl::test
