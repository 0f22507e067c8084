// The attribute sheets (Carta, Generales) and the free-text sheets of a report as flat files.
#include <filesystem>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/detail.h"
#include "package/generation/genera_dic.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/control.h"

namespace korvel::package {

namespace {

using detail::agrega;
using detail::celda;
using detail::linea;

// Trim(UCase(value)) of a cell.
std::string respuesta(xl::Worksheet& hoja, int32_t fila, int32_t col) {
    return text::trim(text::ucase(celda(hoja, fila, col)));
}

// "1" when the answer's leading number is 3, else "2".
std::string autoridad(const std::string& r) { return text::val(r) == 3 ? "1" : "2"; }
// "82" when the answer's leading number is 0 or less, else the answer.
std::string alaf(const std::string& r) { return text::val(r) <= 0 ? "82" : r; }
// A period date ddmmyyyy: "00000000" for an answer shorter than 8 characters.
std::string fecha(const std::string& r) { return text::len(r) < 8 ? "00000000" : common::QuitaCadena(r, "/", ""); }
std::string si_no(const std::string& r, const char* si, const char* no) { return r == "SI" ? si : no; }

}  // namespace

bool clsGeneraDic::SalvaCarta(xl::Worksheet& hoja) {
    try {
        linea("Procesando la información de la hoja " + hoja.name());
        const std::string ruta = common::gsRutaPlano + std::string(common::kPlanoCarta);
        ArchivoPlano f(ruta, ArchivoPlano::Modo::Tabla);
        const int16_t ultima = detail::entero_de(hoja, 3, 7);
        // The letter answers the report object keeps, by attribute.
        const std::pair<const char*, std::string CamposDictamen::*> campos[] = {
            {"CAR_CONEFI", &CamposDictamen::sCarConEfi},           {"CAR_CONADA", &CamposDictamen::sCarConAda},
            {"CAR_CONDORA", &CamposDictamen::sCarConDora},         {"CAR_CONEJER", &CamposDictamen::sCarConEjer},
            {"CAR_NOFICIO", &CamposDictamen::sCarNoOficio},        {"CAR_CONFECAUT", &CamposDictamen::sCarConFecAut},
            {"CAR_NOESCRITURA", &CamposDictamen::sCarNoEscritura}, {"CAR_NONOTARIA", &CamposDictamen::sCarNoNotaria},
            {"CAR_FECCERTPOD", &CamposDictamen::sCarFecCertPod},   {"CAR_EMPPAR", &CamposDictamen::sCarEmpPar},
            {"CAR_ORGDESCEN", &CamposDictamen::sCarOrgDescen},     {"CAR_TIPDIC", &CamposDictamen::sCarTipDic},
        };
        for (int32_t fila = 4; fila <= ultima; ++fila) {
            agrega(".");
            if (celda(hoja, fila, 7) != "CARTA") continue;
            const std::string atributo = respuesta(hoja, fila, 6);
            const std::string valor = respuesta(hoja, fila, 2);
            if (!atributo.empty() && !valor.empty()) f.EscribeRegistro({atributo, valor});
            if (atributo == "CAR_AUTOCOM")
                sAutoridad = autoridad(valor);
            else if (atributo == "CAR_ALAF")
                sAlaf = alaf(valor);
            else
                for (const auto& [clave, campo] : campos)
                    if (atributo == clave) this->*campo = valor;
        }
        f.CierraConSuma();
        agrega("..... Ok");
        return true;
    } catch (const std::exception& e) {
        agrega("..... No Exitoso");
        // A disk that cannot take the table is told once, with its cause, by the generation.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:SalvaCarta", e);
        return false;
    }
}

bool clsGeneraDic::SalvaDatGen(xl::Worksheet& hoja) {
    try {
        if (ComandoActual != 1) linea("Procesando la información de la hoja " + hoja.name());
        sDico = "O";
        sConsedo = sContra = sContr = "N";
        const std::string ruta = common::gsRutaPlano + std::string(common::kPlanoCuantitativos);
        ArchivoPlano f(ruta, ArchivoPlano::Modo::Tabla);
        const int16_t ultima = detail::entero_de(hoja, 3, 8);
        const int32_t col = text::val(common::gsEjercicio) == 2008 ? 3 : 2;
        f.EscribeRegistro({"CUA_DICT", sEjercicio});
        for (int32_t fila = 4; fila <= ultima; ++fila) {
            agrega(".");
            const std::string atributo = respuesta(hoja, fila, 6);
            if (atributo.empty()) continue;
            const std::string valor = respuesta(hoja, fila, col);
            if (!valor.empty()) f.EscribeRegistro({atributo, valor});
            if (atributo == "CUA_AUTOCOM")
                sAutoridad = autoridad(valor);
            else if (atributo == "CUA_ALAF")
                sAlaf = alaf(valor);
            else if (atributo == "CUA_FECINI")
                sFecIni = fecha(valor);
            else if (atributo == "CUA_FECFIN")
                sFecFin = fecha(valor);
            else if (atributo == "CUA_DICO")
                sDico = si_no(valor, "V", "O");
            else if (atributo == "CUA_CONSEDO")
                sConsedo = si_no(valor, "S", "N");
            else if (atributo == "CUA_CONTRA")
                sContra = si_no(valor, "S", "N");
            else if (atributo == "CUA_CONTR")
                sContr = si_no(valor, "S", "N");
        }
        f.CierraConSuma();
        agrega(ComandoActual != 1 ? "..... Ok" : "");
        return true;
    } catch (const std::exception& e) {
        agrega("..... No Exitoso");
        // A disk that cannot take the table is told once, with its cause, by the generation.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:SalvaDatGen", e);
        return false;
    }
}

std::string detail::caja_de(const std::string& hoja) {
    return "txt" + (hoja.find(' ') == std::string::npos ? hoja : common::QuitaCadena(hoja, "ormación ", ""));
}

bool clsGeneraDic::SalvaInfAdi(xl::Worksheet& hoja, const std::string& tipo) {
    try {
        linea("Procesando la información de la hoja " + hoja.name());
        agrega(".");
        sNombreHoja = hoja.name();
        std::string archivo = common::fnClaveTipoDic(sTipoDictamen);
        if (const std::string_view sufijo = tipo.size() == 1 ? common::free_text_suffix(tipo[0]) : std::string_view();
            !sufijo.empty())
            archivo = common::free_text_name(archivo, sufijo);
        const std::string ruta = common::gsRutaPlano + archivo;
        binary_files::borra_si_existe(ruta);
        xl::Control* caja = hoja.control(detail::caja_de(hoja.name()));
        if (!caja) throw vb_error(438, detail::caja_de(hoja.name()));
        const std::string texto = caja->value().text_or_empty();
        // Never a "?" the user did not type: a text the file cannot hold is no package.
        if (std::string falta = text::cp1252_lacks(texto); !falta.empty()) throw vb_error(5, falta);
        if (!texto.empty()) binary_files::escribe_archivo(ruta, text::utf8_to_cp1252(texto) + "\r\n");

        if (text::val(common::gsEjercicio) == 2008 && text::ucase(hoja.name()) == "NOTAS") {
            const std::string notas = common::gsRutaPlano + std::string(common::kPlanoNotasIA);
            binary_files::borra_si_existe(notas);
            xl::Control* lista = hoja.control("ListBoxNotasIA");
            if (!lista) throw vb_error(438, "ListBoxNotasIA");
            if (!lista->value().text_or_empty().empty()) {
                std::string bytes;
                for (const auto& item : lista->list()) {
                    if (std::string falta = text::cp1252_lacks(item); !falta.empty()) throw vb_error(5, falta);
                    bytes += text::utf8_to_cp1252(item) + "\r\n";
                }
                binary_files::escribe_archivo(notas, bytes);
            }
        }
        agrega("..... Ok");
        return true;
    } catch (const std::exception& e) {
        agrega("..... No Exitoso");
        // A disk that cannot take the table is told once, with its cause, by the generation.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:SalvaInfAdi", e);
        return false;
    }
}

}  // namespace korvel::package
