#pragma once
// The validation of a report workbook before its submission package is made.
//
// One run is one call of ValidaDictamen on the user-interface thread. It derives the report's
// folder, short name and type from the workbook path, checks that the year's template exists,
// and runs three steps in order, each writing its findings into a text report beside the
// workbook (W = the workbook path without ".xls"):
//   A. cross-checks of amounts between annexes (years from 2005)      -> W.cru
//   B. minimum data and the year's required-index rules                -> W.min
//   C. the cell checks against a private copy of the template (< 2008) -> W.err
//      (from 2008 only the template's presence is checked)
// The run answers true when the package may be made. A failing step shows its report in the
// program's report viewer (validation/report_viewer.h).
//
// State of one Validacion object during a run:
//   1. `reporte` is open on W.cru during step A and on W.min during step B, closed otherwise;
//      every rule member writes its lines through it in call order.
//   2. W.err is written by the cell checks one line at a time (AgregaLinea).
//   3. `appPlantilla` holds the template copy's application during step C only; the copy is a
//      private temporary file removed when the step ends.
//   4. The report workbook is the active workbook of objExcel.ExcApp throughout; every failure
//      of steps A to C except a missing template closes it (CierraExcel).
// The run writes giTipoDictamen (and the minimum-data steps giContribEspecial).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/db/database.h"
#include "platform/xl/application.h"
#include "validation/ordered_dictionary.h"
#include "validation/reporte.h"
#include "workbook/cls_excel_n.h"

namespace korvel::validation {

// The sheet of an annex number: the number itself up to 99 ("5", "13"), above 99 the number
// divided by 10 in its shortest form (131 -> "13.1", 130 -> "13"). Every rule set names its
// sheets through this one rule.
std::string NombreHojaAnexo(int anexo);

// One cross-check entry: two cells that must hold the same amount, or three that must all
// hold the amount of the first. A two-cell entry has clave3 "" (anexo3 and col3 0).
struct EntradaCruce {
    int16_t anexo1;
    const char* clave1;
    int16_t col1;
    int16_t anexo2;
    const char* clave2;
    int16_t col2;
    int16_t anexo3;
    const char* clave3;
    int16_t col3;
};

class Validacion {
public:
    // The run reads and closes the report workbook held by `motor` (its ExcApp).
    explicit Validacion(workbook::clsExcelN& motor);
    virtual ~Validacion();
    Validacion(const Validacion&) = delete;
    Validacion& operator=(const Validacion&) = delete;

    workbook::clsExcelN& objExcel;
    // The template copy's application during step C; empty otherwise.
    std::shared_ptr<xl::Application> appPlantilla;
    // The sheet that the cell and minimum-data checks are working on.
    std::string sHoja;
    // The run's report handle (.cru in step A, .min in step B).
    ArchivoReporte reporte;

    // ---- the run ----
    // Validates the workbook at `ruta` (full path ending in ".xls"), which is open in
    // objExcel. True when every step passed (a cross-check disagreement that the user chose
    // not to correct does not count). Shows its own messages; never throws: a run-time error
    // shows "Error en la funcion de validar información" and answers false.
    bool ValidaDictamen(std::string& ruta);
    // Steps A, B and C for report type `tipo` (text), folder `carpeta` (ending in "/"), the
    // template copy's name `nombre` and the workbook path `ruta`. Throws on run-time errors.
    bool ValidarDictamen(const std::string& tipo, const std::string& carpeta, const std::string& nombre,
                         const std::string& ruta);

    // ---- index rule primitives (the .min report must be open) ----
    // The text of the cell in column `columna` of the row whose column A (blanks trimmed) is
    // `indice` on the sheet of `anexo`, searching rows 3 to CZ4. "" when the sheet, the key or
    // a readable value is missing; never throws.
    std::string BuscaValor(int16_t anexo, const std::string& indice, int16_t columna);
    // Advances `fila` while column A of `hoja` differs from `indice` (exactly), up to a limit
    // of 500 rows (2000 on sheet "6" of report type 9); the row found, or 0 at the limit.
    // Throws VbError 9 for a missing sheet.
    int16_t BuscaFilaIndice(const std::string& indice, const std::string& hoja, int16_t& fila);
    // Tests one required cell by kind 1 (a number), 2 (not negative when filled), 3 (a
    // number not negative) or 4 (filled); any other kind passes. One progress tick. A failure
    // writes its .min line and answers false.
    bool ValidaIndice(int16_t anexo, const std::string& indice, int16_t columna, int16_t tipo);
    // Tests a pair of cells of one annex that must not both be empty and must not both hold an
    // amount other than zero (kinds 1 to 4). False after writing its line, or for two empty
    // cells of kind 4 (no line).
    bool ValidaIndicesExcluyentes(int16_t anexo, const std::string& indice1, int16_t columna1,
                                  const std::string& indice2, int16_t columna2, int16_t tipo);
    // Applies the kinds of `tipos` (key annex_index_column) to the rows the user added below
    // the required cells of report type `tipoDic` in the catalogue `catalogo`. Sheets with tab
    // colour 46 are passed over. Throws on a failing query or a missing sheet.
    bool ValidaIndicesAgregados(db::Database& catalogo, int16_t tipoDic, const DiccionarioOrdenado& tipos);

