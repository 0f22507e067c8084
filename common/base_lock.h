#pragma once
// The header lock of the database files and the one way every part of the program opens and
// closes a database: unlock the header, open, work, close, lock the header again.
//
// A locked file has its first 256 bytes complemented and, when its first byte was 0 to 4, that
// byte replaced by a mark ("#", "@", "/", "+", "*") and the other 255 passed through the locking
// table (lock_table.h). Our database files begin with a prefix whose first byte is 0, so a locked
// database begins with "#" and the engine refuses it.
//
// Design note: the header lock and its deferred locking.
//   Locked   -- pfProtegeBase(ruta, 1) -->  Unlocked (the header decoded in place)
//   Unlocked -- Database::open (any number of connections, attachments included) -->  Held
//   Held     -- pfProtegeBase(ruta, 0) -->  Held, lock pending: the lock is kept in the
//               database layer's open-file registry (db::when_closed) and not written
//   Held, lock pending -- pfProtegeBase(ruta, 1) -->  Held (the pending lock is cancelled)
//   Held, lock pending -- the last connection on the file closes -->  Locked
//   Unlocked -- pfProtegeBase(ruta, 0) with no connection -->  Locked at once
// Invariants:
//   1. The header bytes never change while a connection of this process has the file open.
//   2. A locked file cannot be opened: its prefix is not intact and the layer refuses it (3343).
//   3. The registry is keyed by the file's identity (device and inode), so two spellings of
//      one path meet in one entry.
//   4. There is one registry per process: the program, the component libraries and the tests
//      all load the one shared base library (libkorvel.so), so a lock asked for by a component
//      library waits for the program's connections and the other way round.
// Other processes: each unlock-and-open, and each lock after a last close, is one step that
// other programs take in turn (db::FileStep), and a lock is not written while another program
// holds the file open (db::open_in_other_process); its own last close locks it.
//
// Text arguments are UTF-8 paths; the coding functions work on Windows-1252 bytes (see each).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/database.h"

namespace korvel::common {

// Locks (flag 0) or unlocks (any other flag) the header of the file at `ruta`. Does nothing for
// a blank path, a missing file, a file shorter than 256 bytes, a header already in the state
// asked for, or any failure; reports nothing. A lock asked for while a Database of this process
// holds the file is kept and done when the last one closes, so an open file never changes
// under its connection; an unlock meanwhile cancels it, and also unlocks a header that another
// program locked while the file was open here.
void pfProtegeBase(const std::string& ruta, int16_t desbloqueo);

// Closes `MiBaseDatos` (left not open) and locks the file it had open. Every step runs even if
// the one before failed; errors are ignored. A database that is not open locks nothing.
void CierraBase(db::Database& MiBaseDatos);

// The name of the file at `ruta` without its folder, or "" for a blank path, a missing file, a
// folder, a hidden file, or any error. The last component may be a pattern with * and ?
// (a name without a point also matches as if it ended in one, so "*.*" takes every file);
// names compare without regard to case. Never throws.
std::string fnExisteArchivo(const std::string& ruta);

// 1 when the database file at `ruta` exists and its table or query `tabla` can be opened,
// otherwise 0. The file is locked again afterwards whenever it was unlocked. Never throws.
int16_t fnExisteTabla(const std::string& ruta, const std::string& tabla);

// Every byte of `texto` replaced through the locking table (direccion 1) or the unlocking table
// (any other value). Works on bytes; the result has the same length.
std::string fnCodificaCadena(std::string_view texto, int16_t direccion);

// The one byte whose code is 255 minus the code of the first byte of `caracter` ("" gives the
// byte 255).
std::string fnComplemento(std::string_view caracter);

// The coder of the package's flat text lines. Direction 1: UTF-8 `texto` to Windows-1252,
// upper-cased, substituted through the locking table, trimmed of blanks at both ends; the result
// is bytes for the file. Any other direction: coded bytes substituted back through the unlocking
// table, trimmed, and returned as UTF-8 text.
std::string fnCodifica(std::string_view texto, int16_t direccion);
// fnCodifica(texto, 1) appended to `out`, in one pass and without temporaries for ASCII text:
// the table writers code every line of the package through it.
void fnCodificaAgrega(std::string_view texto, std::string& out);

// The open and close discipline as a scope guard: unlocks the file's header, opens it, and on
// destruction (or close()) closes it and locks the header again, also when the work threw. A
// failed open puts back, exactly, only a header that the guard itself unlocked, so a file that
// is not one of our databases is left as it was. The path is looked up without regard to case.
class BaseAbierta {
public:
    // An open asked only to read, not exclusive, of a file that can be written is made to write
    // when a killed program left a write of it unfinished (its journal lies beside it): the open
    // rolls that write back, where a reading connection would fail on its first read.
    // Throws the layer's VbError when the open fails (the header is locked again first). A
    // locked file whose header cannot be written (a read-only folder or disk, a full disk)
    // throws 3343 saying so in Spanish, with the errno and the file (VbError::cause, item).
    explicit BaseAbierta(const std::string& ruta, db::OpenOptions opciones = {});
    ~BaseAbierta();
    BaseAbierta(const BaseAbierta&) = delete;
    BaseAbierta& operator=(const BaseAbierta&) = delete;

    db::Database& operator*() { return db_; }
    db::Database* operator->() { return &db_; }
    // Closes and locks now (CierraBase); later calls do nothing.
    void close();

private:
    db::Database db_;
};

// A file's first 256 bytes, as a guard found them before unlocking.
struct Cabecera {
    unsigned char bytes[256];
};
// The header as unlocked, in memory (a plain header stays as it is).
void desbloquea_en_memoria(Cabecera& cabecera);

// Unlocks the header at `ruta` as pfProtegeBase does, and gives the header it changed (nothing
// when it changed nothing). A locked header that could not be written puts the errno in
// `falla`. Never throws.
std::optional<Cabecera> desbloquea(const std::string& ruta, int* falla = nullptr);

// Unlocks a file's header for the time of a scope (the query object opens and closes its own
// connection inside), and locks it again on destruction when it unlocked it or the file carries
// our database prefix; a foreign file's header that it unlocked is put back as it was.
class CabeceraAbierta {
public:
    explicit CabeceraAbierta(std::string ruta);
    ~CabeceraAbierta();
    CabeceraAbierta(const CabeceraAbierta&) = delete;
    CabeceraAbierta& operator=(const CabeceraAbierta&) = delete;

private:
    std::string ruta_;
    std::optional<Cabecera> antes_;
    std::unique_ptr<db::FileHold> hold_;
};

}  // namespace korvel::common
