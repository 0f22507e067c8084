#pragma once
// What a file error means to the user when the disk itself is the cause: a folder or disk that
// cannot be written, a full disk, a name longer than the disk takes. The layers below keep the
// VB number that callers test and the errno behind it (VbError::cause); this turns that errno
// into the Spanish words a message shows.
#include <exception>
#include <string>

#include "platform/text/vb_error.h"

namespace korvel::common {

// The end of a Spanish sentence saying what is wrong with writing `ruta` for the errno `causa`
// (EROFS, EACCES, EPERM: it cannot be written; ENOSPC, EDQUOT, EFBIG: the disk is full;
// ENAMETOOLONG: its name is too long; ENOENT, ELOOP: a link that leads nowhere; ENOENT,
// ENOTDIR: its folder does not exist), or "" for any other cause: files::write_failure, which
// the spreadsheet layer's save uses too. Never throws.
std::string falla_de_disco(int causa, const std::string& ruta);
// The same for a file error that kept its cause and its file, or a file-system error of the
// standard library (its second path, else its first); "" when it kept none, or when `error` is no
// file error at all.
std::string falla_de_disco(const VbError& error);
std::string falla_de_disco(const std::exception& error);

// The end of a Spanish sentence naming the report's workbook `libro` as read-only (its mode lets
// no one write it, or this user may not), for a step that must save it; "" when it can be
// written. Never throws.
std::string libro_solo_lectura(const std::string& libro);

// The end of a Spanish sentence saying why a step on the database at `ruta` failed with `error`,
// never in the database layer's own (English) words: the disk's cause where it is the disk's
// (falla_de_disco), else the database's state where it is known ("la base de datos X está en
// uso por otro programa", "está bloqueada o dañada", "no se encontró", "no se puede escribir"),
// else that it did not take the data, with the error's number. Never throws.
std::string falla_de_base(const std::exception& error, const std::string& ruta);

}  // namespace korvel::common
