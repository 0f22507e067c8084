/*
 * Backs the spreadsheet macros' data object with three kinds of work: readers that return snapshot
 * rows from the master or catalogue database of the period set by ElPath and Ejercicio, writers
 * that insert or update person, firm and additional records, and upkeep of report registrations in
 * EMPRESA. Most statements go through Consulta, which opens the file, runs one statement and
 * closes it, while a CabeceraAbierta guard is held for that file; the resulting error text is
 * copied into sError_. The writers are driven by Escritor tables. guarda looks the key up, then
 * builds either a parameterized insert from a comma list or an update from a "|" list, and the
 * period's year picks the extra columns.
 */
#include "dataclasses/cls_excel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "common/base_lock.h"
#include "common/excel_checks.h"
#include "common/path_resolver.h"
#include "common/person_queries.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/value_check.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"

namespace korvel::dataclasses {
namespace {

using Params = std::vector<Variant>;
using text::trim;

// Error text for an empty argument, shared by SaveAs and Obten_Nombre_MDB.
constexpr const char* kParametroIncorrecto = "El parametro enviado es incorrecto";

// The access code that Protege answers with the worksheet password: a setting whose default is
// the default access code.
std::string codigo_acceso() { return GetSetting("KorvelExcel", "Config", "ClaveProtege", "Wq7tZeLx2"); }

// Uses the same "Error No.: n\r\nDescripción: ..." layout that clsEQuery::EjecutaQuery writes.
std::string texto_error(const VbError& e) {
    return "Error No.: " + std::to_string(e.number()) + "\r\nDescripción: " + e.description();
}

// One statement per call on the database at `ruta`, opened and closed again inside the call, as
// the library's query object does, with its error text in sError (cleared at every call). The
// caller holds the file's header unlocked around it.
class Consulta {
public:
    explicit Consulta(std::string ruta) : ruta_(std::move(ruta)) {}
    // Empty after a successful call; otherwise it holds the last call's error text.
    std::string sError;

    // The rows of a SELECT, readable after the close; nullptr on failure.
    std::unique_ptr<db::Recordset> select(const std::string& sql, const Params& params = {}) {
        sError.clear();
        try {
            db::Database conn = abre();
            auto rs = std::make_unique<db::Recordset>(conn.open_recordset(sql, db::RecordsetType::Snapshot, params));
            conn.close();
            return rs;
        } catch (const VbError& e) {
            sError = texto_error(e);
        } catch (const std::exception& e) {
            // Exceptions that are not VbError are reported under the generic ADO number, as
            // clsEQuery does.
            sError = texto_error(VbError(db::kErrAdoGeneric, e.what()));
        }
        return nullptr;
    }

    // Carries out a statement that gives no rows; false on failure.
    bool run(const std::string& sql, const Params& params = {}) {
        sError.clear();
        try {
            db::Database conn = abre();
            conn.execute(sql, params);
            conn.close();
            return true;
        } catch (const VbError& e) {
            sError = texto_error(e);
        } catch (const std::exception& e) {
            sError = texto_error(VbError(db::kErrAdoGeneric, e.what()));
        }
        return false;
    }

