#pragma once
// The workbook engine object: it holds at most one spreadsheet application (ExcApp) of the
// spreadsheet layer, the name of the sheet it works on (sHoja) and an annex data buffer
// (aValores). It opens a report workbook after checking that no window shows that file, closes
// it again, protects sheets with the worksheet password, writes cells, extracts a report's
// template and builds a new report's workbook.
//
// Design note: the life of ExcApp.
//   Empty    -- AbreExcel -->  Held     (created; the close and deactivate handlers connected)
//   Held     -- AbreArchivoExcel, set_visible -->  Held and shown (a window shows its workbook)
//   Held     -- a workbook of it closes, or another of its workbooks is activated
//               (ExcApp_WorkbookBeforeClose / ExcApp_WorkbookDeactivate, inside the event)
//               -->  Empty: handlers disconnected, the application quit from inside its own
//               close event, ExcApp moved out first so the event never meets a half-reset member
//   Held     -- CierraExcel -->  Empty (the workbook closed unsaved, the application quit)
//   Held     -- work guarded by LiberaAplicacion fails -->  Empty (flags restored, quit)
//   Held and shown -- the engine is destroyed, or SueltaAplicacion -->  Handed to the user:
//               the application lives on in a process-wide list of its own, with handlers that
//               only quit it, until the user closes its workbook or switches to another; it is
//               then released at the next hand-over.
// Invariants:
//   1. ExcApp's handlers reach this engine only while it lives (they hold a shared flag that
//      the destructor clears), so an event after destruction never touches a dead engine.
//   2. Whoever empties ExcApp moves it out before quitting, so a handler run by the quit
//      finds ExcApp already empty and does nothing.
//   3. An application nobody shows is never handed to the user: SueltaAplicacion quits it, and
//      the engine's destructor lets it end with its last reference.
// Members trap their own errors and report them by their result (0 done, 1 failed, unless
// stated), with a line in Korvel.Log where stated ("clsExcelN:<member>").
// Everything runs on the user-interface thread.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/interaction/interaction.h"
#include "platform/text/variant.h"
#include "platform/xl/application.h"
#include "platform/xl/range.h"

namespace korvel::workbook {

class clsExcelN {
public:
    clsExcelN() = default;
    // Disconnects the event handlers. An application still showing a workbook lives on for
    // the user (closing its workbook or switching to another ends it); any other ends when
    // its last reference goes.
    virtual ~clsExcelN();
    clsExcelN(const clsExcelN&) = delete;
    clsExcelN& operator=(const clsExcelN&) = delete;

    // The engine's application, or empty. Holders may read it and empty it.
    std::shared_ptr<xl::Application> ExcApp;
    // True: a workbook that pfLlenaAnexoA or pfLlenaAnexoC built is left open for the user.
    // False: it is saved and closed, so that the caller can put the file in its place first
    // and open it there (a restore or a conversion building the workbook before it commits).
    bool hand_over = true;
    // The report's own folder, which pfSelecCombosExc records in the register row, when
    // pfLlenaAnexoA or pfLlenaAnexoC builds the workbook in a private folder of it; empty: the
    // folder built in is the report's.
    std::string carpeta_del_reporte;
    // Kept for holders; nothing reads it.
    Variant ExcAux;
    // The current sheet: every cell member acts on the worksheet of this name in ExcApp's
    // active workbook. Callers set it before a series of cell writes.
    std::string sHoja;
    // Data buffer of one annex sheet: element (r - 1, c - 3) stands for row r, column c.
    xl::Block aValores;
    // Result of the engine's last cell or table write (0 done, 1 failed).
    int16_t miResultado = 0;
    // What the fill left out, one line each: a value that pfPonDatos refused or found no row for
    // ("Hoja 5, celda C del renglón 051010: 1.2.3 (no pasa su tipo)": the row by the key its
    // column A shows, by its IND_NUM where the sheet has no such row), and in a
    // conversion a free text whose sheet the workbook lacks. Emptied when pfLlenaAnexoA or
    // pfLlenaAnexoC starts.
    std::vector<std::string> no_puestos;

    // Protects sheet `hoja` (contents, drawing objects, scenarios) and the first workbook with
    // the worksheet password. False after a failure.
    bool Protege(const std::string& hoja);
    // Unprotects the first workbook and sheet `hoja`. Boolean true, or false after a failure.
    Variant DesProtege(const std::string& hoja);

