#pragma once
// The queries that read one person of the master database for a person sheet of a report
// workbook (the taxpayer, the accountant, the legal representative), with the columns of the
// person's additional table. The workbook engine and the templates' macros both fill the
// sheets from these, so the two always read the same columns. The RFC is the one parameter.
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/cp1252.h"
#include "platform/text/variant.h"
#include "platform/text/vb.h"

namespace korvel::common {

inline constexpr const char* kConsultaContribuyente =
    "SELECT TOP 1 T1.*, "
    "T4.contri_razon, T4.contri_dom, T4.contri_pais, T4.contri_ident, T4.contri_actividad, T4.contri_sector "
    "FROM PERSONA T1 "
    "LEFT JOIN ADICONTRI T4 ON T1.PER_RFC = T4.PER_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='E'";

inline constexpr const char* kConsultaContador =
    "SELECT TOP 1  T1.*, T2.des_col, T2.des_nom, T2.des_rfc, T2.des_num, T2.des_tel "
    "FROM PERSONA T1 "
    "LEFT JOIN DESPACHO T2 ON T1.DES_DES = T2.DES_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='C'";

inline constexpr const char* kConsultaRepresentante =
    "SELECT TOP 1  T1.*, T3.repr_noescritura, T3.repr_nonotaria, T3.repr_entidadnot, T3.repr_feccertpod, "
    "T3.repr_fecapostilla "
    "FROM PERSONA T1 "
    "LEFT JOIN ADIREPR T3 ON T1.PER_RFC = T3.PER_RFC "
    "WHERE T1.PER_RFC=? AND T1.PER_TPO='R'";

// An RFC as the master database keys a person or an audit firm: in upper case (Windows-1252
// letters included), without the blanks typed around it. Every road that writes a person keys
// it so, so that one person has one row whatever case it was typed in.
inline std::string clave_rfc(std::string_view rfc) { return text::ucase(text::trim(rfc)); }

// The legal representative's nationality: one letter in PERSONA.PER_RES in every fiscal year,
// "N" national and "S" foreign, empty when none was given. A person sheet shows it by its name,
// the entries of its box in this order (NACIONAL at position 1). A stored letter other than "N"
// reads as foreign, as every reader tells only "N" apart.
inline constexpr const char* kNacionalidades[] = {"EXTRANJERA", "NACIONAL"};
inline constexpr const char* kNacional = "N";
inline constexpr const char* kExtranjera = "S";

// The letter stored for a nationality as a sheet shows it (its name, in any case, blanks
// around): "N", "S", or "" for an empty text; nullopt for any other text.
inline std::optional<std::string> letra_de_nacionalidad(std::string_view nombre) {
    const std::string t = text::ucase(text::trim(std::string(nombre)));
    if (t.empty()) return std::string();
    if (t == kNacionalidades[1]) return std::string(kNacional);
    if (t == kNacionalidades[0]) return std::string(kExtranjera);
    return std::nullopt;
}

// True when a stored letter means national: exactly "N".
inline bool es_nacional(const Variant& letra) { return letra.is_string() && letra.str() == kNacional; }

// The name a sheet shows for a stored letter: "" for Null or blanks, else by `es_nacional`.
inline std::string nombre_de_nacionalidad(const Variant& letra) {
    if (letra.is_null() || letra.is_empty() || text::trim(letra.text_or_empty()).empty()) return {};
    return kNacionalidades[es_nacional(letra) ? 1 : 0];
}

}  // namespace korvel::common
