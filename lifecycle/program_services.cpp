#include "lifecycle/program_services.h"

#include "package/loader/flat_loader.h"

namespace korvel::lifecycle {

ProgramServices::ProgramServices(package::clsGeneraDic& dic, workbook::clsExcelN& motor,
                                 std::function<void()> muestra_avance, std::function<void()> oculta_envio)
    : EngineServices(motor),
      dic_(dic),
      muestra_avance_(std::move(muestra_avance)),
      oculta_envio_(std::move(oculta_envio)) {}

void ProgramServices::fnDespExc(const std::string& texto, const std::string& libro, bool guarda, bool abierto) {
    dic_.fnDespExc(texto, libro, guarda, abierto);
}

void ProgramServices::MarcaDelRespaldo(bool queda) {
    try {
        dic_.MarcaDelRespaldo(queda);
    } catch (...) {
    }
}

void ProgramServices::SalvaDeMaster(const std::string& carpeta, bool sin_ejercicio) {
    // The register text of a backup is the one form that starts with the fiscal year.
    dic_.SalvaDeMaster(carpeta, sin_ejercicio);
}

bool ProgramServices::fnAbreExcel(const std::string& libro) { return dic_.fnAbreExcel(libro); }
void ProgramServices::fnCierraExcel(const std::string& libro) { dic_.fnCierraExcel(libro); }
void ProgramServices::ActualizaRFCContador(const std::string& master, int32_t id) {
    dic_.ActualizaRFCContador(master, id);
}
void ProgramServices::GuardaDespacho(const std::string& master) { dic_.GuardaDespacho(master); }

bool ProgramServices::GuardaDicConver(const std::string& libro, int16_t tipo, const std::string& ejercicio) {
    return dic_.GuardaDicConver(libro, tipo, ejercicio);
}

std::string ProgramServices::pfCargaDePlanoConver(const std::string& paquete, std::string& carpeta, int16_t modo) {
    return package::pfCargaDePlanoConver(paquete, carpeta, modo);
}

int16_t ProgramServices::AccesoExcel(const std::string& libro, bool visible) {
    return dic_.objExcelN().AccesoExcel(libro, visible);
}

void ProgramServices::show_progress() {
    if (muestra_avance_) muestra_avance_();
}

void ProgramServices::hide_submission_window() {
    if (oculta_envio_) oculta_envio_();
}

}  // namespace korvel::lifecycle
