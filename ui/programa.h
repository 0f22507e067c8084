#pragma once
// The program's wiring of the subsystems that the main window's commands hand their work to:
// the report object of the submission package (one for the program), the services that
// backup, restore and conversion ask of it and of the workbook engine, the submission window
// and the report validation.
#include <QPointer>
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
    // A report object with the program's validation, printer and grand-totals window; every
    // report object the program uses is made here.
    std::unique_ptr<package::clsGeneraDic> nuevo_dic();
    // Tells a report object and its engine the command in course (a conversion, 1, leaves the
    // converted Generales sheet open to typing) and the grand-totals window, once it exists.
    void al_dia(package::clsGeneraDic& d) const;
    void muestra_envio();

    std::unique_ptr<package::clsGeneraDic> dic_;
    std::unique_ptr<package::ImpresoraQt> impresora_;
    // The services of backup, restore and conversion over this program's report object.
    std::unique_ptr<lifecycle::ProgramServices> servicios_;
    std::unique_ptr<lifecycle::ReportServicesScope> scope_;
    frmPrincipal* ventana_ = nullptr;
    // The submission window while it is open (it destroys itself on closing).
    QPointer<package::frmEnvioRecepcionKorvel> envio_;
};

// The program as main() starts it, in one object that a test can start too: the Qt
// implementations of the user-interaction interfaces, the workbook and report windows, the
// templates' macros, the wiring above and the main window. Needs a QApplication first.
class ProgramaKorvel final {
public:
    // The program whose installation data set and component libraries are in `carpeta_programa`.
    explicit ProgramaKorvel(const std::string& carpeta_programa);
    ~ProgramaKorvel();
    ProgramaKorvel(const ProgramaKorvel&) = delete;
    ProgramaKorvel& operator=(const ProgramaKorvel&) = delete;

    // Runs the start-up and shows the main window; false when the program must end instead.
    bool arranca();
    frmPrincipal& ventana() { return *ventana_; }

private:
    struct Ventanas;
    std::unique_ptr<Ventanas> ventanas_;
    Programa programa_;
    std::unique_ptr<frmPrincipal> ventana_;
};

}  // namespace korvel::ui