    // Opens the workbook at `ruta` in a new application held in ExcApp, visible or not, and
    // makes it active. Refuses (1, with a message) when the engine already holds an
    // application, when a window or a lock file shows a workbook of that file name (with or
    // without its extension), or when the file is missing; 1 without a message for a name
    // without ".xls" (logged). 0 when open.
    int16_t AccesoExcel(const std::string& ruta, bool visible);
    // AccesoExcel's checks and open, visible and without its progress tick; the application is
    // then let go and left to the user, ExcApp empty. 0 when open; 1 after a refusal (with
    // AccesoExcel's messages) or a failure (no log line).
    int16_t AccesoExcelShell(const std::string& ruta);
    // Opens the workbook at `ruta` for the user in a new visible application that no engine
    // holds, with no check of who else shows it. 0 when open; 1 with "El archivo seleccionado
    // no existe, Por favor verifique y vuelva a intentar" for a missing file, or after a failure
    // (no log line).
    int16_t AbreExcelShell(const std::string& ruta);
    // A new hidden application of the caller's own (not ExcApp, no event handlers) with the
    // workbook at `ruta` open, or nullptr after a message (file shown elsewhere or missing,
    // open failed).
    std::shared_ptr<xl::Application> AccesoExcelTemporal(const std::string& ruta);
    // 1 when ExcApp holds an application, 0 when empty.
    int16_t AbiertoEx();
    // True when ExcApp has an open workbook. Throws VbError 91 when ExcApp is empty.
    bool HayLibroAbierto();
    // Puts a new application into ExcApp, with the event handlers connected. True when done.
    bool AbreExcel(bool visible);
    // Opens the workbook at `ruta` in ExcApp. True when done; logged on failure.
    bool AbreArchivoExcel(const std::string& ruta);
    // Saves the active workbook of ExcApp as `carpeta` + `archivo`. 0 saved, 1 failed.
    int16_t SaveAs(const std::string& carpeta, const std::string& archivo);
    // Closes the active workbook of ExcApp without saving and ends the application; ExcApp is
    // empty afterwards. True when done, false after a failure.
    bool CierraExcel();
    // Closes the active workbook of an application from AccesoExcelTemporal, saving it, ends
    // the application and releases the reference. 0 done, 1 failed.
    int16_t CierraExcel2(std::shared_ptr<xl::Application>& app);

    // Writes `texto` into (fila, columna) of sHoja: a full day-month-year date (with "/" or
    // "-") as a date, any other text as typed into the cell. 0 written, 1 failed.
    int16_t AsignaTexto(int32_t fila, int32_t columna, const std::string& texto);
    // Stores `texto` into aValores(fila - 1, columna - 3); nothing is written to the sheet.
    // 1 when the element lies outside the buffer.
    int16_t AsignaTexto1(int32_t fila, int32_t columna, const std::string& texto);
    // Merges, wraps and centres vertically the cell (fila, columna) of sHoja. 0 done, 1 failed.
    int16_t JustificaConcep(int32_t fila, int32_t columna);
    // Writes `formula` into (fila, columna) of sHoja and gives back in `formula` the cell's
    // displayed text; a numeric display sets the number format "#,##0" with as many decimal
    // places as the display shows significant ones; the cell is then justified (JustificaConcep).
    // 0 done, 1 failed (logged).
    int16_t AsignaFormula(int32_t fila, int32_t columna, std::string& formula);
    // Unprotects sHoja and unlocks (Locked and FormulaHidden off) the block; the sheet stays
    // unprotected. 0 done, 1 failed (logged).
    int16_t DesBloqueo(int32_t fila1, int32_t col1, int32_t fila2, int32_t col2);
    // Locks (Locked and FormulaHidden on) the block of sHoja; protection is not changed.
    int16_t Bloqueo(int32_t fila1, int32_t col1, int32_t fila2, int32_t col2);

    // The file-name part of a path ("/" separated): the text after the last "/", the whole
    // text without one, "" for a path ending in "/".
    static std::string fcnSoloArchivo(const std::string& ruta);

