#pragma once
// Making and unpacking the program's ZIP archives (report backups, the report package's flat
// tables, the zipped report templates). Unpacking records the names of the unpacked members
// by kind in the program-wide values gsArchivoXls ... gsArchivoOP (common/globals.h).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/zip/zip_archive.h"

namespace korvel::common {

// What unpacking each kind of the program's archives may produce: per member by its kind,
// in all, and in number of members. Each limit stands well above what a real report needs
// (hundreds of sheets and tens of thousands of cells: a report database and a workbook of a
// few megabytes, flat tables of a few hundred kilobytes), yet low enough that an archive
// declaring more is refused before anything is written, within a fraction of a second.
inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t kWorkbookLimit = 128 * kMiB;  // a report workbook
inline constexpr std::uint64_t kDatabaseLimit = 128 * kMiB;  // a report database
inline constexpr std::uint64_t kTextLimit = 16 * kMiB;       // a free text, a register text
inline constexpr std::uint64_t kFlatTableLimit = 32 * kMiB;  // a flat table of a package
inline constexpr std::uint64_t kPackageLimit = 256 * kMiB;   // every flat table of a package
// Unpacked bytes per stored byte that a member of a report may reach (deflate gives a few to
// a few dozen on a report's data; an archive bomb about a thousand).
inline constexpr std::uint64_t kRatioLimit = 400;

zip::Limits limits_of_template();    // a zipped report template: its workbook
zip::Limits limits_of_backup();      // a report backup: workbook, database, free and register texts
zip::Limits limits_of_legacy_set();  // a legacy set: database and free texts
zip::Limits limits_of_package();     // a report package: its flat tables

// The kinds of archive a user brings, as the messages name them.
enum class ClaseArchivo { Respaldo, Paquete };

// What is wrong with an archive of kind `clase` that unpacking refused, as the end of a Spanish
// sentence that names the member at fault. Never throws.
std::string motivo_de_rechazo(const zip::ArchiveRefused& e, ClaseArchivo clase);

// Turns the progress window's current line as an archive unpacks, when the window is shown,
// so that a long unpacking shows its progress and leaves the window responsive.
zip::Progress progress_window_turns();

// Unpacks every member of `archivo` into `carpeta` (members keep their stored folders and
// replace files of the same name; an archive with an unsafe member is refused whole), then
// records the unpacked files' paths ("/"-separated, carpeta + member name), comparing in
// upper case: gsArchivoXls receives the last ".XLS" or, failing that, the first ".TXT";
// gsArchivoMdb the last ".MDB"; gsArchivoD1/IA/IN/N1/OP the last "D1.TXT", "IA.TXT",
// "IN.TXT", "N1.TXT", "OP.TXT". An archive with encrypted members asks the user once for
// the password ("Please Enter The Password!"); an empty answer refuses it, and no later
// archive of this run asks again. Empties gsArchivoXls first; the other six keep their values
// unless replaced. True when every member was unpacked (and `archivo_salida` then receives
// the archive path); false when the archive is missing, is not a ZIP archive, is damaged or
// unsafe, or a file cannot be written. Never throws.
bool VBUnZip32(const std::string& archivo, const std::string& carpeta, const std::string& no_usado1,
               const std::string& no_usado2, std::string& archivo_salida);

// Unpacks `archivo` into a fresh temporary folder, replaces `destino` with a copy of the
// member that VBUnZip32 recorded in gsArchivoXls, and removes the archive and the temporary
// folder. The archive is unpacked within limits_of_template(). Throws VbError 53 when no
// member was recorded (a failed unpacking included), 76 when the destination folder does
// not exist, 75 when the copy cannot be written.
void pfDescomprime(const std::string& archivo, const std::string& destino);

// Writes the first `cuantos` files of `archivos` into the archive `archivo_zip` (a new one, or
// added to an existing one, whose members of the same stored name are replaced), each stored
// under its path without the root ("/home/a/x.txt" as "home/a/x.txt"), in list order.
// Shows the hourglass meanwhile. False when the archive path is empty, `cuantos` is not
// between 1 and the list's size, a file is missing, two files share a name, an existing file
// of that name is not an archive, or the archive cannot be written; never throws. `carpeta` is not used.
bool VBZip32(const std::vector<std::string>& archivos, const std::string& archivo_zip, const std::string& carpeta,
             int16_t cuantos);

}  // namespace korvel::common
