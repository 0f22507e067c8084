#pragma once
// Making and unpacking the program's ZIP archives (report backups, the report package's flat
// tables, the zipped report templates). Unpacking records the names of the unpacked members
// by kind in the program-wide values gsArchivoXls ... gsArchivoOP (common/globals.h).
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::common {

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
// folder. Throws VbError 53 when no member was recorded (a failed unpacking included), 76
// when the destination folder does not exist, 75 when the copy cannot be written.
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
