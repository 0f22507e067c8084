#pragma once
// What backup, restore and conversion ask of the report object, the workbook engine and the
// windows of the program. Those live beside this folder (the package and workbook subsystems)
// and above it (the program's windows), so the procedures here reach them through this one
// interface, which the program installs for its run (ReportServicesScope) and tests replace with
// fakes. Everything runs on the user-interface thread.
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::lifecycle {

class ReportServices {
public:
    virtual ~ReportServices() = default;

    // ---- the report object ----
    // Opens the workbook `libro`; with `guarda` writes "1" into A9 of sheet "Contribuyente" and
    // stores the workbook's RFCs into the report's register row, otherwise writes `texto` into
    // H4; saves, and closes unless `abierto`. Throws the layer's VbError on failure.
    virtual void fnDespExc(const std::string& texto, const std::string& libro, bool guarda, bool abierto) = 0;
    // The backup's mark fnDespExc wrote stays (`queda`: its archive stands) or is taken back.
    // Never throws.
    virtual void MarcaDelRespaldo(bool /*queda*/) {}
    // Writes the flat tables Empresa.txt, Persona.txt, Despacho.txt, Adicontri.txt and
    // Adirepr.txt of report gsIdDictamen (master database of gsEjercicio) into `carpeta`;
    // Empresa.txt starts with the fiscal year unless `sin_ejercicio`. A missing register row
    // writes no Empresa.txt (the object has told the user).
    virtual void SalvaDeMaster(const std::string& carpeta, bool sin_ejercicio) = 0;
    // Opens the workbook for the conversion; true when it is open.
    virtual bool fnAbreExcel(const std::string& libro) = 0;
    // Closes the workbook opened by fnAbreExcel.
    virtual void fnCierraExcel(const std::string& libro) = 0;
    // Brings the accountant's RFC and the audit firm of the master database at `master` up to
    // date from the open workbook.
    virtual void ActualizaRFCContador(const std::string& master, int32_t id) = 0;
    virtual void GuardaDespacho(const std::string& master) = 0;
    // Writes the open workbook as flat tables into gsRutaPlano and zips them into DCMORVZI.DIC
    // there, through the mapping of the conversion database of `ejercicio`. True when done.
    virtual bool GuardaDicConver(const std::string& libro, int16_t tipo, const std::string& ejercicio) = 0;
    // Loads the package `paquete` of the flat-file folder into the temporary report database
    // program folder + "dePlano/9999.mdb" (modes 1 and 2 move it there and set `carpeta` to
    // that folder). Returns the temporary database's id.
    virtual std::string pfCargaDePlanoConver(const std::string& paquete, std::string& carpeta, int16_t modo) = 0;

    // ---- the workbook engine ----
    // Opens the workbook for the user. 0 when open.
    virtual int16_t AccesoExcel(const std::string& libro, bool visible) = 0;
    // Builds and fills the workbook carpeta + libro from report database carpeta + id + ".mdb"
    // (`vista` 1 also locks the data sheets). 0 when built, non-zero otherwise (the engine has
    // told the user); releases the progress window when it ends.
    virtual int16_t pfLlenaAnexoA(const std::string& master, const std::string& carpeta, const std::string& id,
                                  const std::string& libro, int16_t tipo, int16_t vista) = 0;
    // Builds the converted report's workbook carpeta + libro from the template of the current
    // fiscal year. 0 when built, 1 otherwise.
    virtual int16_t pfLlenaAnexoC(const std::string& master, const std::string& carpeta, const std::string& id,
                                  const std::string& libro, int16_t tipo) = 0;

    // The same two builds, leaving the workbook saved and closed instead of open for the user:
    // a restore and a conversion build it in a private folder (`carpeta`) of the report's own
    // folder `carpeta_del_reporte` before they commit, then put it in place and open it there
    // (AccesoExcel). The register row records the report's own folder, never the private one.
    // By default the builds above.
    virtual int16_t build_rebuilt_workbook(const std::string& master, const std::string& carpeta,
                                           const std::string& id, const std::string& libro, int16_t tipo,
                                           int16_t vista, const std::string& carpeta_del_reporte) {
        (void)carpeta_del_reporte;
        return pfLlenaAnexoA(master, carpeta, id, libro, tipo, vista);
    }
    virtual int16_t build_converted_workbook(const std::string& master, const std::string& carpeta,
                                             const std::string& id, const std::string& libro, int16_t tipo,
                                             const std::string& carpeta_del_reporte) {
        (void)carpeta_del_reporte;
        return pfLlenaAnexoC(master, carpeta, id, libro, tipo);
    }

    // What the last converted workbook built had no place for, one line each: a value its sheet
    // refuses or has no row for (the sheet, cell and row, the value as it was and why), a free
    // text whose sheet the workbook lacks (the sheet and the text's first words). By default none.
    virtual std::vector<std::string> no_puestos_en_libro() { return {}; }

    // Opens a workbook that a restore or a conversion has put in place and leaves it open for
    // the user. 0 when open. By default AccesoExcel.
    virtual int16_t open_for_user(const std::string& libro) { return AccesoExcel(libro, true); }

    // ---- the program's windows ----
    // Shows the progress window modeless, owned by the main window.
    virtual void show_progress() = 0;
    // Hides the submission window while a package preview is installed (it comes back when the
    // progress window closes).
    virtual void hide_submission_window() = 0;
};

// The installed services. Throws VbError 429 (component cannot be created) when none is.
ReportServices& report_services();

// Installs a set of services for its lifetime and restores the previous one afterwards.
class ReportServicesScope {
public:
    explicit ReportServicesScope(ReportServices& s);
    ~ReportServicesScope();
    ReportServicesScope(const ReportServicesScope&) = delete;
    ReportServicesScope& operator=(const ReportServicesScope&) = delete;

private:
    ReportServices* previous_;
};

}  // namespace korvel::lifecycle