    // Writes the template of gsEjercicio and report type `tipo` to `libro`: 0 when the template
    // was found and the workbook written, 1 otherwise. The template is unpacked under a
    // temporary name beside the workbook, checked, and only then renamed over it, so a failure
    // leaves an existing workbook untouched; a workbook open in a spreadsheet program is not
    // replaced. Failures are logged ("clsExcelN:GenExc") and shown ("Error al generar el
    // archivo " + libro). The templates database is locked again in every case.
    int16_t GenExc(int16_t tipo, const std::string& libro);
    // True when the templates database of gsEjercicio holds the template of `tipo`.
    bool VerificaPlantilla(int16_t tipo);

    // Builds a new report's workbook at `libro` from the template of report type `tipo`: opens
    // it hidden, writes the parameter cells of Contribuyente, runs the template's start-up
    // macros, resets the authority boxes, saves and closes it. True when built, saved and
    // closed (ExcApp empty). False after a message or a logged failure; the application is then
    // ended and ExcApp emptied too, so the engine can open the next workbook.
    bool pfLlenaAnexoN(const std::string& libro, int16_t tipo);
    // Writes the report's identity into the parameter cells of Contribuyente (H6 "1" when
    // `iVistaPrevia` is 1) and runs "Inicializacion" (and "AsignaIndicesGenerales" in 2008);
    // protects the sheet again. 0 done, 1 failed (logged).
    int16_t pfIniciaParamExc(const std::string& sLibro, int16_t iTipoDic, int16_t iVistaPrevia);
    // Brings the taxpayer, accountant and representative of register row `sIdBase` of the
    // master database `sRutaMaster` into the person sheets (from 2008 through the person-sheet
    // fillers, before by selecting the RFC in each sheet's box) and records `sCarpeta` (or
    // carpeta_del_reporte when set) as the row's folder. 0 done (also without a row), 1 failed (logged).
    int16_t pfSelecCombosExc(const std::string& sRutaMaster, const std::string& sIdBase, const std::string& sCarpeta);

    // The report database of the workbook `sLibro` (created when missing, its general tables
    // made or emptied); 0 done, 1 failed. See CreaBaseDatos in common/report_db.h.
    int16_t CreaBaseDatos(std::string& sLibro);
    // A new submission folio written into the open report workbook and its register row; the
    // folio, or Empty on failure. See pfRegFolio in common/folio.h.
    Variant pfRegFolio();
    // True when the workbook at `ruta` holds a folio, returned in `folio`. See pfBuscaDic in
    // common/folio.h.
    bool pfBuscaDic(const std::string& ruta, std::string& folio);

    // Free texts and the lock pass, on ExcApp's active workbook (nothing opened, saved or
    // closed). Errors stop the member, are logged ("clsExcelN:<member>") and give 1; no message.
    //
    // Loads the five free-text files of the report database `sRuta` (its path without the last
    // four characters + "N1.txt", "D1.txt", "OP.txt", "IN.txt", "IA.txt") whole, as
    // Windows-1252 text, into the text boxes txtNotas, txtDeclaratoria, txtOpinion, txtInforme
    // and txtInfAdicional of their sheets; a missing file is created empty first. sHoja keeps
    // the last sheet's name. 0 when all five were loaded. With `sin_hoja`, a text whose sheet or
    // box the workbook lacks is left out and listed in no_puestos (its sheet and first words)
    // instead of failing the member.
    int16_t pfObtenInfArch(const std::string& sRuta, bool sin_hoja = false);
    // Switches screen updating off (and leaves it off), then for every worksheet in order:
    // unprotects it, locks with hidden formulas the block from A1 to its last row and column,
    // disables its embedded controls and protects it again. The limits come from CZ4/CZ3 on the
    // annex (numeric names) and questionnaire sheets, from G3 on Carta and H3 elsewhere with 3
    // columns in 2008 and 2 in other years; a limit of 0 or less locks nothing new. 0 when
    // every sheet was done.
    int16_t pfDesHabilitaH();

