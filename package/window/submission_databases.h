#pragma once
// The check that the databases of the current fiscal year are in place before a report is
// prepared for submission.
#include <string>

namespace korvel::package {

// The authority's web address shown in the missing-file message.
inline constexpr const char* kPaginaNur = "https://www.nur.gob";

// What the check of the databases found wrong: nothing; the installation (a database missing, a
// catalogue without report types, a database that does not open); or a database, or its folder
// or disk, that cannot be written, which no installation mends.
enum class FallaBases { Ninguna, Instalacion, Escritura };

// Checks that every database file of the program folder is writable, Catalo<yy>.mdb exists and
// lists a report type, and Master<yy>, Trans<yy>, Plantillas<yy> and Fuente.mdb exist writable
// (yy: the last two characters of gsEjercicio). Otherwise one message tells what is wrong. A
// file is read-only when its owner may not write it. Never throws.
FallaBases revisa_bases_envio();
// revisa_bases_envio() found nothing wrong.
bool fnValidaBasesEnvio();

}  // namespace korvel::package
