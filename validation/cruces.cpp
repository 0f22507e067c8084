// Cross-checks of amounts of similar content between annexes.
#include "common/log.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "validation/cross_check_lists.h"
#include "validation/validacion.h"

namespace korvel::validation {
namespace {

constexpr const char* kGenerales = "Generales";

// Hides columns D to F of Generales and protects it again when it goes out of scope, so a
// failure half-way never leaves the hidden answers shown or the sheet open to edits.
class RestauraGenerales {
public:
    // Only the engine reference is kept. The caller unprotects Generales before building the
    // guard, and the destructor looks the sheet up again. A failure while hiding the columns is
    // swallowed so that Protege still runs.
    explicit RestauraGenerales(workbook::clsExcelN& motor) : motor_(motor) {}
    ~RestauraGenerales() {
        try {
            xl::Worksheet& h = motor_.ExcApp->worksheets(kGenerales);
            for (int32_t c = 4; c <= 6; ++c) h.set_column_hidden(c, true);
        } catch (const std::exception&) {
        }
        motor_.Protege(kGenerales);
    }
    RestauraGenerales(const RestauraGenerales&) = delete;
    RestauraGenerales& operator=(const RestauraGenerales&) = delete;

private:
    workbook::clsExcelN& motor_;
};

}  // namespace

// An empty or non-numeric amount counts as 0, so a blank cell matches "0". Amounts are compared as
// exact doubles, and the third triple joins only when indice3 is non-empty. A mismatch writes keys
// and columns separated by tabs, such as "011010", "3", "021060", "4".
bool Validacion::ValidaCruce(int16_t anexo1, const std::string& indice1, int16_t columna1, int16_t anexo2,
                             const std::string& indice2, int16_t columna2, int16_t anexo3, const std::string& indice3,
                             int16_t columna3) {
    common::pfEscribeLog(".", true);
    const auto importe = [this](int16_t anexo, const std::string& indice, int16_t columna) {
        const std::string t = BuscaValor(anexo, indice, columna);
        return !t.empty() && text::is_numeric(Variant(t)) ? text::val(t) : 0.0;
    };
    const double a1 = importe(anexo1, indice1, columna1);
    const double a2 = importe(anexo2, indice2, columna2);
    bool coincide = a1 == a2;
    if (!indice3.empty()) coincide = coincide && a1 == importe(anexo3, indice3, columna3);
    if (coincide) return true;
    std::string linea = indice1 + "\t" + std::to_string(columna1) + "\t" + indice2 + "\t" + std::to_string(columna2);
    if (!indice3.empty()) linea += "\t" + indice3 + "\t" + std::to_string(columna3);
    reporte.escribe(linea);
    return false;
}

// Finds "CUA_REXP" as a whole, case-sensitive cell while searching by columns, with D:F shown. Its
// answer is in column B of the same row, and "SI" in any letter case gives true. Any
// std::exception returns false after the guard has hidden and protected the sheet again.
bool Validacion::ReexpresaB10() {
    bool respuesta = false;
    objExcel.DesProtege(kGenerales);
    try {
        RestauraGenerales restaura(objExcel);
        xl::Worksheet& h = Hoja(kGenerales);
        h.activate();
        const auto columnas = [&h]() {
            // The last row comes from H3; for example, 60 gives "D11:F60". Hiding works on whole
            // columns, so all of D to F is shown and hidden again.
            const std::string n = text::cstr(Variant(text::val(h.cells(3, 8).value().text_or_empty())));
            return h.range("D11:F" + n);
        };
        columnas().set_entire_column_hidden(false);
        xl::FindOptions buscar;
        buscar.whole_cell = true;
        buscar.by_columns = true;
        buscar.match_case = true;
        if (auto celda = h.find("CUA_REXP", buscar)) {
            celda->activate();
            const int32_t fila = objExcel.ExcApp->active_cell().row();
            respuesta = text::ucase(h.cells(fila, 2).value().to_string()) == "SI";
        }
        columnas().set_entire_column_hidden(true);
        h.range("A1").select();
    } catch (const std::exception&) {
        return false;
    }
    return respuesta;
}

template <class Lista>
bool Validacion::CorreLista(const Lista& lista) {
    bool respuesta = true;
    // ValidaCruce is called before && respuesta, so every entry runs even after a failure and each
    // mismatch writes its own line.
    for (const EntradaCruce& e : lista)
        respuesta = ValidaCruce(e.anexo1, e.clave1, e.col1, e.anexo2, e.clave2, e.col2, e.anexo3, e.clave3, e.col3) &&
                    respuesta;
    return respuesta;
}

bool Validacion::ValidaCrucesdeInformacion2005(int16_t tipo) {
    bool respuesta = true;
    // The extra group for type 1 runs only when Generales answers SI to the restatement key. Types
    // other than 1 and 2 run no list and return true.
    if (tipo == 1) {
        respuesta = CorreLista(cruces::k2005FijoTipo1);
        if (ReexpresaB10()) respuesta = CorreLista(cruces::k2005ExtraTipo1) && respuesta;
    } else if (tipo == 2) {
        respuesta = CorreLista(cruces::k2005FijoTipo2);
    }
    return respuesta;
}

// 2006 uses exactly the same lists and the same restatement rule as 2005.
bool Validacion::ValidaCrucesdeInformacion2006(int16_t tipo) { return ValidaCrucesdeInformacion2005(tipo); }

bool Validacion::ValidaCrucesdeInformacion2007(int16_t tipo) {
    bool respuesta = true;
    if (tipo == 1) {
        respuesta = CorreLista(cruces::k2007Lista1);
        if (ReexpresaB10()) respuesta = CorreLista(cruces::k2007Lista1R) && respuesta;
    } else if (tipo == 2) {
        respuesta = CorreLista(cruces::k2007Lista2);
        if (ReexpresaB10()) respuesta = CorreLista(cruces::k2007Lista2R) && respuesta;
    }
    return respuesta;
}

}  // namespace korvel::validation