    // Letter and general-data sheets of a rebuilt workbook, filled from the report database
    // `sBase` (opened shared and locked again on every path). Each table row's key (first
    // column, as text) is looked up on the sheet and its value (second column, Null as "",
    // trimmed) written through AsignaTexto when it passes the row's type code (column D; empty
    // means no check); the result of each write goes to miResultado. Errors are logged
    // ("clsExcelN:<member>") and end the member, the sheet staying as far as it was filled.
    //
    // The main window's current command, read as a number: 1 while a report is converted into
    // the next fiscal year. The caller sets it before pfCargaCuantit.
    Variant ComandoActual;
    // Key of column F of "Generales" (rows 11 to H3) to its row, the upper row for a key found
    // twice; rebuilt by GuardaGenerales.
    std::map<std::string, int32_t> dicGenerales;
    // Fills "Carta" from table Carta: the key is searched on the sheet (whole value, by
    // columns, case-sensitive); rows marked "*" in column J are skipped; CAR_AUTOCOM selects
    // entry value - 1 of CboAut, CAR_ALAF the CboLocales entry whose "code  name" equals,
    // contains or is contained in the value; other values go to column B, a one-letter yes/no
    // (code 6) as "SI"/"NO". Columns D to F end hidden, A1 selected, the sheet protected.
    // "0" when done (also without the table or rows), "1" after an error.
    std::string pfCargaCarta(const std::string& sBase);
    // Rebuilds dicGenerales from the active workbook's "Generales". Errors are logged; the
    // dictionary then keeps the keys read so far.
    void GuardaGenerales();
    // Fills "Generales" from table Cuantitativos, values written as stored into the year's
    // answer column, B before 2008 and C from 2008 (under command 1 too); its rows' columns D
    // to F end hidden and, unless under command 1, A1:C<H3> locked and events switched off.
    // After 2003 it then selects CboAut and CboLocales from the answers on rows 11 and 13 (not
    // under command 1 in 2007).
    // 0 when done (also without the table), 1 after an error.
    int16_t pfCargaCuantit(const std::string& sBase);

    // --- Annex tables of the report database and the annex save ---
    // Every annex sheet keeps three tables in the report database gsBaseDictamen, named after
    // the sheet's annex key (fnClaveAnexo): titles "T" + key (IND_NUM, TIT_DES Text 200), added
    // index and note rows "I" + key (IND_NUM, AGR_IND and AGR_DES Text 150) and values, the key
    // alone (IND_NUM, C01.. one Text column per data column, as wide as fnLongitudTipo of the
    // column's type code in the catalogue, 40 beyond it); IND_NUM is each table's primary key,
    // so a table holds one row per index number. The formulas of every annex share FormulasExc
    // (ANEXO Text 50 the sheet name as it is, INDICE Text 20, COLUMNA Double, FORMULA Memo,
    // NOMBRE Text 50), found by annex, index and column. Each writer creates its table on first
    // use and then adds the row of the index number or rewrites it. Each returns 0 when the row
    // was written and 1 after a failure: a value too long for its field shows "Se ha presentado
    // un error, por favor valide nuevamente el dictamen e intente guardar su información.",
    // anything else is logged ("clsExcelN:<writer>"). The database is locked again on every path.

    // Values of one data row: slot c holds the text of sheet column c (slots 0 to 2 unused).
    using ValoresFila = std::array<std::string, 51>;
    // The annex key of a sheet name: the name without its points, as at least three digits
    // when it is a number ("12" -> "012", "1.5" -> "015"), otherwise unchanged.
    static std::string fnClaveAnexo(const std::string& hoja);
    // The title row `indice` of the sheet, its text trimmed of blanks at both ends.
    int16_t InsertaTitulo(int32_t indice, const std::string& titulo, const xl::Worksheet& hoja);
    // The added index or note row `indice` of the sheet, key and description as they are.
    int16_t InsertaIndices(int32_t indice, const std::string& clave, const std::string& descripcion,
                           const xl::Worksheet& hoja);
    // The data row `indice` of the sheet: field Ci from valores[i + 2], for the sheet columns 3
    // to `ultima` (at most 50). A new table takes its column widths from the layout table "C" +
    // giTipoDictamen as three digits + key of gsEjercicio's catalogue.
    int16_t InsertaColumnas(int32_t indice, const ValoresFila& valores, int32_t ultima, const xl::Worksheet& hoja);
    // The formula of data column `columna` of row `indice` of annex sheet `anexo`.
    int16_t InsertaFormulas(const std::string& anexo, int32_t indice, int16_t columna, const std::string& formula,
                            const std::string& nombre);

