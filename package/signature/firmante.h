#pragma once
// Who signs, and the signature record kept at the end of a signed file. The signer's party is
// found by decoding the certificate (DER or PEM) with the cryptographic library and matching
// the whole RFC that the package trailer or the signature record carries against the words of
// the subject's fields (so an RFC inside an e-mail address or another text never matches); the record (FolioFirma, 46
// characters) is stored coded with fnCodifica as the last bytes of a first-signature file. Paths are UTF-8; texts in
// and out are UTF-8.
#include <string>
#include <vector>

namespace korvel::package {

inline constexpr std::size_t kLargoFolioFirma = 46;

// The text values (UTF-8) of the subject's attributes of the DER certificate `der`, read
// without the cryptographic library for the forms it refuses (version 3, UTF8String, T61String,
// IA5String, BMPString); the e-mail address attribute is left out. Throws VbError 13 when the
// bytes are no certificate.
std::vector<std::string> ValoresSujetoCertificado(const std::string& der);

// The signature record as the first signature prepares it from the package trailer (decoded,
// ObtenEncabezadoF): taxpayer RFC (trailer 1-13), accountant RFC (123-135), "000000" for the
// marks and parties, the special situation (244), "1", the fiscal year (53-56) and the end of
// the period (42-49). A short trailer leaves its missing characters out. Never throws.
std::string fnArmaFolioFirma(const std::string& encabezadoF);

// What is wrong with the signature record `folio` of a first-signature file, in Spanish, or ""
// when each field is as the first signature writes it: both RFCs of letters and digits, the
// first signature's mark "2" and party "1" or "2", the second's still "0", the special
// situation 0-5, "1" at 34, a four-digit year and a real date ddmmyyyy. Never throws.
std::string FallaFolioFirma(const std::string& folio);

// The party of the certificate `carpeta` + `archivoCer` for the package at `rutaPaquete`:
// "0000001" when it carries the taxpayer's RFC, "0000002" when it carries the accountant's (also
// when it carries both), "0000000" when neither or on any error, silently. A blank RFC never
// matches.
std::string ObtenFirmante(const std::string& archivoCer, const std::string& rutaPaquete, const std::string& carpeta);

// The party of the certificate for a signature record: "1" taxpayer (also when it carries both),
// "2" accountant, "0" neither. On an error (a missing certificate) writes the log line
// "clsGeneraDic:ObtenTipoFirmante" and returns "".
std::string ObtenTipoFirmante(const std::string& archivoCer, const std::string& folioFirma, const std::string& carpeta);

// Appends the coded record to the file at `ruta` (created when missing). True when done; on an
// error writes the log line "clsGeneraDic:AgregaFolio" and returns false, with `falla` (when
// given) set to the disk's cause in Spanish (common::falla_de_disco), "" when it is not the disk's.
bool AgregaFolio(const std::string& ruta, const std::string& folioFirma, std::string* falla = nullptr);

// The decoded record at the end of the file (its last 46 bytes, all when shorter). On an error
// writes "clsGeneraDic:ObtenFolio" to the log and returns "".
std::string ObtenFolio(const std::string& ruta);

// What is wrong with the first-signature file at `ruta` (a signed and enveloped file followed by
// its record), in Spanish, or "" when its signed part is whole: one DER value of that kind whose
// outer header states exactly the bytes before the record, every length inside it consistent
// and each part where the first signature writes it (a signed part larger than a package's
// signature can be is refused unread). Never throws.
std::string FallaPrimeraFirma(const std::string& ruta);

// What keeps a signer's certificate (DER, exactly `der`) out of a first-signature file that the
// second signature reads, in Spanish, or "": the file carries it byte for byte, and the second
// signature walks it as FallaPrimeraFirma walks the rest (every length in its shortest form, each
// part where it goes). Never throws.
std::string FallaCertificadoFirmante(const std::string& der);

// What the first-signature file at `ruta` (whole, as FallaPrimeraFirma found it) says against
// its record `folio` (as FallaFolioFirma found it), in Spanish, or "": the record names the party
// that signed first, and a certificate the file carries must bear that party's RFC. Never throws.
std::string FallaFirmanteDelRegistro(const std::string& ruta, const std::string& folio);

// Cuts the last 46 bytes off the file at `ruta` and returns them decoded. Empties
// the program folder's Deplano/ first; the shortened file is written to a private temporary
// file beside `ruta` and renamed over it. On an error writes
// "clsGeneraDic:QuitaFolio" to the log and returns ""; the file is then left whole, nothing
// is left beside it, and `falla` (when given) holds the disk's cause as AgregaFolio gives it.
std::string QuitaFolio(const std::string& ruta, std::string* falla = nullptr);

}  // namespace korvel::package
