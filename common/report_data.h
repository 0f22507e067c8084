#pragma once
// The report data object's interface, as the report templates' macros reach it after creating
// "Tessar.clsExcel" by class name: dynamic_cast the created korvel::Component to
// korvel::common::ReportData.
//
//     auto obj = korvel::create_object("Tessar.clsExcel");
//     auto* rd = dynamic_cast<korvel::common::ReportData*>(obj.get());
//     rd->set_ElPath(folder);       // ends in "/"
//     rd->set_Ejercicio("2008");
//     auto rs = rd->Contribuyente(rfc);
//     if (!rs) show(rd->sError());
//
// It reads the catalogue (ElPath + "Catalo" + yy + ".mdb") and the master database
// (ElPath + "Master" + yy + ".mdb") of the year yy = last two characters of Ejercicio, checks
// captured values, builds period titles and stores people, the audit firm and report
// registrations. Every member opens its database anew under the header lock and locks it again
// before it returns, also on failure. It never shows a message: failures go to sError, except
// where a member says it throws. Values and keys travel as bound parameters, never inside the
// SQL text. Used by one thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/database.h"
#include "platform/text/variant.h"

namespace korvel::common {

class ReportData {
public:
    // A disconnected recordset on its first row, or nullptr when the query failed (sError then
    // holds "Error No.: <number>\r\nDescripción: <text>").
    using Filas = std::unique_ptr<db::Recordset>;

    virtual ~ReportData() = default;

    // ---- properties: texts stored unchanged, all empty on a new object ----
    virtual void set_sError(const std::string& v) = 0;
    virtual const std::string& sError() const = 0;
    // Folder of the year databases, ending in "/". Also becomes the folder of this thread's
    // SeInserta lookups.
    virtual void set_ElPath(const std::string& v) = 0;
    virtual const std::string& ElPath() const = 0;
    virtual void set_Dictamenactual(const std::string& v) = 0;
    virtual const std::string& Dictamenactual() const = 0;
    // Fiscal year, four digits. Also becomes the year of this thread's value checks.
    virtual void set_Ejercicio(const std::string& v) = 0;
    virtual const std::string& Ejercicio() const = 0;
    // Period dates (dd/mm/yyyy) and the period title, read and written by PonPeriodo.
    virtual void set_FechaInicioAct(const std::string& v) = 0;
    virtual const std::string& FechaInicioAct() const = 0;
    virtual void set_FechaFinalAct(const std::string& v) = 0;
    virtual const std::string& FechaFinalAct() const = 0;
    virtual void set_FechaInicioAnt(const std::string& v) = 0;
    virtual const std::string& FechaInicioAnt() const = 0;
    virtual void set_FechaFinalAnt(const std::string& v) = 0;
    virtual const std::string& FechaFinalAnt() const = 0;
    virtual void set_PasoGlobal(const std::string& v) = 0;
    virtual const std::string& PasoGlobal() const = 0;
    virtual void set_Paso(const std::string& v) = 0;
    virtual const std::string& Paso() const = 0;

    // ---- readers: each sets sError (empty after success) ----
    // Catalogue: every row of C_GIRO (the argument is not used).
    virtual Filas Giro(const std::string& sWhere = {}) = 0;
    // Catalogue: all of CAT_SECTOR, or with an activity key the one column `descripcion` of
    // that activity's sector.
    virtual Filas Sector(const std::string& sWhere = {}) = 0;
    // Catalogue: C_ESTADO (both members read the same table).
    virtual Filas Estado() = 0;
    virtual Filas Entidad() = 0;
    // Master: PERSONA rows of person type PER_TPO (trimmed), and of RFC sWhere when not empty.
    virtual Filas ExtraePersona(const std::string& PER_TPO, const std::string& sWhere = {}) = 0;
    // ExtraePersona with "E", "C", "R", "A" and "S".
    virtual Filas Contribuyente(const std::string& sWhere = {}) = 0;
    virtual Filas Contador(const std::string& sWhere = {}) = 0;
    virtual Filas Representante(const std::string& sWhere = {}) = 0;
    virtual Filas Adquiriente(const std::string& sWhere = {}) = 0;
    virtual Filas SociedadEmisora(const std::string& sWhere = {}) = 0;
    // Master: the ADICONTRI and ADIREPR rows of an RFC.
    virtual Filas Contribuyente2(const std::string& strRFC) = 0;
    virtual Filas Representante2(const std::string& strRFC) = 0;
    // Master: every audit firm, or the one of RFC sWhere.
    virtual Filas Despacho(const std::string& sWhere = {}) = 0;
    // Catalogue: c_locales for 0, c_lgrandes for any other value.
    virtual Filas Carta(int16_t intAdministracion) = 0;
    // Catalogue: c_Autoridad by CVE_AUTORIDAD; the local offices of one authority by CVE_ADMIN.
    virtual Filas Auto_Competente() = 0;
    virtual Filas Admin_Local(int16_t Cve_Autoridad) = 0;

