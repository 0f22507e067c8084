// Times building a new report's workbook (fiscal year 2008, type 1) with the engine, and, as the
// reference in the same run, opening and saving the finished workbook. Five rounds, best of
// each. Sheet protection is applied and lifted many times during a build with one password;
// its derivations are remembered in memory, so this ratio shows what is left of that cost.
// Usage: xl_report_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "common/catalogue.h"
#include "common/register.h"
#include "platform/xl/application.h"
#include "workbook/cls_excel_n.h"
#include "workbook/tests/entorno.h"

using namespace korvel;

namespace {
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main() {
    korvel::testing::Entorno entorno({2008}, "2008");
    const std::string carpeta = entorno.carpeta("Dictamenes");
    double best_build = 1e9, best_reference = 1e9;
    for (int round = 0; round < 5; ++round) {
        const std::string nombre = "ACME" + std::to_string(round);
        if (ValidaRegNuevo(carpeta, nombre, "2008", ItemTipoDic("NOMBRE", 1)) != 1) {
            std::fprintf(stderr, "registration failed\n%s", entorno.log().c_str());
            return 1;
        }
        const std::string libro = carpeta + nombre + ".xls";
        auto t0 = std::chrono::steady_clock::now();
        {
            clsExcelN motor;
            if (!motor.pfLlenaAnexoN(libro, 1)) {
                std::fprintf(stderr, "build failed\n%s", entorno.log().c_str());
                return 1;
            }
        }
        best_build = std::min(best_build, seconds_since(t0));

        t0 = std::chrono::steady_clock::now();
        {
            auto app = xl::Application::create();
            auto wb = app->workbooks().open(libro);
            wb->save();
            wb->close();
            app->quit();
        }
        best_reference = std::min(best_reference, seconds_since(t0));
    }
    std::printf("new report workbook (2008, type 1)   %8.4f s\n", best_build);
    std::printf("open + save of the finished workbook %8.4f s\n", best_reference);
    std::printf("ratio                                %8.2fx\n", best_build / best_reference);
    return 0;
}
