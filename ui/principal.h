#pragma once
// The main window's menu and its report commands. A click marks its entry, records the
// command in ComandoActual and runs it; each command chooses a report, makes its checks and
// hands the work to the subsystem that does it. Subsystems that the program does not hold yet
// are reached through EntradasSubsistemas; while one is missing, its command tells the user
// that it is not available.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace korvel::workbook {
class clsExcelN;
}

namespace korvel::ui {

// The captions of the menu entries, by index.
inline constexpr std::array<const char*, 9> kMenu{
    "1. Convertir Dictamen",
    "2. Capturar un Nuevo Dictamen",
    "3. Modificar un Dictamen",
    "4. Borrar un Dictamen",
    "5. Generar Archivo para Transmitir por Internet",
    "6.  Respaldar Dictamen",
    "7. Restaurar Dictamen de Korvel Excel (.kor)",
    "8. Restaurar Dictamen de Korvel (.mdb)",
    "9. Buscar Folio",
};

inline constexpr const char* kNoDisponible = "Esta función no está disponible en esta versión de KORVEL.";

// The entry points of the subsystems that the commands hand their work to. An empty one is a
// subsystem that is not part of the program yet.
struct EntradasSubsistemas {
    // True when the year's databases are in place and writable (shows its own message).
    std::function<bool()> fnValidaBasesEnvio;
    // Shows the submission window without waiting.
    std::function<void()> muestra_envio;
    // Converts a report into the next fiscal year: 0 done.
    std::function<long(const std::string& base, int tipo, const std::string& carpeta, const std::string& libro)>
        pfGuardarComo;
    // Closes the spreadsheet of the shared generation object.
    std::function<bool(const std::string&)> fnCierraExcel;
    // Rebuilds a report's workbook from its database: 0 built and open.
    std::function<long(const std::string& master, const std::string& carpeta, const std::string& id,
                       const std::string& libro, int tipo, int formulas)>
        pfLlenaAnexoA;
    // Backs a report up: 0 written; `mensaje` receives the outcome.
    std::function<int16_t(const std::string& carpeta, const std::string& nombre, const std::string& anio,
                          const std::string& destino, std::string& mensaje)>
        pfRespaldaDictamen;
    // Restores a backup archive (reports its own outcome).
    std::function<void(const std::string& archivo, const std::string& destino, const std::string& anio,
                       std::string& mensaje)>
        pfRestauraRespaldo;
    // Restores a report from a database file (mode 0) or a submission file (mode 1).
    std::function<void(int modo, const std::string& ruta)> pfRestauraDictamen;
};

// What the commands need of the windows around them.
class VentanasPrincipal {
public:
    virtual ~VentanasPrincipal() = default;
    // The open-report chooser with `titulo` on its banner; 0 and the workbook path, or 1.
    virtual int16_t selecciona_dictamen(const std::string& titulo, std::string& ruta) = 0;
    // The new-report dialog, modal.
    virtual void captura_nuevo() = 0;
    // The access-code prompt of the folio search, not modal.
    virtual void muestra_login_folio() = 0;
    virtual void muestra_acerca() = 0;
    virtual void muestra_ayuda(const std::string& manual) = 0;
    // Whether the progress window is shown (a long run is going on).
    virtual bool progreso_visible() = 0;
    // Ends the program.
    virtual void termina() = 0;
    // Shows the marked entry (bold, with the pointer) before its command runs.
    virtual void muestra_marcada() {}
};

class Principal {
public:
    Principal(VentanasPrincipal& ventanas, EntradasSubsistemas entradas, workbook::clsExcelN& motor);

    void lblMenu_Click(int indice);
    void picComandos_Click(int indice);
    // F4 (115) shows the folio search entry, F6 (117) hides it.
    void Form_KeyDown(int codigo);
    // The exit question; ends the program on Yes, returns 0 on No.
    int16_t SalirPrincipal();

    // Which entry is bold (-1 none) and which entries are shown.
    int marcada = -1;
    std::array<bool, 9> visible{true, true, true, true, true, true, true, false, false};

    // The commands.
    void convertirDictamen();
    void CapturaNuevoDictamen();
    void modificarDictamen();
    void BorraDictamen();
    void GeneraArchivoInternet();
    void RespaldaDictamen();
    // The database that stands for an older report chosen by a path holding ".MDB".
    static std::string ruta_base_antigua(const std::string& ruta);
    void RestauraDictamenKor();
    void RestauraDictamenMdb();
    // Regenerates the report of the submission package in the program's DePlano folder.
    void RegeneraDictamen();

private:
    bool bases_validas();
    VentanasPrincipal& v_;
    EntradasSubsistemas e_;
    workbook::clsExcelN& motor_;
};

// The report path's file name, folder and short name: N after the last "/", F the path
// without every N, S the name without every ".xls".
struct PartesRuta {
    std::string N, F, S;
};
PartesRuta descompone(const std::string& ruta);

}  // namespace korvel::ui
