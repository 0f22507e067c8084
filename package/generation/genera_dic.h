#pragma once
// The report object of the submission package: it owns one workbook engine through which its
// members reach the open report workbook, and the report's header data (CamposDictamen) that the
// flat-file writers fill while they save the workbook and that the package header, trailer and
// printed relation read back.
//
// States of one object:
//   1. Fresh: no engine, every header field empty.
//   2. Workbook open: GeneraDic (or fnAbreExcel) has opened the workbook hidden in the engine's
//      own application; the writers read it through objExcelN().ExcApp.
//   3. Closed: the engine's application is ended and the engine released (end of GeneraDic,
//      whatever the outcome). Header fields keep their values between runs.
//
// Members are Boolean procedures that trap their own errors: a trapped error writes a line to
// Korvel.Log ("clsGeneraDic:<member>") and the progress line ends in "..... No Exitoso".
// Everything runs on the user-interface thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/folio.h"
#include "package/generation/encabezado.h"
#include "platform/db/database.h"
#include "platform/xl/worksheet.h"
#include "platform/zip/zip_archive.h"
#include "workbook/cls_excel_n.h"

namespace korvel::package {

class clsGeneraDic;

// How hard the package's flat files are compressed: the zip layer's default, deflate's own
// default level. A faster level would make the package about a tenth larger, and a large report
// would then pass the package's size limit sooner.
inline constexpr zip::Level kNivelPaquete = zip::Level::Balanced;

// The file names of an annex sheet's three tables in the flat-file folder, as the package
// carries them: titles ("T"), indices ("I") and data, each under the annex's name (a numbered
// annex's in three digits and without dots, a questionnaire's after "X_") and ".txt".
std::array<std::string, 3> TablasDelAnexo(const std::string& hoja);

// The report validation's entry point, as the report object calls it before it saves: true
// when the report open in the object's engine may be packaged. The validation shows its own
// reports.
using ValidaDictamenFn = std::function<bool(clsGeneraDic& dic, const std::string& libro)>;

// The grand-totals window, as the grand-totals writer fills it while it is shown.
class VentanaGranTotal {
public:
    virtual ~VentanaGranTotal() = default;
    virtual bool Visible() = 0;
    // Caption of the report label lblDic.
    virtual void PonDictamen(const std::string& texto) = 0;
    // Column 1 of grid row `fila` (1 to 13).
    virtual void PonMonto(int fila, const std::string& texto) = 0;
};

// The printer as a text device: the relation of files is printed through it.
class ImpresoraTexto {
public:
    virtual ~ImpresoraTexto() = default;
    // Names the document that the next print begins (a PDF in place of a missing printer
    // takes the name).
    virtual void Documento(const std::string& /*nombre*/) {}
    virtual void Fuente(const std::string& nombre) = 0;
    virtual void Tamano(double puntos) = 0;
    virtual void Negrita(bool activa) = 0;
    // Prints `texto`; the line ends unless `sigue`, in which case the next print continues it.
    virtual void Imprime(const std::string& texto, bool sigue = false) = 0;
    // Ends the document and sends it to the printer. Throws VbError when printing fails.
    virtual void Termina() = 0;
    // Where the last document went: a PDF file's path, or "" for a printer.
    virtual std::string Destino() const { return ""; }
    // Whether the next document goes to a printer, into which the user puts the paper (false:
    // into a PDF file).
    virtual bool AlPapel() const { return true; }
};

class clsGeneraDic : public CamposDictamen {
public:
    clsGeneraDic();
    ~clsGeneraDic();  // Class_Terminate: releases the engine
    clsGeneraDic(const clsGeneraDic&) = delete;
    clsGeneraDic& operator=(const clsGeneraDic&) = delete;

    // The workbook engine, created on first use.
    workbook::clsExcelN& objExcelN();
    // Releases the engine (and with it its application).
    void SueltaMotor();