    // ---- cross-checks (the .cru report must be open) ----
    // One entry: true when the amounts agree, otherwise its line is written. One progress tick.
    bool ValidaCruce(int16_t anexo1, const std::string& indice1, int16_t columna1, int16_t anexo2,
                     const std::string& indice2, int16_t columna2, int16_t anexo3, const std::string& indice3,
                     int16_t columna3);
    // True when Generales answers "SI" (any case) to CUA_REXP. Protection and the hidden
    // columns D to F of Generales are restored also when a step fails (then false).
    bool ReexpresaB10();
    // The lists of a fiscal year for report type `tipo`. True when every entry agreed. A
    // run-time failure is not trapped: it ends the run as an error.
    bool ValidaCrucesdeInformacion2005(int16_t tipo);
    bool ValidaCrucesdeInformacion2006(int16_t tipo);
    bool ValidaCrucesdeInformacion2007(int16_t tipo);

    // ---- minimum data (step B; the .min report must be open) ----
    // Persons, period, Generales answers, opinion, authorities, special situation, the year's
    // required-index rules and the free texts, up to 2007. True when nothing is missing.
    // Throws on run-time errors (the run then ends with its error message); the master
    // database is closed and locked again on every path.
    virtual bool ValidaDatMin();
    // The same for 2008, with the person rules of CAMPOS_MINIMOS and the catalogue's rules.
    virtual bool ValidaDatMin2008();
    // True when no opinion cell of the report type reads "SI" (the line is then written).
    // Report types without opinion cells (11 to 14, others) are not tested: false.
    bool ValidaTipoOpinion(int16_t tipo);
    // True when the sheet's text box ("txt" + name, "ormación " removed from a name with a
    // blank) holds at least 100 characters. Throws VbError 9 when the box is missing.
    bool BusErrInfAdi(xl::Worksheet& hoja);
    // The value (column `col_valor`, as text) of the first of rows 1 to 499 of `hoja` whose
    // displayed text in column `col_busca` equals `clave` without regard to case; "" after a
    // message box when there is none.
    std::string BuscaCampoHoja(const std::string& clave, int32_t col_busca, const std::string& hoja, int32_t col_valor);
    // The table-driven rules of 2008 for report type `tipo`: required cells, the rows added
    // below them, at-least-one-of groups, exclusive pairs and the annex-5 rule of type 2. True
    // when all held. A run-time error shows its message box and answers false.
    virtual bool ValidaIndicesRequeridos2008(int16_t tipo);
    // Blocks of rows that must be answered, and blocks required when a condition cell reads
    // "SI" (catalogue tables Bloques_Minimos, Indices_Condicionales). Both answer TRUE when
    // they wrote a failure. Throw on run-time errors.
    bool ValidaBloquesMinimos(db::Database& catalogo, int16_t tipo);
    bool ValidaIndicesCondicionales(db::Database& catalogo, int16_t tipo);
    // The required-index rule sets of 2004 to 2007 for report type `tipo`: true when every
    // rule held (or the type has no list). A run-time error ends the list with false.
    virtual bool ValidaIndicesRequeridos(int16_t tipo);
    virtual bool ValidaIndicesRequeridos2005(int16_t tipo);
    virtual bool ValidaIndicesRequeridos2006(int16_t tipo);
    virtual bool ValidaIndicesRequeridos2007(int16_t tipo);