    // Saves the annex sheet `hoja` when its change flag (CZ5 of the sheet of that name in
    // ExcApp) is "*", clearing the flag first: the rows 3 to CZ4 whose title status (DA) asks
    // for it go to the title or index table (every title row of an annex without a title table
    // yet), then the rows whose value status (DD) is new or changed go to the data table and
    // FormulasExc, after each cell is checked with ValidaDatos, and deleted rows lose their data
    // row and formulas (pfBorraFormulas). Each walked row loses its statuses and gets the saved
    // mark "B" (DC). A failed title or index write shows "Ha ocurrido un error al accesar la
    // BD." through the workbook's "Mensaje" macro and ends the save; a failing cell asks once
    // per sheet whether to keep the correct data (No ends the save). Errors reading or writing
    // the sheet, and those of pfBorraFormulas, are thrown to the caller.
    void SalvaAnexo(xl::Worksheet& hoja);
    // -1 when cell (fila, columna) of sheet `nombre` of ExcApp is acceptable, 0 when its formula
    // holds an error mark or its value fails the row's type code (CX, or the defined name "TD"
    // + column + "_" + sheet) or is longer than its length (CY, or "NC" + column + "_" + sheet).
    // Errors (an undefined name among them) are logged ("clsExcelN:ValidaDatos") and give 0.
    int16_t ValidaDatos(int32_t fila, int16_t columna, const std::string& nombre, xl::Worksheet& hoja);
    // --- end of the annex block ---

    // --- Rebuilding a workbook from its report database ---
    // The fill steps of one annex or questionnaire sheet. `clave` is the sheet's annex key
    // (see workbook/annex_keys.h: "5", or "X_" + a questionnaire's sheet name); the sheet is
    // the key without "X_" and becomes sHoja. Each step reads the key's table of the report
    // database `sBase` (opened shared, locked again on every path) and returns 0 when done, also
    // when the table is missing or empty, and 1 after an error, which it logs
    // ("clsExcelN:<step>"). Row keys (column CV) and table keys (IND_NUM) compare as numbers.
    //
    // Titles "T<suffix>": each title goes to column B of the row with its key, after nine
    // blanks unless it names the fiscal year ("EJERC") without "DEDU", "NETA", "DE 1975 A
    // 1988", "UTILIDAD" or "DEL EJERCICIO"; "U" goes to column DA. Keys without a row are
    // passed over.
    int16_t pfPonTitulos(const std::string& clave, const std::string& sBase);
    // Index rows "I<suffix>": a key with a row gets its description in column B ("U" in DA);
    // a key between two rows is inserted as a new row there (index code in A, description in
    // B, "A" or "N" for a "NOTA" in CW, the key in CV; CZ4 grows by one; B to the last data
    // column unlocked).
    int16_t pfPonIndices(const std::string& clave, const std::string& sBase);
    // Values "<suffix>": each record's values, checked against the row's type code (CX) or the
    // column's ("TD" + column + "_" + sheet), go to the data cells of the row with its key
    // (dates as dates, numbers of codes 19 and 20 with their decimals shown). Before 2007 the
    // whole data block is written, emptying cells without a value; from 2007 only the values.
    // Every record is placed; a value that fails its check, a record without a row and a key
    // found twice below 6000 are logged and passed over (a key found twice from 6000 on fails
    // the step). Then the data area is unlocked, formula cells locked and hidden, and the sheet
    // protected.
    int16_t pfPonDatos(const std::string& clave, const std::string& sBase);
    // Formulas stored in FormulasExc under the key: each goes to column COLUMNA + 2 of the row
    // whose key equals its INDICE as a number (AsignaFormula); formulas without a row are
    // passed over.
    int16_t pfPonFormula(const std::string& clave, const std::string& sBase);
    // The annex walk: every annex sheet (`anexos` true: catalogue table A<type>, annexes below
    // 100; in 2008 the questionnaire annexes go to their named sheets) or every questionnaire
    // sheet (false: table Cuestionarios) of report type `tipo` gets its titles, index rows,
    // values and, unless `formulas` is 1, stored formulas, and is protected again. 0 when
    // every sheet was filled (also without any). 1 when a sheet is missing from the workbook
    // or a step failed: the walk stops there after "Error al generar el archivo de excel" and
    // HabilitaClick; the sheet is protected again in every case. Catalogue errors are thrown.
    int16_t pfLlenaAnexos(bool anexos, db::Database& catalogo, const std::string& sBase, int16_t tipo,
                          int16_t formulas);
    // Locks the cells that the catalogue's TIPOS_INDICE lists as locked (kind 2) for report
    // type `tipo`, one sheet at a time, each protected again afterwards (also on error). An
    // index code not found on its sheet is logged and passed over. 0 when done, 1 when a sheet
    // is missing or the catalogue cannot be read (logged, "clsExcelN:pfBloqueaIndices").
    int16_t pfBloqueaIndices(int16_t tipo);
    // The row (1 to 999) of sheet `hoja` whose column A shows `indice`, searched from `fila`
    // on; `fila` is left on the last row looked at. 0 when not found. Throws VbError 9 for a
    // missing sheet, 91 without an application.
    int32_t fnFilaIndiceAnexo(const std::string& indice, const std::string& hoja, int32_t& fila);

