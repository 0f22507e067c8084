#pragma once
// What callers reach of the FunKorvel classes after creating them by class name: dynamic_cast
// the created korvel::Component to one of these interfaces.
//
//     auto obj = korvel::create_object("FunKorvel.clsPonPeriodo");
//     auto* p = dynamic_cast<korvel::funkorvel::PeriodoTitulo*>(obj.get());
//
// "FunKorvel.clsEQuery" gives the query object of common/equery.h.
#include <cstdint>
#include <string>

#include "platform/db/database.h"
#include "platform/text/variant.h"

namespace korvel::funkorvel {

// The period title of a report annex's heading, without a window (class clsPonPeriodo).
// Properties are plain stored texts, empty at creation.
class PeriodoTitulo {
public:
    virtual ~PeriodoTitulo() = default;

    virtual void set_ElPath(const std::string& v) = 0;  // folder of the catalogues, ending in "/"
    virtual const std::string& ElPath() const = 0;
    virtual void set_FechaInicioAct(const std::string& v) = 0;  // dd/mm/yyyy
    virtual const std::string& FechaInicioAct() const = 0;
    virtual void set_FechaFinalAct(const std::string& v) = 0;
    virtual const std::string& FechaFinalAct() const = 0;
    virtual void set_FechaInicioAnt(const std::string& v) = 0;
    virtual const std::string& FechaInicioAnt() const = 0;
    virtual void set_FechaFinalAnt(const std::string& v) = 0;
    virtual const std::string& FechaFinalAnt() const = 0;
    virtual void set_ejercicio(const std::string& v) = 0;  // four-digit fiscal year
    virtual const std::string& ejercicio() const = 0;
    virtual void set_PasoGlobal(const std::string& v) = 0;  // stored only
    virtual const std::string& PasoGlobal() const = 0;
    virtual void set_Paso(const std::string& v) = 0;  // the last title built
    virtual const std::string& Paso() const = 0;

    // Builds the title of annex `piAnexo` of report type `Tipodedictamen` into Paso, from the
    // kind ("A" to "F") that table C_PERIODO of ElPath + "Catalo" + yy + ".mdb" gives; for kind
    // "A" `psConcepto` gets the title too. A heading of 1993, or one whose last five characters
    // hold neither two "0" nor two "9", changes nothing; empty dates become "  /  /  "; an
    // unknown kind, no catalogue row or an empty FechaFinalAct leaves Paso as it was.
    // Throws VbError 6 (year beyond 16 bits), 94 (Null kind), 3075 (a type or annex that is not
    // a number) and the layer's errors for a missing catalogue, table or column. The catalogue
    // is locked again in every case.
    virtual void PonPeriodo(std::string& psConcepto, std::string& Tipodedictamen, std::string& piAnexo) = 0;

    // Always "": sets nothing and reads nothing. Throws VbError 6 when `ejercicio` read as a
    // number does not fit a 16-bit integer or is its smallest value.
    virtual std::string ObtenTituloPeriodo(std::string& ejercicio, std::string& tipoDictamen, std::string& anexo,
                                           OleDate& fechaInicioActual, OleDate& fechaFinalActual,
                                           OleDate& fechaInicioAnterior, OleDate& fechaFinalAnterior) = 0;

    // The shared text and database helpers, offered to the class's callers.
    virtual int16_t CuantosCaracteresTiene(std::string& CADENA, std::string& Cual) = 0;
    virtual void CierraBase(db::Database& MiBaseDatos) = 0;
    virtual std::string NombreMes(int16_t& que) = 0;
    virtual std::string QuitaCadena(std::string& CADENA, std::string& que, std::string& PonCadena) = 0;
};

// The audit firm of an accountant in the master database of a year (class clsExcel).
// Properties are plain stored texts, empty at creation. The database is Ruta + "Master" + the
// last two characters of ejercicio + ".mdb".
class RegistroDespacho {
public:
    virtual ~RegistroDespacho() = default;

    virtual void set_Ruta(const std::string& v) = 0;  // folder of the master databases, ending in "/"
    virtual const std::string& Ruta() const = 0;
    virtual void set_ejercicio(const std::string& v) = 0;
    virtual const std::string& ejercicio() const = 0;
    virtual void set_Error(const std::string& v) = 0;  // outcome of the last operation
    virtual const std::string& Error() const = 0;

    // Inserts or updates the row of table despacho whose DES_RFC is `rfcDespacho` from `datos`,
    // "DES_COL|DES_NOM|DES_NUM|DES_TEL" (an empty DES_NUM is stored as 0). Error becomes ""
    // on success, else the query object's "Error No.: ...". Throws VbError 68 when the path is
    // not absolute and 9 when `datos` has fewer than four items (nothing is written then).
    virtual void GuardaDespacho(std::string& rfcDespacho, std::string& datos) = 0;
    // Sets DES_DES to `rfcDespacho` in the PERSONA row of `rfcContador` whose PER_TPO is "C".
    // Error becomes its previous text + " : " + the query object's error text ("" on success).
    // Throws VbError 68 when the path is not absolute.
    virtual void ActualizaDespachoEnPersona(std::string& rfcContador, std::string& rfcDespacho) = 0;
};

}  // namespace korvel::funkorvel
