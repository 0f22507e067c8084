#pragma once
// The services of backup, restore and conversion as the program installs them: the report
// object of the submission package (register export, the conversion's flat-table package and
// its loader), the workbook engines, and the two windows, which the program hands in as
// actions (show the progress window; hide the submission window).
#include <functional>

#include "lifecycle/engine_services.h"
#include "package/generation/genera_dic.h"

namespace korvel::lifecycle {

class ProgramServices final : public EngineServices {
public:
    // `dic` is the program-wide report object and `motor` the program-wide engine; both must
    // outlive this object. Either action may be empty (nothing to show or hide).
    ProgramServices(package::clsGeneraDic& dic, workbook::clsExcelN& motor, std::function<void()> muestra_avance,
                    std::function<void()> oculta_envio);

    void fnDespExc(const std::string& texto, const std::string& libro, bool guarda, bool abierto) override;
    void MarcaDelRespaldo(bool queda) override;
    void SalvaDeMaster(const std::string& carpeta, bool sin_ejercicio) override;
    bool fnAbreExcel(const std::string& libro) override;
    void fnCierraExcel(const std::string& libro) override;
    void ActualizaRFCContador(const std::string& master, int32_t id) override;
    void GuardaDespacho(const std::string& master) override;
    bool GuardaDicConver(const std::string& libro, int16_t tipo, const std::string& ejercicio) override;
    std::string pfCargaDePlanoConver(const std::string& paquete, std::string& carpeta, int16_t modo) override;
    // A restored workbook opens through the report object's engine.
    int16_t AccesoExcel(const std::string& libro, bool visible) override;
    void show_progress() override;
    void hide_submission_window() override;

private:
    package::clsGeneraDic& dic_;
    std::function<void()> muestra_avance_, oculta_envio_;
};

}  // namespace korvel::lifecycle