    // Builds the workbook `sCarpeta` + `sLibro` of report type `iTipoDic` anew from the
    // year's template and the report database `sCarpeta` + `sIdBase` + ".mdb" (annexes,
    // questionnaires, person sheets from the master `sRutaMaster`, Generales, Carta, free
    // texts), locks it whole for a preview (`iVistaPrevia` 1, or gsEmpresaPlano not blank),
    // and leaves it open and visible for the user (ExcApp empty afterwards). The workbook is
    // built under a temporary name beside the old one, which is replaced only when the build
    // succeeded. 0 when built; -1 after a failure, shown to the user and logged.
    int16_t pfLlenaAnexoA(const std::string& sRutaMaster, const std::string& sCarpeta, const std::string& sIdBase,
                          const std::string& sLibro, int16_t iTipoDic, int16_t iVistaPrevia);
    // Builds the workbook of a report converted into the fiscal year gsEjercicio: the year's
    // template with the index rows and values of every annex from the converted database
    // (titles and formulas stay the template's), the person sheets before 2008, Generales and
    // the authority boxes reset; from 2008 the locked indices are locked. Leaves it open and
    // visible (ExcApp empty). 0 when built, 1 after a failure (shown, logged).
    int16_t pfLlenaAnexoC(const std::string& sRutaMaster, const std::string& sCarpeta, const std::string& sIdBase,
                          const std::string& sLibro, int16_t iTipoDic);

    // Locks every sheet (pfDesHabilitaH) and saves the active workbook; when the lock fails,
    // "Error al generar el archivo de excel" is shown and nothing saved. A save error is thrown.
    void BloqueaExcel();

    // Save progress shown in the main window's progress window: fncMuestraPro starts a line
    // with `texto` and a count from `minimo` to `maximo`, fncIncrementaPro advances the count
    // (one turn of the line's spinner), fncOcultaPro ends the line. Each returns Empty.
    Variant fncMuestraPro(ProgressWindow& ventana, int16_t minimo, int16_t maximo, const std::string& texto);
    Variant fncIncrementaPro(ProgressWindow& ventana);
    Variant fncOcultaPro(ProgressWindow& ventana);
    // The count of the save progress: its limits and where it stands.
    int16_t ProgresoMinimo = 0, ProgresoMaximo = 0, ProgresoValor = 0;