    // The validation that GeneraDic runs before it saves: the report validation's entry point
    // unless a test puts another in its place.
    ValidaDictamenFn validacion;
    // The main window's current command, read as a number (1 while a new report is created).
    int ComandoActual = 0;
    // The grand-totals window when the program shows one; may be null.
    VentanaGranTotal* frmGranTotal = nullptr;
    // The printer of the relation of files (the program's default printer, or a PDF file).
    ImpresoraTexto* impresora = nullptr;
    // Source of the submission folio (the system's generator unless a test sets one).
    common::FuenteAzar* azar = &common::azar_del_sistema();
    // Set by a caller that moves the package to the user's output: the folio a successful
    // GeneraDic registers then stays pending (common::FolioPendiente) until FolioConSuPaquete,
    // and goes back when the caller lets it go (SueltaFolio) or is killed before. Otherwise it
    // stays with the package GeneraDic leaves in gsRutaPlano.
    bool folio_hasta_la_salida = false;
    // Whether the run still holds the program folder's turn, under which it writes Plano/ (a box
    // lets it go): a run that fails empties Plano/ only then, never where another program may
    // work since. Unset, Plano/ is this run's alone.
    std::function<bool()> plano_en_turno;

    // Turns the workbook carpeta + archivo into gsRutaPlano's DCMORVZI.DIC: opens it hidden,
    // runs "LlenadoExterno", validates, saves it as a package (GuardaDictamen), locks and saves
    // it (the engine's BloqueaExcel, which tells a failed lock and then saves nothing) and
    // closes the application. True when the package stands.
    bool GeneraDic(const std::string& carpeta, const std::string& archivo);
    // The package GeneraDic made is about to move to `salida` (noted with its pending folio),
    // then stands there: the folio stays. Throws VbError 75 when the move cannot be noted.
    void PaqueteVaA(const std::string& salida);
    void FolioConSuPaquete();
    // The pending folio of the last run, unless FolioConSuPaquete came, goes back.
    void SueltaFolio();

    // What the package of the workbook open in the engine would carry otherwise than its sheets
    // show: a person field the master database holds otherwise (another report that shares the
    // person changed it since this workbook was saved), a free text or person value that the
    // package's Windows-1252 files cannot hold. The message naming each, "" when there is none.
    std::string RevisaLoQueSeFirma();

    // Saves the workbook open in the engine (`libro` its full path) as the report package. A
    // disk that cannot take the tables or the package throws its file error.
    bool GuardaDictamen(const std::string& libro);

    // Saves the workbook open in the engine as the bare package of the fiscal-year conversion:
    // general data, every annex and questionnaire sheet (the conversion carries what the mapping
    // of year `ejercicio` names for type `tipo` and lists the rest), the five free texts of the
    // text sheets and the master data, zipped
    // into gsRutaPlano's DCMORVZI.DIC without header, trailer or folio. Sets giContribEspecial
    // from the workbook. A disk that cannot take the tables throws its file error.
    bool GuardaDicConver(const std::string& libro, int16_t tipo, const std::string& ejercicio);

    // The master-data tables of the report (Empresa, Persona, Despacho, Adicontri, Adirepr)
    // into `carpeta`; register-only mode (`modoPaquete` false) writes Empresa.txt alone with
    // the fiscal year first. Fills the RFC, name and address fields. True when every file due
    // was written; a disk that cannot take them (full, or a folder that cannot be written)
    // throws its file error, which keeps the cause.
    bool SalvaDeMaster(const std::string& carpeta, bool modoPaquete);
    // Sheet "Carta" into Carta.txt; fills the letter answers. True when written with its check.
    bool SalvaCarta(xl::Worksheet& hoja);
    // Sheet "Generales" into Cuantitativos.txt; fills period, authority, office and flags.
    bool SalvaDatGen(xl::Worksheet& hoja);
    // The free text of a sheet into its plain text file (kind N, L, O, I, A) and, for the
    // notes of 2008, the notes list into Z_NotasIA.txt.
    bool SalvaInfAdi(xl::Worksheet& hoja, const std::string& tipo);
    // An annex or questionnaire sheet into T<id>.txt, I<id>.txt, <id>.txt, and its formulas
    // appended to FORMULASEXC.txt.
    bool SalvaAnexo(xl::Worksheet& hoja);
    // The grand totals of an annex into RepDifR.txt from the c_repdif rows of `rs` (from its
    // current row to its end; left at its end). The annex's last row (CZ4) may pass 32,767.
    // False after an error, which is logged and told on the progress line; GuardaDictamen then
    // fails, so a package never ships without the totals it should carry.
    bool SalvaGranTotal(const std::string& libro, xl::Worksheet& hoja, db::Recordset& rs);

