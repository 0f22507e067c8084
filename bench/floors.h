#pragma once
// Floors shared by the benchmarks: the fastest known way of doing a piece of the work that the
// step measured does too.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "data/layout.h"
#include "platform/files/files.h"
#include "platform/xl/application.h"
#include "platform/xl/detail.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"

namespace korvel::bench {

// The floor of saving a workbook: its parts (taken from the saved file beforehand, untimed)
// zipped from memory at the level the spreadsheet layer uses, into a temporary file that is
// flushed and renamed over the target, as every save of ours is. Returns the seconds taken.
inline double guarda_partes(const std::string& libro, const std::filesystem::path& destino) {
    std::vector<std::pair<std::string, std::string>> partes;
    {
        int err = 0;
        zip_t* z = zip_open(libro.c_str(), ZIP_RDONLY, &err);
        for (zip_int64_t i = 0; z && i < zip_get_num_entries(z, 0); ++i) {
            zip_stat_t st;
            zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
            std::string bytes(st.size, '\0');
            zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
            zip_fread(f, bytes.data(), bytes.size());
            zip_fclose(f);
            partes.emplace_back(st.name, std::move(bytes));
        }
        if (z) zip_discard(z);
    }
    const auto t = std::chrono::steady_clock::now();
    const std::filesystem::path tmp = destino.string() + ".tmp";
    int err = 0;
    zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [nombre, bytes] : partes) {
        const zip_int64_t i =
            zip_file_add(z, nombre.c_str(), zip_source_buffer(z, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 1);
    }
    zip_close(z);
    const int fd = ::open(tmp.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    std::filesystem::rename(tmp, destino);
    const int carpeta = ::open(destino.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(carpeta);
    ::close(carpeta);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A finished file made durable where it lies, as the package is: the file flushed, then its
// folder.
inline void flush_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    const int carpeta = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(carpeta);
    ::close(carpeta);
}

// The floor of zipping a package's flat files: `files` (already written) compressed as members
// under `prefix` at `level` in memory, from 1 MiB of members on in runs of about equal bytes on
// up to four threads (as many as the machine has cores), the runs' compressed members joined
// without compressing again (the zip layer's own call, the fastest known way), then written
// whole to `archive` through a flushed temporary file, as the package is. Returns the archive's
// size.
inline std::uintmax_t zipea_planos(const std::vector<std::filesystem::path>& files, std::string_view prefix,
                                   zip::Level level, const std::filesystem::path& archive) {
    const std::string bytes = zip::archive_bytes_under(files, prefix, level);
    files::write_file(archive, bytes);
    return bytes.size();
}

// The same, taking the members compressed ahead in `ahead` (the zip layer's own call) of the
// files unchanged since.
inline std::uintmax_t zipea_planos(const std::vector<std::filesystem::path>& files, std::string_view prefix,
                                   zip::Level level, const std::filesystem::path& archive, zip::MembersAhead& ahead) {
    const std::string bytes = zip::archive_bytes_under(files, prefix, level, ahead);
    files::write_file(archive, bytes);
    return bytes.size();
}

// The floor of making a new workbook from its template: the template's archive (read from the
// templates database beforehand, untimed) inflated with libzip alone from memory into a
// temporary file that is flushed and renamed over the target, the folder flushed, as the
// engine's unpacking is. Returns the seconds taken, or a negative number when the archive
// holds no member.
inline double desempaca_plantilla(const std::string& archivo, const std::filesystem::path& destino) {
    const auto t = std::chrono::steady_clock::now();
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* fuente = zip_source_buffer_create(archivo.data(), archivo.size(), 0, &error);
    zip_t* z = fuente ? zip_open_from_source(fuente, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!z) {
        if (fuente) zip_source_free(fuente);
        return -1;
    }
    const std::filesystem::path tmp = destino.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    zip_file_t* f = zip_fopen_index(z, 0, 0);
    bool ok = f != nullptr && fd >= 0;
    std::vector<char> buf(1 << 16);
    for (zip_int64_t n; ok && (n = zip_fread(f, buf.data(), buf.size())) > 0;)
        ok = ::write(fd, buf.data(), static_cast<size_t>(n)) == n;
    if (f) zip_fclose(f);
    zip_discard(z);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (!ok) return -1;
    std::filesystem::rename(tmp, destino);
    const int carpeta = ::open(destino.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(carpeta);
    ::close(carpeta);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The floor of a workbook's open: every part of the file inflated with libzip alone from the
// file, each into a buffer kept from part to part, and each XML part parsed in place by a DOM
// parser (pugixml, its default options), the fastest known way to inflate and parse what the
// open reads. Returns the seconds taken, or a negative number when the file is no archive.
inline double infla_y_analiza(const std::string& libro) {
    const auto t = std::chrono::steady_clock::now();
    int error = 0;
    zip_t* z = zip_open(libro.c_str(), ZIP_RDONLY, &error);
    if (!z) return -1;
    std::vector<char> bytes;
    for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
        zip_stat_t st;
        zip_file_t* f = zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0
                            ? zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)
                            : nullptr;
        if (!f) continue;
        bytes.resize(st.size);
        const zip_int64_t read = zip_fread(f, bytes.data(), st.size);
        zip_fclose(f);
        const std::string_view name(st.name);
        if (read > 0 && (name.ends_with(".xml") || name.ends_with(".rels"))) {
            pugi::xml_document doc;
            doc.load_buffer_inplace(bytes.data(), static_cast<size_t>(read));
        }
    }
    zip_discard(z);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The floor of a check of a workbook's cells: the file opened through the spreadsheet layer and
// closed again, the least a check does whatever it reads (one that finds something may stop
// after a few cells). `celdas` gets the number of stored cells, counted between the two and not
// timed. Returns the seconds taken.
inline double abre_y_cierra(const std::string& libro, long& celdas) {
    using reloj = std::chrono::steady_clock;
    auto t = reloj::now();
    auto app = xl::Application::create();
    auto wb = app->workbooks().open(libro);
    double segundos = std::chrono::duration<double>(reloj::now() - t).count();
    celdas = 0;
    for (int i = 1; i <= wb->sheet_count(); ++i) wb->sheet(i).for_each_cell([&](int32_t, int32_t) { ++celdas; });
    t = reloj::now();
    wb.reset();
    app->quit();
    return segundos + std::chrono::duration<double>(reloj::now() - t).count();
}

// One stored cell's value as the text a flat file carries, followed by its separator, appended
// to `out`: a number through std::to_chars (the fastest known formatting), a text as it is
// stored, any rarer value (a date, a Boolean, an error) as the layer reads it. Returns whether
// the cell held a value.
inline bool formatea(const xl::detail::BookData& b, const xl::detail::Cell& c, std::string& out) {
    if (const double* d = c.if_double()) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed, 2);
        out.append(buf, r.ptr);
    } else if (const std::string_view t = c.text_view(); !t.empty()) {
        out += t;
    } else if (c.is_empty()) {
        return false;
    } else {
        out += xl::detail::cell_value(b, c).to_string();
    }
    out += '|';
    return true;
}

// The formatted text of a floor's reading, as a writer's buffer holds it: what is formatted goes
// into a buffer of `kBuffer` bytes that starts again when full, as a file's buffer is written
// out, so that the floor never pays for growing one text of the whole report. `bytes` counts
// what went through.
struct Formateado {
    static constexpr size_t kBuffer = size_t{64} << 10;
    std::string buffer;
    std::uintmax_t bytes = 0;
    Formateado() { buffer.reserve(kBuffer + 4096); }
    void vacia_si_llena() {
        if (buffer.size() < kBuffer) return;
        bytes += buffer.size();
        buffer.clear();
    }
};

// Every stored cell of `sheet` in rows `row1`..`row2` and columns `col1`..`col2`, walked where
// the sheet keeps them (row after row, each row's cells in column order), formatted into
// `texto` (formatea). Returns the cells read.
inline long formatea_area(const xl::detail::BookData& b, const xl::Worksheet& sheet, int32_t row1, int32_t row2,
                          int32_t col1, int32_t col2, Formateado& texto) {
    long n = 0;
    const auto& rows = sheet.data().rows;
    for (auto r = rows.lower_bound(row1); r != rows.end() && r->first <= row2; ++r) {
        const auto& cells = r->second.cells;
        auto c = std::lower_bound(cells.begin(), cells.end(), col1,
                                  [](const xl::detail::Cell& x, int32_t col) { return x.col < col; });
        for (; c != cells.end() && c->col <= col2; ++c) n += formatea(b, *c, texto.buffer) ? 1 : 0;
        texto.vacia_si_llena();
    }
    return n;
}

// The floor of registering the package's folio: a one-row change committed to a database of
// our kind (journal kept beside the file, the commit flushed). base_de_folio makes the file
// beforehand, untimed; registra_folio makes the change and returns the seconds taken.
inline void base_de_folio(const std::filesystem::path& base) {
    sqlite3* db = nullptr;
    sqlite3_open(base.c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS empresa (emp_id INTEGER PRIMARY KEY, folio_env TEXT); "
                 "INSERT OR IGNORE INTO empresa VALUES (7, NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
inline double registra_folio(const std::filesystem::path& base) {
    const auto t = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open(base.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; UPDATE empresa SET folio_env = '0123A4567B8901C2345D' WHERE emp_id = 7",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The floor of reading a report's annexes for its flat files: on each annex sheet of `layout`,
// the rows from the first annex row down to the first row past the last index row (`extra`
// rows added to each annex), columns A to the annex's last and the control columns CV to CZ,
// every value formatted into `texto`, read straight from where the sheet keeps its cells
// (formatea_area) once the formulas are up to date; `leido`, when given, after each annex.
// Returns the cells read.
inline long lee_anexos(xl::Workbook& wb, const data::TemplateLayout& layout, int extra, Formateado& texto,
                       const std::function<void(const data::AnnexLayout&)>& leido = {}) {
    xl::detail::recalculate(wb);
    long n = 0;
    for (const auto& a : layout.annexes) {
        if (a.rows.empty()) continue;
        const xl::Worksheet& h = wb.sheet(a.sheet);
        const int32_t hasta = a.last_row() + extra + 1;
        n += formatea_area(wb.data(), h, data::kFirstAnnexRow, hasta, 1, a.last_col, texto);
        n += formatea_area(wb.data(), h, data::kFirstAnnexRow, hasta, 100, 104, texto);
        if (leido) leido(a);
    }
    return n;
}

// The floor of reading a workbook: every stored cell of every sheet, read straight from where
// the sheet keeps it once the formulas are up to date, every value formatted into `texto` as a
// flat file carries it (formatea). Returns the number of cells read.
inline long lee_celdas_guardadas(xl::Workbook& wb, Formateado& texto) {
    xl::detail::recalculate(wb);
    long n = 0;
    for (int i = 1; i <= wb.sheet_count(); ++i)
        n += formatea_area(wb.data(), wb.sheet(i), 1, INT32_MAX, 1, INT32_MAX, texto);
    return n;
}

}  // namespace korvel::bench