    // --- Saving the general sheets into the report database gsBaseDictamen ---
    // Each opens the database shared and closes and locks it on every path; table and column
    // names from the sheet are allowed only when the report database has them, values are
    // bound. 0 when every row was saved, 1 after a failure (logged "clsExcelN:<member>";
    // rows written before it stay).
    //
    // A person sheet (rows 11 to H3; F the column, B the value, G the table: empty for
    // PERSONA, "despacho" for DESPACHO): each block of rows with one table becomes one row,
    // keyed by its first row, replacing the row of that key (and of person type `tipo` in
    // PERSONA). A block whose key value is empty cannot be saved: logged and failed.
    int16_t SalvaDatECR(xl::Worksheet& hoja, const std::string& tipo);
    // Sheet Carta (rows 4 to G3): rows marked "PERSONA" in G set column F of the person rows of
    // type H (I "U": the existing rows; otherwise a new row keyed by the value); rows marked
    // "CARTA" replace the Carta row of key F with value B.
    int16_t SalvaCarta(xl::Worksheet& hoja);
    // Sheet Generales (rows 11 to H3): each non-empty answer (column B, C from 2008) replaces
    // the cuantitativos row of its key (F): ATRIBUTO the key, CUA_DES the answer.
    int16_t SalvaDatGen(xl::Worksheet& hoja);
    // The text of the free-text sheet `hoja` (letter N, L, O, I or A) replaces its file beside
    // the report database, in Windows-1252 and ending in CR LF; an empty text leaves no file.
    // Sets sHoja to the sheet.
    int16_t SalvaInfAdi(xl::Worksheet& hoja, const std::string& letra);
    // SalvaAnexo of every worksheet but "Oculta" and "Procesa", then "El proceso de Guardar
    // terminó satisfactoriamente" through the workbook's "Mensaje" macro. Errors are thrown.
    void SalvarTodo();
    // Deletes register row `emp_id` from the master database of gsEjercicio, and its
    // taxpayer, accountant, representative and the accountant's firm unless another report
    // refers to them. 0 done (also without the row), 1 after an error.
    int16_t BorraTablas(const std::string& emp_id);

    // Handlers of ExcApp's workbook events: both quit the application and empty ExcApp. The
    // close is never cancelled.
    void ExcApp_WorkbookBeforeClose(xl::Workbook& wb, bool& cancel);
    void ExcApp_WorkbookDeactivate(xl::Workbook& wb);

protected:
    // The person-sheet fillers: each fills its sheet (column C, the sheet's combo boxes) of the
    // active workbook from the master database of the people (maestra_de_personas) for the
    // person of its kind with that RFC, and protects the sheet again. Without such a person
    // nothing changes. A failure stops the fill where it happened and is shown ("Error en
    // <filler>: " + description); nothing is thrown. The master's header is left unlocked: the
    // caller, which holds its own connection to it, locks it when that closes.
    virtual void llenarDatosContribuyente(const std::string& rfc);
    virtual void llenarDatosContador(const std::string& rfc);
    virtual void llenarDatosRepresentante(const std::string& rfc);

private:
    // The master database the people of the report are read from: while pfLlenaAnexoA or
    // pfLlenaAnexoC builds, the one it is given, which a restore or a conversion makes a private
    // copy holding the people as they will stand once the report is registered; else the
    // program folder's of gsEjercicio. Before 2008 the template's boxes read the master database
    // of the folder that Contribuyente H4 names: while a build runs H4 names this one's folder
    // (pfIniciaParamExc), and the program folder again before the workbook is saved
    // (nombra_carpeta_del_programa).
    std::string maestra_de_personas() const;
    void nombra_carpeta_del_programa();
    // Sets the master database a build reads the people from for as long as it lives.
    struct MaestraDeLaConstruccion {
        MaestraDeLaConstruccion(clsExcelN& motor, const std::string& maestra);
        ~MaestraDeLaConstruccion();
        clsExcelN& motor;
    };
    std::string maestra_de_la_construccion_;

    // AccesoExcel after its progress tick: the checks and the open. Throws what it does not
    // report by its result (VbError 5 for a name without ".xls").
    int16_t abre_libro(const std::string& ruta, bool visible);
    // The worksheet sHoja of ExcApp's active workbook. Throws VbError 91 / 9 / 1004.
    xl::Worksheet& hoja_actual();
    // Disconnects the handlers from ExcApp (before it is let go by this engine).
    void desconecta();
    // Lets go of ExcApp, leaving its workbook open for the user; with hand_over false, ends it
    // (the workbook was saved) instead.
    void entrega_al_usuario();
    // The fill steps' reads of the report database: through the database that the annex walk
    // holds open for all its sheets, or opened and closed for the one read.
    bool existe_tabla(const std::string& sBase, const std::string& tabla);
    db::Recordset lee_tabla(const std::string& sBase, const std::string& sql, std::span<const Variant> p = {});
    db::Database* base_del_recorrido_ = nullptr;
    std::string ruta_del_recorrido_;

    // The engine as its application's handlers see it: emptied when the engine goes.
    std::shared_ptr<clsExcelN*> vivo_ = std::make_shared<clsExcelN*>(this);
};

}  // namespace korvel::workbook
