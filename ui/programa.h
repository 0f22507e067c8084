#pragma once
// The program's wiring of the subsystems that the main window's commands hand their work to:
// the report object of the submission package (one for the program), the services that
// backup, restore and conversion ask of it and of the workbook engine, the submission window
// and the report validation.
#include <functional>
#include <memory>
#include <string>

#include "ui/inicio.h"
#include "ui/principal.h"

class QWidget;

namespace korvel::lifecycle {
class ProgramServices;
class ReportServicesScope;
}  // namespace korvel::lifecycle

namespace korvel::package {
class clsGeneraDic;
class ImpresoraQt;
class frmEnvioRecepcionKorvel;
}  // namespace korvel::package

namespace korvel::ui {

class frmPrincipal;

class Programa final {
public:
    Programa();
    ~Programa();
    Programa(const Programa&) = delete;
    Programa& operator=(const Programa&) = delete;

    // The start-up services of the program running from `carpeta_programa`.
    ServiciosInicio inicio(const std::string& carpeta_programa);
    // The menu's entry points into the subsystems.
    EntradasSubsistemas entradas();
    // The main window, once it exists: owner of the progress, grand-totals and submission
    // windows. Installs the services for backup, restore and conversion.
    void pon_ventana(frmPrincipal& ventana);

private:
    package::clsGeneraDic& dic();
    void muestra_envio();

    std::unique_ptr<package::clsGeneraDic> dic_;
    std::unique_ptr<package::ImpresoraQt> impresora_;
    // The services of backup, restore and conversion over this program's report object.
    std::unique_ptr<lifecycle::ProgramServices> servicios_;
    std::unique_ptr<lifecycle::ReportServicesScope> scope_;
    frmPrincipal* ventana_ = nullptr;
    package::frmEnvioRecepcionKorvel* envio_ = nullptr;
};

}  // namespace korvel::ui
