// The bare package of the fiscal-year conversion: the data and free texts the next year
// carries over.
#include <algorithm>
#include <iterator>
#include <string>

#include "common/base_lock.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/detail.h"
#include "package/generation/genera_dic.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "workbook/annex_keys.h"

namespace korvel::package {

bool clsGeneraDic::GuardaDicConver(const std::string& libro, int16_t tipo, const std::string&) {
    BusyPointer reloj;
    detail::linea("Iniciando proceso de generación del archivo a convertir...");
    bool resultado = true;
    try {
        PreparaPlano();
        {
            auto wb = objExcelN().ExcApp ? objExcelN().ExcApp->active_workbook() : nullptr;
            const int hojas = wb ? wb->sheet_count() : 0;
            for (int i = 1; i <= hojas; ++i) {
                if (!LibroEnSuSitio(libro)) resultado = false;
                if (!resultado) break;
                xl::Worksheet& h = objExcelN().ExcApp->active_workbook()->sheet(i);
                const std::string& n = h.name();
                if (n == "Contribuyente") {
                    if (ComandoActual != 1) detail::linea("Procesando datos de la hoja " + n);
                    detail::agrega(".");
                    LeeContribuyente(h, tipo > 0 ? std::to_string(tipo) : std::string());
                    common::giContribEspecial = text::cint(Variant(sContribEspecial));
                    detail::agrega(ComandoActual != 1 ? "..... Ok" : "");
                } else if (n == "Generales") {
                    resultado = SalvaDatGen(h) && resultado;
                } else if (auto t = std::find_if(std::begin(common::kTextosLibres), std::end(common::kTextosLibres),
                                                 [&](const common::TextoLibre& x) { return n == x.hoja; });
                           t != std::end(common::kTextosLibres)) {
                    // The free texts go too: the new report receives them under its own number.
                    resultado = SalvaInfAdi(h, std::string(1, t->clave)) && resultado;
                } else if (text::is_numeric(Variant(n)) || workbook::annex_keys::es_cuestionario(n)) {
                    // Every annex and questionnaire goes into the package, also one that the
                    // mapping table does not name: the conversion carries each value or lists it
                    // as not carried, and never loses one unseen.
                    resultado = SalvaAnexo(h) && resultado;
                }
            }
        }
        std::string formulas = common::gsRutaPlano + std::string(common::kPlanoFormulas);
        if (binary_files::largo_archivo_o_cero(formulas) > 0 && !pfAgregaSuma(formulas)) resultado = false;
        if (resultado) resultado = SalvaEmpresa();
        if (resultado) resultado = SalvaDeMaster(common::gsRutaPlano, true);
        if (resultado) ComprimePlano();
        return resultado;
    } catch (const std::exception& e) {
        // A disk that cannot take the tables is told with its cause by the conversion.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:GuardaDicConver", e);
        return false;
    }
}

}  // namespace korvel::package