    // ---- cell checks against the template copy (step C) ----
    // Walks the report's sheets in order: the data sheets are compared with the template copy
    // (appPlantilla) and their column B tested, stopping at the first failing sheet; every
    // annex sheet is tested cell by cell. True when nothing was found. Never throws.
    virtual bool IniciaValidaciones();
    // Every sheet of the template copy (appPlantilla) is in the report workbook: a sheet that is
    // missing (renamed or removed) would be left out of the package without a word. Each missing
    // sheet writes its .err line naming it. True when none is missing. Throws on errors.
    bool HojasDelFormato();
    // Compares the technical columns `col1` to `col2` from row `fila1` of sheet sHoja with the
    // template copy (and the last-row cells H3, or G3 on "Carta"). A difference writes its
    // .err line naming the cell and the template's value, and answers false. Throws on errors.
    bool BuscarDifeArchRen(double fila1, int16_t col1, int16_t col2);
    // Tests column B of every data row of a data sheet. Throws on errors.
    bool BusErrDatGen(xl::Worksheet& hoja);
    // Tests one data-sheet cell: error marks in its formula, its type (column D) and length
    // (column E). Each finding writes an .err line. Never throws: an error fails the cell.
    bool ValidaDatGen(int32_t fila, int16_t columna, std::string& nombre, xl::Worksheet& hoja);
    // Tests every cell of an annex sheet, and the sign rules of its cells (from 2004).
    bool BusErrAne(xl::Worksheet& hoja);
    // Tests one annex cell against CX/CY of its row or the names TD<col>_<sheet> and
    // NC<col>_<sheet>. Never throws: an error fails the cell.
    bool ValidaDatosN(int32_t fila, int16_t columna, std::string& nombre, xl::Worksheet& hoja);
    // Appends the cell-error line of (fila, columna) to the .err file (its title lines first
    // when the file is new). `texto` replaces the error text that the sheet's declarations
    // give. Throws VbError 75 when the file cannot be written.
    void LlenaArchivoError(int32_t fila, int16_t columna, const std::string& nombre, xl::Worksheet& hoja,
                           const std::string* texto = nullptr);

    // ---- sign checks of annex cells ----
    // Tests the cell against the sign rule of (report type, annex, key, column), if any.
    // Never throws: an error answers false.
    bool ValidaCeros(int16_t tipo, int16_t anexo, int16_t columna, const std::string& indice, const std::string& valor);
    // Tests one value by kind 1 (numeric) or 2 (numeric, not negative); an empty value passes.
    bool VerificaCero(int16_t anexo, const std::string& indice, int16_t columna, const std::string& valor,
                      int16_t tipo);
    // Appends the sign line of the cell to the .err file (title lines first when new).
    void LlenaArchivoErrorValidaciones(int16_t anexo, const std::string& indice, int16_t columna, int16_t tipo);
    // The .err file of the report workbook (beside it, named after it).
    std::filesystem::path ArchivoErrLibro();
    // Appends `linea` to the .err file, preceded by its four title lines when the file is new.
    void EscribeErr(const std::string& linea);

    // The report files of the run (W + ".cru", ".min", ".err").
    std::filesystem::path ArchivoCru() const { return base_ + ".cru"; }
    std::filesystem::path ArchivoMin() const { return base_ + ".min"; }
    std::filesystem::path ArchivoErr() const { return base_ + ".err"; }
    // Sets W from the workbook path (the path without its last four characters).
    void FijaRuta(const std::string& ruta);
    // Closes the template copy's workbook without saving and ends its application.
    void CierraPlantilla();
    // The report type that the checks go by: the registered type of the run (ValidarDictamen's
    // `tipo`), or, outside a run, the number that cell H2 of Contribuyente starts with.
    int16_t TipoDictamen();
    // The line that says H2 of Contribuyente does not hold the registered type, or "" when it
    // does (or outside a run).
    std::string AvisoTipoDistinto();

protected:
    // The sheet `nombre` of the report workbook (the active workbook of objExcel.ExcApp).
    // Throws VbError 91 without an application, 9 for a missing sheet.
    xl::Worksheet& Hoja(const std::string& nombre);
    // Runs the entries in order, combining their answers.
    template <class Lista>
    bool CorreLista(const Lista& lista);

    std::string base_;
    // The registered report type of the run under way; 0 outside a run.
    int16_t tipo_registrado_ = 0;
    // Step C of this run found the workbook's format wrong.
    bool fallo_formato_ = false;

    // The declarations (TD/NC names) of the columns of the annex sheet that BusErrAne is
    // walking, read once per column for the walk; empty outside a walk.
    struct Declaracion {
        bool existe = false;
        Variant tipo, largo;
    };
    std::map<int16_t, Declaracion>* declaraciones_ = nullptr;

    // The .err file: held open from its first line to the end of an IniciaValidaciones walk
    // (recorrido_err_), opened for each line outside a walk.
    ArchivoReporte err_;
    bool recorrido_err_ = false;

    // The catalogue that ValidaDatMin2008 holds open while the run's rules read it, so that
    // ValidaIndicesRequeridos2008 does not open it a second time; nullptr otherwise.
    db::Database* catalogo_ = nullptr;
};

// The one entry of the validation: the main window's command, the package generation and
// the tests all call it. Validates the report workbook at `ruta`, open in `motor`.
bool ValidaDictamen(workbook::clsExcelN& motor, std::string& ruta);

}  // namespace korvel::validation