    // ---- checks ----
    // The library's value check of `tipo` (e-mail under 50, no rule for 39 and 40, dates of
    // this thread's fiscal year): the normalised value; SalidaSinError becomes 1 when the value
    // does not fit and is left otherwise. Some codes rewrite TextoAValidar. Never throws.
    virtual std::string Validar(std::string& TextoAValidar, int16_t tipo, std::string& LoQueHabia,
                                int16_t& SalidaSinError) = 0;
    // The worksheet password when strCadena is the access code exactly (case-sensitive),
    // otherwise "". Both are settings, defaulting to the default access code and password.
    virtual std::string Protege(const std::string& strCadena) = 0;
    // 1 when the catalogue of strEjercicio (in this thread's database folder) has no SeInserta
    // row for that report type, annex and index key, 0 when it has one. Throws the layer's
    // VbError (3024 missing catalogue, 3078 missing table).
    virtual int16_t SeInserta(int16_t Queane, const std::string& strEjercicio, int16_t Tipodedictamen,
                              const std::string& strTexto) = 0;
    // The period title of annex piAnexo of report type Tipodedictamen, from the period kind of
    // table C_PERIODO and the four dates: set into Paso, and for kind "A" into psConcepto too.
    // Empty dates become "  /  /  ". Headings of 1993, or whose last five characters hold
    // neither two "0" nor two "9", change nothing. Throws VbError: 6 for a year beyond 16 bits,
    // 13 for a year that is not a number, 3075 for an annex that is not a number, 94 for a Null
    // heading or kind, the layer's errors for a missing catalogue or table. The catalogue is
    // locked again in every case.
    virtual void PonPeriodo(Variant& psConcepto, int16_t Tipodedictamen, const Variant& piAnexo) = 0;

    // ---- writers of the master database ----
    // Each looks the key up (with the person type where there is one) and updates that row
    // field by field, or inserts a row. The key, and a record's value for the key's column
    // (PER_RFC, DES_RFC), are written in upper case without blanks around (common::clave_rfc),
    // so that a person typed in another case keeps its one row. strCadena holds SQL values (a text in single quotes with
    // quotes doubled, a number, NULL) separated by "|", with a trailing "|" from fiscal year
    // 2007 on. On the insert path strCadena is rewritten: every "|" becomes "," and from 2007
    // its last character goes. sError receives the last statement's error text (empty after
    // success); a field that is not an SQL value fails its statement like a syntax error.
    // Throws VbError 9 when the record has fewer fields than the update reads, 5 for an empty
    // record on the insert path from 2007.
    virtual void GuardaContribuyente(const std::string& strRFC, std::string& strCadena) = 0;
    // Also remembers strRFC as the accountant whose firm GuardaDespacho sets.
    virtual void GuardaContador(const std::string& strRFC, std::string& strCadena) = 0;
    // Also sets DES_DES of the remembered accountant to strRFC; sError becomes
    // "<firm write's error> : <accountant update's error>".
    virtual void GuardaDespacho(const std::string& strRFC, std::string& strCadena) = 0;
    virtual void GuardaRepresentante(const std::string& strRFC, std::string& strCadena) = 0;
    virtual void GuardaRepresentante2(const std::string& strRFC, std::string& strCadena) = 0;
    virtual void GuardaContribuyente2(const std::string& strRFC, std::string& strCadena) = 0;
    // Sets ESP_TIPO of the registered report of that short name; nothing when not registered.
    virtual void GuardaContribEsp(const std::string& EMP_NCORTO, int16_t ESP_TIPO) = 0;
    virtual void GuardaAdquiriente(const std::string& strRFC, std::string& strCadena) = 0;
    virtual void GuardaSociedadEmisora(const std::string& strRFC, std::string& strCadena) = 0;

    // ---- registration and upkeep ----
    // Registers the report "new,old" (Nombre) under the new short name in folder Ruta with the
    // next number; before 2004 the old report's database is copied too. DIC_TIPO must be a
    // number. 1 registered (Nombre then holds the new name alone), 0 not, with sError set.
    // Never throws.
    virtual int16_t SaveAs(const std::string& DIC_TIPO, std::string& Nombre, const std::string& Ruta,
                           int16_t ESP_TIPO = 0) = 0;
    // The largest report number below 32767 in the register of the master database at Base;
    // 0 when there is none or on failure. Never throws.
    virtual int16_t ObtenMaxEmpId(const std::string& Base) = 0;
    // The report database path (EMP_RUTA + EMP_ID as "0000" + ".MDB") of the first report of
    // that short name; "" with sError set when there is none or on failure. Never throws.
    virtual std::string Obten_Nombre_MDB(const std::string& Nombre) = 0;
    // Deletes index IND_NUM of annex strAnexo from the report database of short name Nombre:
    // one row of I<nnn>, one of <nnn> when it exists, and one formula of formulasEXC (annex
    // as given, trimmed). sError is cleared, and on failure holds the error number alone.
    virtual void BorrardeBase(const std::string& IND_NUM, const std::string& strAnexo, const std::string& Nombre) = 0;
    // 1 when the database at Base exists and holds table TablaAbrir, otherwise 0. Never throws.
    virtual int16_t YaEstaCreada(const std::string& Base, const std::string& TablaAbrir) = 0;
    // Marks the person of that RFC changed (PER_STATUS 1): taxpayer for 1, accountant for 2;
    // other values give a failing statement. sError as the readers'.
    virtual void GuardaCambiosPlataforma(const std::string& strRFC, int16_t TipoPersona) = 0;
    // Catalogue: each distinct (IMO_IND, IMO_COL) locked cell of an annex of a report type.
    virtual Filas IndicesBloqueados(int16_t numDictamen, int16_t numAnexo) = 0;
};

}  // namespace korvel::common
