#pragma once
// The workbook engine's part of the services of backup, restore and conversion, over the
// engine itself: a report's workbook is rebuilt by a new engine object for the one job, a
// converted report's workbook by the program-wide engine, which also opens a restored
// workbook for the user. The report object's part and the windows stay for the program to
// supply.
#include "lifecycle/services.h"
#include "workbook/cls_excel_n.h"

namespace korvel::lifecycle {

class EngineServices : public ReportServices {
public:
    // `motor` is the program-wide engine; it must outlive this object.
    explicit EngineServices(workbook::clsExcelN& motor) : motor_(motor) {}

    int16_t AccesoExcel(const std::string& libro, bool visible) override;
    int16_t pfLlenaAnexoA(const std::string& master, const std::string& carpeta, const std::string& id,
                          const std::string& libro, int16_t tipo, int16_t vista) override;
    int16_t pfLlenaAnexoC(const std::string& master, const std::string& carpeta, const std::string& id,
                          const std::string& libro, int16_t tipo) override;
    // The builds answer 0 only for a workbook that opens again as the user's open reads it; one
    // that would not is told to the user (revisa_que_abre) and answers 1, so nothing is replaced.
    int16_t build_rebuilt_workbook(const std::string& master, const std::string& carpeta, const std::string& id,
                                   const std::string& libro, int16_t tipo, int16_t vista,
                                   const std::string& carpeta_del_reporte) override;
    int16_t open_for_user(const std::string& libro) override;
    int16_t build_converted_workbook(const std::string& master, const std::string& carpeta, const std::string& id,
                                     const std::string& libro, int16_t tipo,
                                     const std::string& carpeta_del_reporte) override;
    std::vector<std::string> no_puestos_en_libro() override { return motor_.no_puestos; }

private:
    workbook::clsExcelN& motor_;
};

}  // namespace korvel::lifecycle