    // Prints the relation of the files of `carpeta` that match `patron` ("*.*" or a name): the
    // title, the taxpayer's data, one numbered line per file with its size, the totals and the
    // accountant's signature block. Errors are logged ("clsGeneraDic:ImprimeRelacion"); no
    // message is shown. False when the relation was not printed; a relation that went into a
    // PDF names the file in the progress window. The document is named after the report that
    // GeneraDic packaged and the title, so that one report's relation never takes another's name.
    // The lines name the files in `nombrada` when given (where files kept aside came from), else
    // in `carpeta`.
    bool ImprimeRelacion(const std::string& titulo, const std::string& carpeta, const std::string& patron,
                         const std::string& nombrada = "");

    // The three RFCs typed into the workbook into the report's EMPRESA row of the current
    // year's master database. False after a message on any failure; a disk that will not take
    // the row throws its error. For a backup (`respaldo`), which only reads the master else, a
    // master that cannot be written is read, and passes where its row holds those RFCs already.
    bool SalvaEmpresa(bool respaldo = false);
    // Prepares a workbook for a backup (`respaldo`: I1 of Contribuyente "1", register row
    // refreshed) or marks a restored one (H4 of Contribuyente = `valor`), saving it. Traps
    // nothing.
    // A backup's mark stays pending (common::MarcaPendiente) until MarcaDelRespaldo(true), once
    // the archive stands; MarcaDelRespaldo(false), or a kill before, takes it back.
    void fnDespExc(const std::string& valor, const std::string& libro, bool respaldo, bool visible);
    void MarcaDelRespaldo(bool queda);
    // The accountant's RFC of sheet Contador into EMPRESA (row `idDictamen`) and the audit firm
    // into the accountant's PERSONA rows of the master database at `base`. Errors logged.
    void ActualizaRFCContador(const std::string& base, int32_t idDictamen);
    // The audit firm of sheet Contador inserted into or updated in DESPACHO of `base`.
    void GuardaDespacho(const std::string& base);
    // Opens `libro` hidden through the engine. Traps nothing.
    bool fnAbreExcel(const std::string& libro);
    // Closes the engine's workbook and application (`libro` is not consulted).
    void fnCierraExcel(const std::string& libro);

private:
    xl::Worksheet& hoja(const std::string& nombre);
    // Creates and empties the flat-file folder and points gsRutaPlano at it.
    void PreparaPlano();
    // Removes the files and links of the flat-file folder (never a folder in it).
    void VaciaPlano();
    // True while the engine still shows the report workbook `libro`; otherwise writes the
    // interference line of the progress window.
    bool LibroEnSuSitio(const std::string& libro);
    // Year, type and special situation from sheet Contribuyente (H1, H9 "0" when blank). The type
    // is `tipo_registrado`, the register's; H2 only when that is blank. Returns the notice that
    // names H2 when it disagrees with the register or no type is known, "" otherwise.
    std::string LeeContribuyente(xl::Worksheet& h, const std::string& tipo_registrado);
    // Zips every *.txt of the flat-file folder into DCMORVZI.DIC, members as PLANO/<name> in
    // name order without regard to case, at kNivelPaquete. Throws VbError 9 beyond 201 files.
    void ComprimePlano();
    // The archive that ComprimePlano writes, as bytes in memory, taking the members compressed
    // ahead (adelantados_) of the tables that did not change since.
    std::string ComprimePlanoEnMemoria();
    std::unique_ptr<workbook::clsExcelN> motor_;
    // The annexes' tables, each annex's compressed as the package's member once its tables are
    // closed, while the next annexes are read; made by GuardaDictamen, used by its archive.
    std::unique_ptr<zip::MembersAhead> adelantados_;
    // The folio this run registered, pending until the package stands where the user finds it.
    std::unique_ptr<common::FolioPendiente> folio_pendiente_;
    // The mark the last backup's fnDespExc wrote, pending until its archive stands.
    std::unique_ptr<common::MarcaPendiente> marca_pendiente_;
    // The report GeneraDic last packaged, as its printed documents are named ("" before any):
    // the workbook's name, the fiscal year and the report's number in the register.
    std::string nombre_dictamen_;
};

}  // namespace korvel::package