    // A statement that could not be formed fails as the engine would fail it.
    void falla(const VbError& e) { sError = texto_error(VbError(db::ado_number(e.number()), e.description())); }

private:
    // The path is resolved again on each open, so each statement opens the file afresh.
    db::Database abre() { return db::Database::open(common::resolve_path(ruta_), {.ado_errors = true}); }
    std::string ruta_;
};

// ---- SQL values of the macros' records ----

VbError sintaxis(std::string_view texto) { return db::jet_error(db::kErrSyntaxInExpression, texto); }

// Accepts an optional sign, digits with an optional fraction and an optional exponent, with no
// blanks. The mantissa needs at least one digit: "-.5", "3." and "1e5" pass, while ".", "+" and
// "1e" fail.
bool es_numero(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    bool digitos = false;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digitos = true;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, digitos = true;
    }
    if (!digitos) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    return i == s.size();
}

// The value of one unquoted SQL token: a number or NULL; anything else is a syntax error.
Variant valor_suelto(const std::string& token) {
    // NULL is recognised in any case, e.g. "null" or "Null".
    if (text::ucase(token) == "NULL") return Variant::null();
    if (!es_numero(token)) throw sintaxis(token);
    const double d = text::val(token);
    // A whole value written without a point or an exponent becomes a 32-bit integer: "7" gives the
    // integer 7, while "7.0" and "1e3" give doubles.
    if (d == static_cast<double>(static_cast<int32_t>(d)) && token.find_first_of(".eE") == std::string::npos)
        return Variant(static_cast<int32_t>(d));
    return Variant(d);
}

// Reads the SQL values of `s` separated by `separador` (a text in single or double quotes with
// its quote doubled inside, a number, NULL), blanks around each allowed. Throws 3075 for
// anything else, an empty value included.
Params valores(std::string_view s, char separador) {
    Params out;
    std::size_t i = 0;
    auto blancos = [&] {
        while (i < s.size() && s[i] == ' ') ++i;
    };
    for (;;) {
        blancos();
        // A value may be quoted with either quote mark; only the opening mark ends it or doubles
        // inside it.
        if (i < s.size() && (s[i] == '\'' || s[i] == '"')) {
            const char q = s[i++];
            std::string texto;
            for (;;) {
                // Text ending inside a quote fails the whole list.
                if (i >= s.size()) throw sintaxis(s);
                if (s[i] == q) {
                    // A doubled quote stands for one: 'O''Brien' reads as O'Brien.
                    if (i + 1 < s.size() && s[i + 1] == q) {
                        texto += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                texto += s[i++];
            }
            out.emplace_back(std::move(texto));
        } else {
            // An unquoted value runs up to the next separator and is trimmed of blanks.
            std::size_t fin = s.find(separador, i);
            if (fin == std::string_view::npos) fin = s.size();
            std::string token = trim(s.substr(i, fin - i));
            // An empty value fails, as in "1,,2", an empty record, or a trailing separator such as
            // "1,".
            if (token.empty()) throw sintaxis(s);
            out.push_back(valor_suelto(token));
            i = fin;
        }
        blancos();
        if (i >= s.size()) return out;
        // Anything after a quoted value other than blanks and the separator fails: 'a' b is a
        // syntax error.
        if (s[i] != separador) throw sintaxis(s);
        ++i;
    }
}

// One field of an update: exactly one SQL value.
Variant valor(const std::string& campo) {
    // The separator is a control character no record holds, so the field must be exactly one
    // value: "'a','b'" and "1,2" both fail.
    Params p = valores(campo, '\x01');
    // front() is reached only when valores returned, and a returning valores holds at least one
    // value.
    return p.front();
}

// VB's Split at "|": an empty text gives no pieces.
std::vector<std::string> partes(const std::string& s) {
    // "a||b" gives "a", "", "b"; "a|" gives "a", ""; "" gives no pieces.
    std::vector<std::string> out;
    if (s.empty()) return out;
    std::size_t a = 0;
    for (;;) {
        std::size_t b = s.find('|', a);
        out.push_back(s.substr(a, b == std::string::npos ? std::string::npos : b - a));
        if (b == std::string::npos) return out;
        a = b + 1;
    }
}

const std::string& campo(const std::vector<std::string>& p, std::size_t i) {
    // A missing field raises the VB subscript error rather than a syntax error, so guarda passes
    // it on to the macro.
    if (i >= p.size()) throw vb_error(kErrSubscriptOutOfRange);
    return p[i];
}

double anio(const std::string& ejercicio) { return text::val(ejercicio); }

// The column names of an insert's column list ("(per_nom,PER_RFC,...) ").
std::vector<std::string> columnas_de(std::string_view lista) {
    std::vector<std::string> out;
    // A list without parentheses gives no names, and then no value is passed through como_clave.
    const auto a = lista.find('('), b = lista.find(')');
    if (a == std::string_view::npos || b == std::string_view::npos || b < a) return out;
    for (std::string_view resto = lista.substr(a + 1, b - a - 1);;) {
        const auto coma = resto.find(',');
        // The last name is taken with substr(0, npos), so it runs up to the closing parenthesis.
        out.push_back(trim(resto.substr(0, coma)));
        if (coma == std::string_view::npos) return out;
        resto.remove_prefix(coma + 1);
    }
}

// The value a record gives column `columna`: a person's or firm's RFC (the key) as the master
// keeps it (common::clave_rfc), any other value as it is.
Variant como_clave(const std::string& columna, const Variant& v) {
    // Only text values are normalised; NULL and numbers pass unchanged.
    if ((text::same_name(columna, "PER_RFC") || text::same_name(columna, "DES_RFC")) && v.is_string())
        return Variant(common::clave_rfc(v.str()));
    return v;
}

// A number as the catalogue's and report database's queries take it.
Variant numero(const std::string& s) {
    Variant v(s);
    // Blank text is refused even when is_numeric accepts it; any value that passes is returned as
    // a double.
    if (!text::is_numeric(v) || trim(s).empty()) throw sintaxis(s);
    return Variant(text::cdbl(v));
}

}  // namespace

// ---- the writers' table ----

struct clsExcel::Escritor {
    // Exacto2008 applies the update extras only in exactly 2008 but uses the new insert columns
    // from 2008 on. Desde2007 uses both from 2007 on. So in 2009 a kContribuyente insert sets
    // PER_MAIL, but an update does not.
    enum class Anios { Exacto2008, Desde2007 };
    struct Extra {
        const char* etiqueta;  // " , PER_MAIL = "
        // Index of the extra's value among the "|" fields of the update record.
        std::size_t campo;
    };
    const char* tabla;                   // "PERSONA"
    // Its one placeholder is bound to the normalised RFC; any row found makes guarda update rather
    // than insert.
    const char* buscar;                  // lookup, the key bound
    std::vector<const char*> etiquetas;  // update labels of fields 0, 1, ...
    // Put between the last common field and the extras; "" where the first extra label starts with
    // a bare comma.
    const char* tras_comunes;            // " " or ""
    Anios cuando;                        // when the extras apply
    // Appended after the common fields in this order, each label carrying its own leading comma.
    std::vector<Extra> extras;
    // Its placeholder is bound last, to the normalised RFC.
    const char* cierre;           // update's closing, the key bound
    const char* columnas;         // insert columns before the change year
    const char* columnas_nuevas;  // from the change year (nullptr: the same)
    Anios cambio;                 // the change year of the insert columns
    // When true, the RFC goes in front of the record's values; otherwise the record carries the
    // key among its own values.
    bool clave_primero;           // the key is the insert's first value
    // Added as a quoted literal, not a parameter, so it fills the last column of the insert list.
    const char* tipo;             // person type, the insert's last value (nullptr: none)
};

namespace {

using E = clsExcel::Escritor;

// Eleven common fields (0 to 10), with PER_MAIL from field 11. Inserts take 11 values before 2008
// and 12 from 2008 on, with type 'E' added.
const E kContribuyente{
    "PERSONA",
    "SELECT *  FROM PERSONA where PER_TPO='E' and per_rfc=?",
    {"per_nom = ", "PER_RFC = ", "PER_CURP = ", "per_dom = ", "per_col = ", "per_del = ", "per_pob = ", "per_cod = ",
     "per_edo = ", "PER_EXT = ", "PER_TEL = "},
    " ",
    E::Anios::Exacto2008,
    {{" , PER_MAIL = ", 11}},
    " Where per_rfc=? and PER_TPO='E'",
    "(per_nom,PER_RFC,PER_CURP,per_dom,per_col,per_del,per_pob,per_cod,per_edo,PER_EXT,PER_TEL,PER_TPO) ",
    "(per_nom,PER_RFC,PER_CURP,per_dom,per_col,per_del,per_pob,per_cod,per_edo,PER_EXT,PER_TEL,PER_MAIL,PER_TPO) ",
    E::Anios::Exacto2008,
    false,
    "E"};

// Same shape as kContribuyente, but PER_EXT is the fourth field, so the record's field order
// differs.
const E kContador{
    "PERSONA",
    "SELECT *  FROM PERSONA where PER_TPO='C' and per_rfc=?",
    {"per_nom = ", "PER_RFC = ", "PER_CURP = ", "PER_EXT = ", "per_dom = ", "per_col = ", "per_del = ", "per_pob = ",
     "per_cod = ", "per_edo = ", "PER_TEL = "},
    " ",
    E::Anios::Exacto2008,
    {{" , PER_MAIL = ", 11}},
    " Where per_rfc=? and PER_TPO='C'",
    "(per_nom,PER_RFC,PER_CURP,PER_EXT,per_dom,per_col,per_del,per_pob,per_cod,per_edo,PER_TEL,PER_TPO) ",
    "(per_nom,PER_RFC,PER_CURP,PER_EXT,per_dom,per_col,per_del,per_pob,per_cod,per_edo,PER_TEL,PER_MAIL,PER_TPO) ",
    E::Anios::Exacto2008,
    false,
    "C"};

// From field 11 and field 12 two extras are taken, per_des and PER_MAIL. Inserts from 2008 on take
// 13 values.
const E kRepresentante{
    "PERSONA",
    "SELECT *  FROM PERSONA where PER_TPO='R' and per_rfc=?",
    {"per_nom = ", "PER_RFC = ", "PER_CURP = ", "per_dom = ", "per_col = ", "per_del = ", "per_pob = ", "per_cod = ",
     "per_edo = ", "PER_RES = ", "PER_TEL = "},
    " ",
    E::Anios::Exacto2008,
    {{" , per_des = ", 11}, {"  , PER_MAIL = ", 12}},
    " Where per_rfc=? and PER_TPO='R'",
    "(per_nom,PER_RFC,PER_CURP,per_dom,per_col,per_del,per_pob,per_cod,per_edo,PER_RES,PER_TEL,PER_TPO) ",
    "(per_nom,PER_RFC,PER_CURP,per_dom,per_col,per_del,per_pob,per_cod,per_edo,PER_RES,PER_TEL,per_des,PER_MAIL,PER_"
    "TPO) ",
    E::Anios::Exacto2008,
    false,
    "R"};

// Ten fields and no extras; the nullptr new columns make every year use the same insert list.
const E kAdquiriente{"PERSONA",
                     "SELECT *  FROM PERSONA where PER_TPO='A' and per_rfc=?",
                     {"per_nom = ", "per_RFC = ", "per_CURP = ", "PER_DOM = ", "per_col = ", "per_cod = ", "per_tel = ",
                      "per_del = ", "per_pob = ", "per_edo = "},
                     " ",
                     E::Anios::Exacto2008,
                     {},
                     " Where per_rfc=? and PER_TPO='A'",
                     "(per_nom,per_RFC,per_CURP,PER_DOM,per_col,per_cod,per_tel,per_del,per_pob,per_edo,PER_TPO) ",
                     nullptr,
                     E::Anios::Exacto2008,
                     false,
                     "A"};

// Nine fields, no extras, and one insert list for every year.
const E kSociedadEmisora{"PERSONA",
                         "SELECT *  FROM PERSONA where PER_TPO='S' and per_rfc=?",
                         {"per_nom = ", "per_RFC = ", "PER_DOM = ", "PER_col = ", "per_cod = ", "per_tel = ",
                          "per_del = ", "per_pob = ", "per_edo = "},
                         " ",
                         E::Anios::Exacto2008,
                         {},
                         " Where per_rfc=? and PER_TPO='S'",
                         "(per_nom,per_RFC,PER_DOM,PER_col,per_cod,per_tel,per_del,per_pob,per_edo,PER_TPO) ",
                         nullptr,
                         E::Anios::Exacto2008,
                         false,
                         "S"};

// Inserts put the RFC first, followed by the record's four values, with no type literal. guarda
// also links the firm to the accountant after this table is written.
const E kDespacho{"despacho",
                  "SELECT * FROM despacho where des_rfc=?",
                  {"des_COL = ", "des_nom = ", "DES_NUM = ", "DES_TEL = "},
                  " ",
                  E::Anios::Exacto2008,
                  {},
                  " Where des_rfc=?",
                  "(des_rfc,des_COL,des_nom,DES_NUM,DES_TEL) ",
                  nullptr,
                  E::Anios::Exacto2008,
                  true,
                  nullptr};

// The extra REPR_ENTIDADNOT comes from field 6 from 2007 on. Without clave_primero, an insert's
// PER_RFC is the record's first value, normalised by como_clave.
const E kRepresentante2{
    "ADIREPR",
    "SELECT *  FROM ADIREPR where per_rfc=?",
    {"PER_RFC = ", "REPR_NOESCRITURA = ", "REPR_NONOTARIA = ", "REPR_FECCERTPOD = ", "REPR_NOFIREP = ",
     "REPR_FECAPOSTILLA = "},
    "",
    E::Anios::Desde2007,
    {{",REPR_ENTIDADNOT = ", 6}},
    " Where per_rfc=?",
    "(PER_RFC,REPR_NOESCRITURA,REPR_NONOTARIA,REPR_FECCERTPOD,REPR_NOFIREP,REPR_FECAPOSTILLA) ",
    "(PER_RFC,REPR_NOESCRITURA,REPR_NONOTARIA,REPR_FECCERTPOD,REPR_NOFIREP,REPR_FECAPOSTILLA, REPR_ENTIDADNOT) ",
    E::Anios::Desde2007,
    false,
    nullptr};

// Inserts put the RFC first, then five values, or six with CONTRI_SECTOR from 2007 on; updates
// never touch PER_RFC.
const E kContribuyente2{
    "ADICONTRI",
    "SELECT *  FROM ADICONTRI where per_rfc=?",
    {"CONTRI_RAZON = ", "CONTRI_DOM = ", "CONTRI_PAIS = ", "CONTRI_IDENT = ", "CONTRI_ACTIVIDAD = "},
    "",
    E::Anios::Desde2007,
    {{", CONTRI_SECTOR = ", 5}},
    " Where per_rfc=?",
    "(PER_RFC,CONTRI_RAZON,CONTRI_DOM,CONTRI_PAIS,CONTRI_IDENT,CONTRI_ACTIVIDAD) ",
    "(PER_RFC,CONTRI_RAZON,CONTRI_DOM,CONTRI_PAIS,CONTRI_IDENT,CONTRI_ACTIVIDAD,CONTRI_SECTOR) ",
    E::Anios::Desde2007,
    true,
    nullptr};

// Decides whether the extras are read and written during an update; see the Anios comment for the
// two rules.
bool aplica(E::Anios cuando, double ejercicio) {
    return cuando == E::Anios::Exacto2008 ? ejercicio == 2008 : ejercicio >= 2007;
}

}  // namespace

// ---- properties and paths ----

void clsExcel::set_ElPath(const std::string& v) {
    periodo_.ElPath = v;
    // The library-wide path is kept in step with this object's period.
    ruta_libreria() = v;
}

void clsExcel::set_Ejercicio(const std::string& v) {
    periodo_.Ejercicio = v;
    // The library-wide year is kept in step too; Validar passes it to valida_dato.
    ejercicio_libreria() = v;
}

std::string clsExcel::maestra() const {
    // The master database's file name depends on the year, so ElPath and Ejercicio must both be
    // set before any reader or writer runs.
    return common::path_in(periodo_.ElPath, common::master_name(periodo_.Ejercicio));
}
std::string clsExcel::catalogo() const {
    return common::path_in(periodo_.ElPath, common::catalogue_name(periodo_.Ejercicio));
}

clsExcel::Filas clsExcel::lee(const std::string& ruta, const std::string& sql, std::vector<Variant> params) {
    // The header guard is held for the select and released on return. The result is nullptr on
    // failure, with sError_ set.
    common::CabeceraAbierta cabecera(ruta);
    Consulta q(ruta);
    Filas filas = q.select(sql, params);
    sError_ = q.sError;
    return filas;
}

// ---- readers ----

clsExcel::Filas clsExcel::Giro(const std::string&) { return lee(catalogo(), "SELECT * FROM C_GIRO"); }

clsExcel::Filas clsExcel::Sector(const std::string& sWhere) {
    // With an empty key the whole sector table is read; otherwise only the sector description of
    // one gir_cve, bound as a parameter.
    if (sWhere.empty()) return lee(catalogo(), "SELECT * FROM CAT_SECTOR ");
    return lee(
        catalogo(),
        "SELECT a.descripcion FROM CAT_SECTOR a inner join c_giro b ON a.cve_sector=b.cve_sector where b.gir_cve=?",
        {Variant(sWhere)});
}

clsExcel::Filas clsExcel::Estado() { return lee(catalogo(), "SELECT * FROM C_ESTADO"); }
// Reads the same table as Estado.
clsExcel::Filas clsExcel::Entidad() { return lee(catalogo(), "SELECT * FROM C_ESTADO"); }

clsExcel::Filas clsExcel::ExtraePersona(const std::string& PER_TPO, const std::string& sWhere) {
    std::string sql = "SELECT *  FROM PERSONA where PER_TPO=?";
    // The type is trimmed. sWhere is bound as given, without the clave_rfc step the writers apply
    // to keys.
    Params p{Variant(trim(PER_TPO))};
    if (!sWhere.empty()) {
        sql += " and per_rfc=?";
        p.emplace_back(sWhere);
    }
    return lee(maestra(), sql, std::move(p));
}

clsExcel::Filas clsExcel::Contribuyente(const std::string& sWhere) { return ExtraePersona("E", sWhere); }
clsExcel::Filas clsExcel::Contador(const std::string& sWhere) { return ExtraePersona("C", sWhere); }
clsExcel::Filas clsExcel::Representante(const std::string& sWhere) { return ExtraePersona("R", sWhere); }
clsExcel::Filas clsExcel::Adquiriente(const std::string& sWhere) { return ExtraePersona("A", sWhere); }
clsExcel::Filas clsExcel::SociedadEmisora(const std::string& sWhere) { return ExtraePersona("S", sWhere); }

clsExcel::Filas clsExcel::Contribuyente2(const std::string& strRFC) {
    return lee(maestra(), "SELECT *  FROM ADICONTRI where per_rfc=?", {Variant(strRFC)});
}

clsExcel::Filas clsExcel::Representante2(const std::string& strRFC) {
    return lee(maestra(), "SELECT *  FROM ADIREPR where per_rfc=?", {Variant(strRFC)});
}

clsExcel::Filas clsExcel::Despacho(const std::string& sWhere) {
    if (sWhere.empty()) return lee(maestra(), "SELECT * FROM despacho");
    return lee(maestra(), "SELECT * FROM despacho Where des_rfc=?", {Variant(sWhere)});
}

clsExcel::Filas clsExcel::Carta(int16_t intAdministracion) {
    // 0 reads c_locales; any other value reads c_lgrandes.
    return lee(catalogo(), intAdministracion == 0 ? "SELECT * FROM c_locales" : "SELECT * FROM c_lgrandes");
}

clsExcel::Filas clsExcel::Auto_Competente() {
    return lee(catalogo(), "SELECT * FROM c_Autoridad order by CVE_AUTORIDAD");
}

clsExcel::Filas clsExcel::Admin_Local(int16_t Cve_Autoridad) {
    return lee(catalogo(), "SELECT * FROM c_Admin_Local where CVE_AUTORIDAD=? order by CVE_ADMIN",
               {Variant(Cve_Autoridad)});
}

// ---- checks ----

std::string clsExcel::Validar(std::string& TextoAValidar, int16_t tipo, std::string&, int16_t& SalidaSinError) {
    // The third argument is not used. The checks follow the library's rules and the year set by
    // set_Ejercicio.
    return common::valida_dato(TextoAValidar, tipo, SalidaSinError, nullptr, common::ValueRules::Library,
                               ejercicio_libreria());
}

std::string clsExcel::Protege(const std::string& strCadena) {
    // Returns the worksheet password only for text equal to the configured access code, and an
    // empty string otherwise.
    return strCadena == codigo_acceso() ? common::worksheet_password() : std::string();
}

int16_t clsExcel::SeInserta(int16_t Queane, const std::string& strEjercicio, int16_t Tipodedictamen,
                            const std::string& strTexto) {
    return fnSeInserta(Queane, strEjercicio, Tipodedictamen, strTexto);
}

void clsExcel::PonPeriodo(Variant& psConcepto, int16_t Tipodedictamen, const Variant& piAnexo) {
    korvel::dataclasses::PonPeriodo(periodo_, psConcepto, Tipodedictamen, piAnexo);
}

// ---- writers ----

void clsExcel::guarda(const Escritor& e, const std::string& strRFCtecleado, std::string& strCadena) {
    const std::string ruta = maestra();
    const double ejercicio = anio(periodo_.Ejercicio);
    // A person is keyed by its RFC in upper case without blanks around, whatever the macro typed.
    const std::string strRFC = common::clave_rfc(strRFCtecleado);
    // The guard stays held through the lookup, the write and the despacho link below.
    common::CabeceraAbierta cabecera(ruta);
    Consulta q(ruta);
    // A failed lookup skips the write, and sError_ then holds the lookup's error.
    if (auto hallado = q.select(e.buscar, {Variant(strRFC)})) {
        // No row under this key means the record is new, so it is inserted.
        const bool nuevo = hallado->eof() || hallado->bof();
        // The lookup's rows are released before the write statement runs.
        hallado.reset();
        std::string sql;
        Params p;
        try {
            if (nuevo) {
                // The insert reads a comma list, so "'A'|'B'|" becomes "'A','B',".
                strCadena = text::replace_all(strCadena, "|", ",");
                // From 2007 on the record ends with one separator, and its last character is
                // dropped; an empty record raises invalid procedure call to the macro. Earlier
                // years keep the text whole, so a trailing separator there becomes an empty value
                // and a syntax error.
                if (ejercicio > 2006) {
                    if (strCadena.empty()) throw vb_error(kErrInvalidProcedureCall);
                    strCadena = text::left(strCadena, text::len(strCadena) - 1);
                }
                const bool nuevas = e.columnas_nuevas &&
                                    (e.cambio == Escritor::Anios::Exacto2008 ? ejercicio >= 2008 : ejercicio > 2006);
                sql = std::string("insert into ") + e.tabla + " " + (nuevas ? e.columnas_nuevas : e.columnas) +
                      "values (";
                // Pushed before the record's values so it lines up with the first column name.
                if (e.clave_primero) p.emplace_back(strRFC);
                Params registro = valores(strCadena, ',');
                p.insert(p.end(), registro.begin(), registro.end());
                const std::vector<std::string> nombres = columnas_de(nuevas ? e.columnas_nuevas : e.columnas);
                // Values are paired with column names by position, so RFC columns hold the
                // master's key form even when the macro typed lower case.
                for (std::size_t i = 0; i < p.size() && i < nombres.size(); ++i) p[i] = como_clave(nombres[i], p[i]);
                // The number of placeholders comes from the record, not from the column list.
                for (std::size_t i = 0; i < p.size(); ++i) sql += i ? ",?" : "?";
                if (e.tipo) sql += std::string(",'") + e.tipo + "'";
                sql += ")";
            } else {
                // An update reads one SQL value per "|" field, in the order of e.etiquetas.
                const std::vector<std::string> f = partes(strCadena);
                sql = std::string("update ") + e.tabla + " set ";
                std::vector<std::string> leidos;
                // All fields are fetched before the statement is built, so a short record raises
                // the subscript error before any SQL runs.
                for (std::size_t i = 0; i < e.etiquetas.size(); ++i) leidos.push_back(campo(f, i));
                std::vector<std::string> extras;
                if (aplica(e.cuando, ejercicio))
                    for (const auto& x : e.extras) extras.push_back(campo(f, x.campo));
                for (std::size_t i = 0; i < e.etiquetas.size(); ++i) {
                    sql += (i ? "," : "") + std::string(e.etiquetas[i]) + "?";
                    const std::string etiqueta(e.etiquetas[i]);
                    // The column name is the label up to its first blank ("PER_RFC = " gives
                    // "PER_RFC"), so an updated RFC is normalised too.
                    p.push_back(como_clave(etiqueta.substr(0, etiqueta.find(' ')), valor(leidos[i])));
                }
                sql += e.tras_comunes;
                // The extras' values are bound in the order of e.extras, after the common fields.
                for (std::size_t i = 0; i < extras.size(); ++i) {
                    sql += std::string(e.extras[i].etiqueta) + "? ";
                    p.push_back(valor(extras[i]));
                }
                sql += e.cierre;
                p.emplace_back(strRFC);
            }
            // Its result is not checked here: any error stays in q.sError, which is copied below.
            q.run(sql, p);
        } catch (const VbError& err) {
            // A record that is not a list of SQL values fails its statement; the other errors
            // belong to the calling macro.
            if (err.number() != db::kErrSyntaxInExpression) throw;
            // falla converts the number through db::ado_number before storing the text.
            q.falla(err);
        }
    }
    sError_ = q.sError;
    // A pointer compare against the table, so only GuardaDespacho links the firm.
    if (&e == &kDespacho) {
        // Sets DES_DES of the accountant last passed to GuardaContador, even when the firm's own
        // write failed. sError_ then holds both texts joined by " : ", which is just " : " when
        // both succeed.
        q.run("update PERSONA set DES_DES = ?  Where per_rfc=? and PER_TPO='C'",
              {Variant(strRFC), Variant(sRFCContador_)});
        sError_ += " : " + q.sError;
    }
}

void clsExcel::GuardaContribuyente(const std::string& strRFC, std::string& strCadena) {
    guarda(kContribuyente, strRFC, strCadena);
}

void clsExcel::GuardaContador(const std::string& strRFC, std::string& strCadena) {
    // Kept for a later GuardaDespacho, so the accountant must be saved before the firm for the
    // link to reach it.
    sRFCContador_ = common::clave_rfc(strRFC);
    guarda(kContador, strRFC, strCadena);
}

void clsExcel::GuardaDespacho(const std::string& strRFC, std::string& strCadena) {
    guarda(kDespacho, strRFC, strCadena);
}

void clsExcel::GuardaRepresentante(const std::string& strRFC, std::string& strCadena) {
    guarda(kRepresentante, strRFC, strCadena);
}

void clsExcel::GuardaRepresentante2(const std::string& strRFC, std::string& strCadena) {
    guarda(kRepresentante2, strRFC, strCadena);
}

void clsExcel::GuardaContribuyente2(const std::string& strRFC, std::string& strCadena) {
    guarda(kContribuyente2, strRFC, strCadena);
}

void clsExcel::GuardaAdquiriente(const std::string& strRFC, std::string& strCadena) {
    guarda(kAdquiriente, strRFC, strCadena);
}

void clsExcel::GuardaSociedadEmisora(const std::string& strRFC, std::string& strCadena) {
    guarda(kSociedadEmisora, strRFC, strCadena);
}

void clsExcel::GuardaContribEsp(const std::string& EMP_NCORTO, int16_t ESP_TIPO) {
    const std::string ruta = maestra();
    common::CabeceraAbierta cabecera(ruta);
    Consulta q(ruta);
    auto rs = q.select("select * from [EMPRESA] WHERE EMP_NCORTO = ?", {Variant(EMP_NCORTO)});
    // Nothing is written when the firm is not registered, and sError_ stays empty because the
    // select succeeded.
    if (rs && !rs->eof())
        q.run("update EMPRESA set ESP_TIPO=? WHERE EMP_NCORTO = ?", {Variant(ESP_TIPO), Variant(EMP_NCORTO)});
    sError_ = q.sError;
}

// ---- registration and upkeep ----

int16_t clsExcel::SaveAs(const std::string& DIC_TIPO, std::string& Nombre, const std::string& Ruta, int16_t ESP_TIPO) {
    try {
        std::vector<std::string> piezas;
        // Nombre holds "new,old" and is split at commas. Nombre is reset to the first piece even
        // when the call fails later on.
        for (std::size_t a = 0;;) {
            std::size_t b = Nombre.find(',', a);
            piezas.push_back(Nombre.substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos) break;
            a = b + 1;
        }
        Nombre = piezas.front();
        const std::string nuevo = Nombre;
        // A name without a comma raises the subscript error, which the handler at the end reports.
        if (piezas.size() < 2) throw vb_error(kErrSubscriptOutOfRange);
        const std::string anterior = piezas[1];
        if (nuevo.empty() || anterior.empty()) {
            sError_ = kParametroIncorrecto;
            return 0;
        }

        const std::string ruta = maestra();
        common::CabeceraAbierta cabecera(ruta);
        Consulta q(ruta);
        // The old name must be registered; its row gives the id and folder of its report database.
        auto rs = q.select("select * from [EMPRESA] WHERE EMP_NCORTO = ?", {Variant(anterior)});
        if (!rs) {
            sError_ = q.sError;
            return 0;
        }
        if (rs->eof()) {
            sError_ = "El archivo " + anterior + "no esta guardado en la BD";
            return 0;
        }
        const int16_t id_anterior = text::cint((*rs)["EMP_ID"]);
        const std::string ruta_anterior = (*rs)["EMP_RUTA"].text_or_empty();
        const std::string base_anterior = common::path_in(ruta_anterior, common::report_db_name(id_anterior));

        // The new name must not be registered yet.
        rs = q.select("select * from [EMPRESA] WHERE EMP_NCORTO = ?", {Variant(nuevo)});
        if (!rs) {
            sError_ = q.sError;
            return 0;
        }
        if (!rs->eof()) {
            sError_ = "Ya existe en BD éste registro";
            return 0;
        }

        // The next number after the largest one below 32767, which the restore keeps for its
        // scratch report; a register that has used them all takes no more.
        rs = q.select("select max(EMP_ID) as MAXIMO from [EMPRESA] where EMP_ID < 32767");
        // A failed select becomes a VbError and ends in the handler below.
        if (!rs) throw vb_error(91);
        const Variant& maximo = rs->field("MAXIMO");
        // An empty register gives NULL, so the first id is 1; a maximum of 120 gives 121.
        const double siguiente = (maximo.is_null() ? 0.0 : text::cdbl(maximo)) + 1;
        // A maximum of 32766 would give 32767, which is refused.
        if (siguiente >= 32767) {
            sError_ = "No se puede generar el nuevo dictamen";
            return 0;
        }
        const int16_t id = text::cint(Variant(siguiente));

        // Before 2004 the old report database is copied into Ruta under the new id. From 2004 on
        // only the register row is written.
        if (anio(periodo_.Ejercicio) < 2004) {
            const std::string base_nueva = common::path_in(Ruta, common::report_db_name(id));
            // exists_nocase checks the old file without regard to case; a missing file refuses the
            // copy.
            if (!common::exists_nocase(base_anterior)) {
                sError_ = "No se encontro el archivo: " + base_anterior;
                return 0;
            }
            // Copied under a temporary name first, so a failed copy never leaves half a file.
            files::copy_file(common::resolve_path(base_anterior), base_nueva);
        }

        Params p{Variant(id)};
        try {
            // DIC_TIPO must be one SQL value: "'3'" is stored as text, "3" as an integer, and
            // anything malformed fails as the engine would fail it.
            p.push_back(valor(DIC_TIPO));
        } catch (const VbError& err) {
            q.falla(err);
            sError_ = q.sError;
            return 0;
        }
        p.insert(p.end(), {Variant(Ruta), Variant(nuevo), Variant(ESP_TIPO)});
        // PER_RFC is written as a single blank literal.
        if (!q.run("insert into Empresa (EMP_ID,DIC_TIPO,EMP_RUTA,EMP_NCORTO,PER_RFC,ESP_TIPO) values (?,?,?,?,' ',?) ",
                   p)) {
            sError_ = q.sError;
            return 0;
        }
        return 1;
    } catch (const VbError& e) {
        // This format has no "Error No.:" prefix; other exceptions get a fixed number below.
        sError_ = std::to_string(e.number()) + " Descripción: " + e.description();
    } catch (const std::exception& e) {
        sError_ = "440 Descripción: " + std::string(e.what());
    }
    return 0;
}

int16_t clsExcel::ObtenMaxEmpId(const std::string& Base) { return common::fnSigIdEmpresa(Base); }

std::string clsExcel::Obten_Nombre_MDB(const std::string& Nombre) {
    if (Nombre.empty()) {
        sError_ = kParametroIncorrecto;
        return {};
    }
    try {
        const std::string ruta = maestra();
        common::CabeceraAbierta cabecera(ruta);
        Consulta q(ruta);
        auto rs = q.select("select * from [EMPRESA] WHERE EMP_NCORTO = ?", {Variant(Nombre)});
        if (!rs) {
            sError_ = q.sError;
        } else if (rs->eof()) {
            sError_ = "El archivo " + Nombre + "no esta guardado en la BD";
        } else {
            // The database path is built from the row's folder and its id. Only VbError is caught,
            // so other exceptions reach the caller.
            return common::path_in((*rs)["EMP_RUTA"].text_or_empty(), common::report_db_name(text::cint((*rs)["EMP_ID"])));
        }
    } catch (const VbError& e) {
        sError_ = std::to_string(e.number()) + " Descripción: " + e.description();
    }
    return {};
}

void clsExcel::BorrardeBase(const std::string& IND_NUM, const std::string& strAnexo, const std::string& Nombre) {
    const std::string base_dictamen = Obten_Nombre_MDB(Nombre);
    // This clears the lookup's error, so an unregistered name returns with sError_ empty.
    sError_.clear();
    if (base_dictamen.empty()) return;
    try {
        common::BaseAbierta base(base_dictamen);
        // The annex is formatted to three digits, so "7" names the tables "007" and "I007".
        const std::string anexo = trim(text::format(Variant(strAnexo), "000"));
        // IND_NUM must be numeric and is bound as a double, and both lookups use this one value.
        const Variant indice = numero(IND_NUM);
        const std::span<const Variant> p(&indice, 1);
        // Table names come from the caller: only tables the database holds are named in SQL.
        const std::string indices = "I" + anexo;
        // A missing index table stops the call, and sError_ gets only the error number.
        if (!base->has_table(indices)) throw db::jet_error(db::kErrTableNotFound, indices);
        auto rs = base->open_recordset("SELECT top 1 * FROM [" + indices + "] where IND_NUM=?",
                                       db::RecordsetType::Dynaset, p);
        // At most one row goes from each table, because each select asks for top 1.
        if (rs.record_count() >= 1) rs.remove();
        rs.close();
        // The annex's own table is optional and is skipped when the database lacks it.
        if (base->has_table(anexo)) {
            rs = base->open_recordset("SELECT top 1 * FROM [" + anexo + "] where IND_NUM=?", db::RecordsetType::Dynaset,
                                      p);
            if (!rs.eof()) rs.remove();
            rs.close();
        }
        if (base->has_table("formulasEXC")) {
            // formulasEXC is matched on the trimmed texts, not on the three-digit annex.
            const Variant f[] = {Variant(trim(IND_NUM)), Variant(trim(strAnexo))};
            rs = base->open_recordset("SELECT * FROM formulasEXC where INDICE=? and ANEXO = ?",
                                      db::RecordsetType::Dynaset, f);
            if (!rs.eof()) rs.remove();
            rs.close();
        }
    } catch (const VbError& e) {
        sError_ = std::to_string(e.number());
    }
}

int16_t clsExcel::YaEstaCreada(const std::string& Base, const std::string& TablaAbrir) {
    // Returns 0 for an empty argument or a file fnExisteArchivo does not find, and 1 only when the
    // table exists.
    if (Base.empty() || TablaAbrir.empty() || common::fnExisteArchivo(Base).empty()) return 0;
    try {
        common::BaseAbierta base(Base);
        return base->has_table(TablaAbrir) ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

void clsExcel::GuardaCambiosPlataforma(const std::string& strRFC, int16_t TipoPersona) {
    const std::string ruta = maestra();
    // 1 marks persons of type 'E' and 2 those of type 'C'.
    const char* condicion = TipoPersona == 1 ? "PER_TPO='E'" : TipoPersona == 2 ? "PER_TPO='C'" : "";
    common::CabeceraAbierta cabecera(ruta);
    Consulta q(ruta);
    // Sets PER_STATUS to 1 for the matching person.
    q.run(std::string("update PERSONA set  PER_STATUS = 1  Where per_rfc=? and  ") + condicion, {Variant(strRFC)});
    sError_ = q.sError;
}

clsExcel::Filas clsExcel::IndicesBloqueados(int16_t numDictamen, int16_t numAnexo) {
    // Returns the distinct IMO_IND, IMO_COL pairs of type 2 rows for one report type and annex.
    return lee(catalogo(),
               "SELECT DISTINCT IMO_IND, IMO_COL FROM TIPOS_INDICE WHERE imo_tipo IN (2) AND imo_dic= ? AND imo_ane= ?",
               {Variant(numDictamen), Variant(numAnexo)});
}

}  // namespace korvel::dataclasses
