#pragma once
// The fixed records around the report package: the 242-character header in front of the ZIP
// archive, whose fields pass through Invierte, and the 247-character trailer behind it, coded
// whole with fnCodifica. Both are Windows-1252 bytes; widths and cuts count characters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zip/zip_archive.h"

namespace korvel::package {

// The report's header data, as the flat-file writers fill them while they save the workbook and
// as the header, trailer and printed relation read them back. Texts are UTF-8 and start empty.
// The report object holds these fields and keeps them between runs.
struct CamposDictamen {
    std::string sNombreHoja;    // sheet being worked on
    std::string sEjercicio;     // fiscal year, four digits
    std::string sTipoDictamen;  // report-type code
    std::string sAutoridad;     // "1" competent authority, else "2"
    std::string sAlaf;          // local office code
    std::string sRfcContribuyente;
    std::string sNomContribuyente;
    std::string sCurpContribuyente;
    std::string sDomContribuyente, sColContribuyente, sDelContribuyente, sPobContribuyente, sEdoContribuyente,
        sCodContribuyente;
    std::string sRfcContador;
    std::string sNomContador;
    std::string sRegContador;
    std::string sRfcRepresentante;
    std::string sNomRepresentante;
    std::string sResRepresentante;  // the representative's PER_RES flag
    std::string sCarConEfi, sCarConAda, sCarConDora, sCarConEjer, sCarNoOficio, sCarConFecAut, sCarNoEscritura,
        sCarNoNotaria, sCarFecCertPod, sCarEmpPar, sCarOrgDescen, sCarTipDic;
    std::string sFecIni;                    // start of the audited period, ddmmyyyy
    std::string sFecFin;                    // end of the audited period, ddmmyyyy
    std::string sDico;                      // "O" obliged or "V" voluntary
    std::string sConsedo, sContra, sContr;  // "S" or "N"
    std::string sContribEspecial;           // special situation 0..5
};

inline constexpr std::size_t kLargoEncabezadoDic = 242;
inline constexpr std::size_t kLargoEncabezadoF = 247;
// The packages are copied in blocks of 500 bytes counted in a 16-bit signed integer, whose loop
// counter passes the block count by one, so the largest archive that can take its header or
// trailer has 32766 full blocks (16,383,499 bytes).
inline constexpr std::uintmax_t kBloque = 500;
inline constexpr std::uintmax_t kBloquesMaximos = 32766;
// The largest package this program writes: the header, the largest archive and the trailer.
inline constexpr std::uintmax_t kLargoMaximoPaquete =
    kLargoEncabezadoDic + kBloque * (kBloquesMaximos + 1) - 1 + kLargoEncabezadoF;

// The text with each character replaced by one upper-case letter or digit through the header's
// own substitution; the result has as many characters as the text. Never throws.
std::string Invierte(std::string_view texto);

// The 242 header bytes for `campos`; `ordinal` is the office ordinal of sAlaf (fnOrdenIndice).
// Never throws.
std::string fnArmaEncabezadoDic(const CamposDictamen& campos, const std::string& ordinal);

// The 247 trailer characters before coding, as Windows-1252 bytes: `nombreTipo` is the report
// type's name (fnNombreTipoDic), `ordinal` the office ordinal, `version` the program version
// field (fnVersionEncabezado). Never throws.
std::string fnArmaEncabezadoF(const CamposDictamen& campos, const std::string& nombreTipo, const std::string& ordinal,
                              const std::string& version);

// The trailer's version field for a version major.minor.revision: characters 3 and 4 of the
// major number, ".", the first of the minor, ".", the first two of the revision formatted "00"
// ("2008", "1", "4" gives "08.1.04"). Never throws.
std::string fnVersionEncabezado(const std::string& mayor, const std::string& menor, const std::string& revision);

// Puts the header in front of the package at `ruta` (through gsRutaPlano's "Uno.Txt", which is
// deleted afterwards). True when done; false on any error, silently, leaving the files as the
// error left them (a package of 16,383,500 bytes or more is refused that way).
bool AgregaEncabezado(const CamposDictamen& campos, const std::string& ruta);

// Appends the coded trailer to the package at `ruta` (through gsRutaPlano's "Dos.Txt"). False
// without touching the file when sTipoDictamen or sAlaf is blank; false silently on any error,
// as AgregaEncabezado. Reads the type name from the catalogue of gsEjercicio.
bool AgregaEncabezadoF(const CamposDictamen& campos, const std::string& ruta);
// The same with the type's name `nombreTipo` read from the catalogue already by the caller.
bool AgregaEncabezadoF(const CamposDictamen& campos, const std::string& ruta, const std::string& nombreTipo);

// The header and trailer copies count the package in blocks of 500 bytes in a 16-bit integer:
// the trailer's copy, of the header and the archive together, takes at most this many bytes.
inline constexpr std::uintmax_t kLimitePaquete = 16'383'499;

// True when an archive of `largo` bytes fits the package behind its header. Never throws.
bool PaqueteCabe(std::uintmax_t largo);

// What the user reads when a package is too large: the size of its header and archive
// (`largo` the archive's bytes), the limit, and the members of `miembros` that take most of
// the archive, largest first (at most five). Never throws.
std::string fnAvisoPaqueteGrande(std::uintmax_t largo, std::vector<zip::StoredMember> miembros);

// Writes the whole package at `ruta` in one go: the header, the ZIP archive's bytes `archivo`
// and the coded trailer (`nombreTipo` as for AgregaEncabezadoF), the same bytes that the
// archive followed by AgregaEncabezado and AgregaEncabezadoF leave, flushed to disk before it
// takes its name. An archive that does not fit (PaqueteCabe) is refused, writing nothing, and
// told: the fnAvisoPaqueteGrande text as a progress line, a log line and a critical message.
// False, with the header and the archive written but no trailer, when sTipoDictamen or sAlaf
// is blank; false on any other error, logged. A disk that cannot take the package (full, or a
// folder that cannot be written) throws its file error, which keeps the cause.
bool EscribePaquete(const CamposDictamen& campos, std::string_view archivo, const std::string& ruta,
                    const std::string& nombreTipo);

// The trailer of any file: its last 247 bytes (all of it when shorter) decoded with fnCodifica
// (direction 2), as UTF-8 text. On an error (a missing file) writes the log line
// "clsGeneraDic:ObtenEncabezadoF" and returns "".
std::string ObtenEncabezadoF(const std::string& ruta);

// True when the file ends in a package trailer: the decoded trailer holds the character 12 at
// position 246 and "|" at 247. False on any error, silently.
bool ValidaEncabezado(const std::string& ruta);

// What is wrong with the frame of the full package at `ruta`, read before anything else of it:
// it must be a regular file of at most kLargoMaximoPaquete bytes that begins with a header (its
// separators, blanks and form feed in place) and ends with a trailer (the same in the decoded
// trailer), with room for an archive between them. "" when nothing is; otherwise the end of a
// Spanish sentence saying what. Reads the header and trailer only. Never throws.
std::string FallaMarcoPaquete(const std::string& ruta);

}  // namespace korvel::package
