/*
 * Unpacks and writes the program's ZIP archives through zip::extract_all and zip::write_archive,
 * turning their failures into booleans, VbError 53 or Spanish reasons. Every unpacking goes
 * through unzip_recording, which empties gsArchivoXls, extracts within the given limits (asking
 * for a password through ask_password), and only then sorts the unpacked paths into the
 * program-wide gsArchivo values with record_unpacked. pfDescomprime depends on that order: it
 * reads gsArchivoXls right after unzip_recording to find the member it moves. The limits_of_
 * functions size each kind of archive from the header's constants.
 */
#include "common/zip_wrappers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/globals.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/zip/zip_archive.h"

namespace fs = std::filesystem;

namespace korvel::common {
namespace {

// A plain substring test, so a suffix matches anywhere in the name: "A.XLS.BAK" and "B.XLSX" both
// count as ".XLS".
bool contains(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

// Records one unpacked file's name in the value of its kind.
void record_unpacked(const std::string& name) {
    const std::string upper = text::ucase(name);
    // Called once per member in extraction order, so with "a.txt", "b.txt", "c.xls" gsArchivoXls
    // takes a.txt, keeps it for b.txt, then c.xls replaces it; any ".TXT" name, "D1.TXT" included,
    // can fill it while it is empty.
    if (gsArchivoXls.empty() && contains(upper, ".TXT")) gsArchivoXls = name;
    if (contains(upper, ".XLS")) gsArchivoXls = name;
    if (contains(upper, ".MDB")) gsArchivoMdb = name;
    struct Kind {
        const char* suffix;
        std::string* value;
    };
    const Kind kinds[] = {{"D1.TXT", &gsArchivoD1},
                          {"IA.TXT", &gsArchivoIA},
                          {"IN.TXT", &gsArchivoIN},
                          {"N1.TXT", &gsArchivoN1},
                          {"OP.TXT", &gsArchivoOP}};
    // Each kind is tested on its own, so one name can fill several values, and a later member of a
    // kind replaces an earlier one.
    for (const auto& k : kinds)
        if (contains(upper, k.suffix)) *k.value = name;
}

// Once the user has given no password, no later archive of this run asks again.
bool password_refused = false;

// The password of an encrypted archive, asked of the user.
std::optional<std::string> ask_password() {
    // The flag stays set for the rest of the process, so every later encrypted archive gets no
    // password and no prompt.
    if (password_refused) return std::nullopt;
    std::string answer = InputBox("Please Enter The Password!");
    if (answer.empty()) {
        password_refused = true;
        return std::nullopt;
    }
    return answer;
}

// VBUnZip32 within `limits`.
bool unzip_recording(const std::string& archivo, const std::string& carpeta, std::string& archivo_salida,
                     const zip::Limits& limits) {
    // Cleared before extracting, and names are recorded only after extract_all returns, so a
    // refused or failed archive leaves gsArchivoXls empty and the other values untouched.
    gsArchivoXls.clear();
    try {
        const auto unpacked = zip::extract_all(archivo, carpeta, ask_password, limits);
        for (const auto& path : unpacked) record_unpacked(path.generic_string());
    } catch (const std::exception&) {
        // Every std::exception from extraction, a refusal included, becomes false, and
        // archivo_salida keeps its old value.
        return false;
    }
    archivo_salida = archivo;
    return true;
}

}  // namespace

zip::Limits limits_of_template() {
    zip::Limits l;
    // A template holds one workbook: 128 MiB for it, 144 MiB (128 + 16) in all, and at most 16
    // members; no ratio is set here.
    l.member = kWorkbookLimit;
    l.total = kWorkbookLimit + kTextLimit;
    l.members = 16;
    return l;
}

zip::Limits limits_of_backup() {
    zip::Limits l;
    // Members default to the text limit, and by_ending raises workbooks and databases to theirs;
    // the total is 128 + 128 + 16 × 16 = 512 MiB across at most 256 members.
    l.member = kTextLimit;
    l.by_ending = {{".xls", kWorkbookLimit}, {".xlsx", kWorkbookLimit}, {".mdb", kDatabaseLimit}};
    l.total = kWorkbookLimit + kDatabaseLimit + 16 * kTextLimit;
    l.members = 256;
    l.ratio = kRatioLimit;
    return l;
}

zip::Limits limits_of_legacy_set() {
    zip::Limits l;
    l.member = kTextLimit;
    l.by_ending = {{".mdb", kDatabaseLimit}};
    // 128 + 16 × 16 = 384 MiB: one database and up to sixteen full-size texts.
    l.total = kDatabaseLimit + 16 * kTextLimit;
    l.members = 256;
    l.ratio = kRatioLimit;
    return l;
}

zip::Limits limits_of_package() {
    zip::Limits l;
    // 32 MiB per flat table and 256 MiB in all, so at most eight tables can each reach their own
    // limit.
    l.member = kFlatTableLimit;
    l.total = kPackageLimit;
    l.members = 4096;
    l.ratio = kRatioLimit;
    return l;
}

std::string motivo_de_rechazo(const zip::ArchiveRefused& e, ClaseArchivo clase) {
    const bool respaldo = clase == ClaseArchivo::Respaldo;
    const std::string uno = respaldo ? "un respaldo" : "un paquete";
    const std::string m = e.member();
    switch (e.reason()) {
        case zip::Refusal::NotAnArchive:
            return std::string(respaldo ? "no es un archivo de respaldo completo" : "no es un paquete completo") +
                   " (está cortado, dañado o no es un archivo ZIP).";
        case zip::Refusal::NotRegular: return "no es un archivo, sino una carpeta, un dispositivo o una tubería.";
        case zip::Refusal::UnsafeName: return "su miembro " + m + " tiene un nombre que sale de su carpeta.";
        case zip::Refusal::NameTooLong:
            // The name is cut to its first 40 characters and followed by its full length: a
            // 300-character name shows 40 characters, "..." and "300".
            return "su miembro " + text::left(m, 40) + "... tiene un nombre de " + std::to_string(text::len(m)) +
                   " caracteres, más largo de lo que admite un archivo.";
        case zip::Refusal::NotAFile: return "su miembro " + m + " es un enlace o un dispositivo, no un archivo.";
        case zip::Refusal::TooManyMembers: return "contiene más miembros de los que tiene " + uno + ".";
        case zip::Refusal::MemberTooLarge:
            return "su miembro " + m + " es más grande de lo que puede ser un archivo de su clase.";
        case zip::Refusal::TotalTooLarge: return "sus miembros juntos son más grandes de lo que contiene " + uno + ".";
        case zip::Refusal::Unreadable:
            return "su miembro " + m + " está cifrado o comprimido de un modo que no se puede leer.";
        case zip::Refusal::Damaged: return "su miembro " + m + " está dañado.";
    }
    // Reached only for a reason value outside the cases above.
    return "está dañado.";
}

zip::Progress progress_window_turns() {
    // The count is ignored. The window is looked up on every call, so one opened or hidden during
    // unpacking is honoured.
    return [](std::uint64_t) {
        if (ProgressWindow* p = interaction().progress; p != nullptr && p->Visible()) p->EscribeWinLog(".", true);
    };
}

bool VBUnZip32(const std::string& archivo, const std::string& carpeta, const std::string&, const std::string&,
               std::string& archivo_salida) {
    // Uses default zip::Limits, unlike the limits_of_ functions; the two unnamed strings are not
    // read.
    return unzip_recording(archivo, carpeta, archivo_salida, zip::Limits{});
}

void pfDescomprime(const std::string& archivo, const std::string& destino) {
    files::TempFolder extraction(fs::temp_directory_path(), "korvel-unzip-");
    std::string salida = gsRutaInstalacion;
    // The result is not checked here; an empty gsArchivoXls below stands for any failure.
    unzip_recording(archivo, extraction.path().string(), salida, limits_of_template());
    std::error_code ec;
    // symlink_status tests the path itself, so a link at destino, even a dangling one, is removed
    // rather than followed.
    if (fs::exists(fs::symlink_status(destino, ec))) fs::remove(destino, ec);
    if (gsArchivoXls.empty()) throw vb_error(53);
    // The unpacked member is ours alone: move it when the folders share a file system, which
    // spares a second copy and its flushes; the caller makes the destination durable.
    fs::rename(gsArchivoXls, destino, ec);
    // A rename across file systems fails and sets ec, and the member is then copied instead.
    if (ec) files::copy_file(gsArchivoXls, destino);
    // After a successful rename the member is already gone; ec absorbs that error, as it does for
    // the archive on the next line.
    fs::remove(gsArchivoXls, ec);
    fs::remove(archivo, ec);
}

bool VBZip32(const std::vector<std::string>& archivos, const std::string& archivo_zip, const std::string&,
             int16_t cuantos) {
    const std::string archive = [&] {
        // Only spaces are trimmed, and a name made only of spaces becomes empty.
        const auto first = archivo_zip.find_first_not_of(' ');
        if (first == std::string::npos) return std::string();
        return archivo_zip.substr(first, archivo_zip.find_last_not_of(' ') - first + 1);
    }();
    if (archive.empty()) {
        // This return comes before BusyPointer is made, so the pointer is set back to the default
        // by hand.
        set_mouse_pointer(MousePointer::Default);
        return false;
    }
    BusyPointer busy;
    // Refuses counts of zero or below and counts beyond the list, such as cuantos 3 with two
    // files.
    if (cuantos < 1 || static_cast<size_t>(cuantos) > archivos.size()) return false;
    try {
        std::vector<fs::path> files(archivos.begin(), archivos.begin() + cuantos);
        zip::write_archive(archive, files, zip::Paths::Keep, zip::Existing::AddTo);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace korvel::common
