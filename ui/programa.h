#pragma once
// The program's wiring of the subsystems that the main window's commands hand their work to:
// the report object of the submission package (one for the program), the services that
// backup, restore and conversion ask of it and of the workbook engine, the submission window
// and the report validation.
#include <functional>
#include <memory>
#include <string>

#include "lifecycle/servicios.h"
#include "ui/inicio.h"
#include "ui/principal.h"

class QWidget;

namespace korvel::package {
class clsGeneraDic;
class ImpresoraQt;
class frmEnvioRecepcionKorvel;
}  // namespace korvel::package

namespace korvel::ui {

class frmPrincipal;

class Programa final : public lifecycle::ServiciosDictamen {
public:
    Programa();
    ~Programa() override;
    Programa(const Programa&) = delete;
    Programa& operator=(const Programa&) = delete;

    // The start-up services of the program running from `carpeta_programa`.
    ServiciosInicio inicio(const std::string& carpeta_programa);
    // The menu's entry points into the subsystems.
    EntradasSubsistemas entradas();
    // The main window, once it exists: owner of the progress, grand-totals and submission
    // windows. Installs the services for backup, restore and conversion.
    void pon_ventana(frmPrincipal& ventana);

    // lifecycle::ServiciosDictamen
    void fnDespExc(const std::string& texto, const std::string& libro, bool guarda, bool abierto) override;
    void SalvaDeMaster(const std::string& carpeta, bool sin_ejercicio) override;
    bool fnAbreExcel(const std::string& libro) override;
    void fnCierraExcel(const std::string& libro) override;
    void ActualizaRFCContador(const std::string& master, int32_t id) override;
    void GuardaDespacho(const std::string& master) override;
    bool GuardaDicConver(const std::string& libro, int16_t tipo, const std::string& ejercicio) override;
    std::string pfCargaDePlanoConver(const std::string& paquete, std::string& carpeta, int16_t modo) override;
    int16_t AccesoExcel(const std::string& libro, bool visible) override;
    int16_t pfLlenaAnexoA(const std::string& master, const std::string& carpeta, const std::string& id,
                          const std::string& libro, int16_t tipo, int16_t vista) override;
    int16_t pfLlenaAnexoC(const std::string& master, const std::string& carpeta, const std::string& id,
                          const std::string& libro, int16_t tipo) override;
    void MuestraAvance() override;
    void OcultaEnvio() override;

private:
    package::clsGeneraDic& dic();
    void muestra_envio();

    std::unique_ptr<package::clsGeneraDic> dic_;
    std::unique_ptr<package::ImpresoraQt> impresora_;
    std::unique_ptr<lifecycle::ServiciosScope> scope_;
    frmPrincipal* ventana_ = nullptr;
    package::frmEnvioRecepcionKorvel* envio_ = nullptr;
};

}  // namespace korvel::ui
