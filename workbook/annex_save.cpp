// Saving an annex sheet of the open report workbook into the report database.
#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/report_db.h"
#include "common/text_utils.h"
#include "common/value_check.h"
#include "data/sheet_columns.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/worksheet.h"
#include "workbook/annex_keys.h"
#include "workbook/cls_excel_n.h"

namespace korvel::workbook {

using namespace text;

namespace {

// The sheet's control cells (column CZ) and per-row marker columns.
constexpr int32_t kColControl = data::kColControl;         // row 3 last data column, 4 last row, 5 change flag
constexpr int32_t kColIndice = data::kColIndexNum;         // the row's index number
constexpr int32_t kColTipoFila = data::kColRowKind;        // "T" title, "I" template index, "A" added, "N" note
constexpr int32_t kColTipoDato = data::kColTypeCode;       // type code override of the row's cells
constexpr int32_t kColLongitud = data::kColMaxLength;      // length override of the row's cells
constexpr int32_t kColEstadoTexto = data::kColTitleState;  // "I" new, "U" changed title or index text
constexpr int32_t kColGuardado = data::kColSaved;          // "B" once the row went through a save
constexpr int32_t kColEstadoValor = data::kColValueState;  // "I" new, "U" changed, "D" deleted values
constexpr int32_t kPrimeraFila = 3;

constexpr int kStop = 16;
constexpr int kPreguntaSiNo = 52;
constexpr int16_t kSi = 6;
constexpr int16_t kNo = 7;

std::string texto(const xl::Worksheet& h, int32_t fila, int32_t col) {
    return const_cast<xl::Worksheet&>(h).cells(fila, col).value().text_or_empty();
}

}  // namespace

int16_t clsExcelN::ValidaDatos(int32_t fila, int16_t columna, const std::string& nombre, xl::Worksheet& hoja) {
    (void)hoja;
    int16_t resultado = -1;
    try {
        if (!ExcApp) throw vb_error(91);
        xl::Worksheet& h = ExcApp->worksheets(nombre);
        xl::Range celda = h.cells(fila, columna);
        const std::string formula = celda.formula();
        for (const char* marca : {"#REF", "#NOM", "#!VAL"})
            if (formula.find(marca) != std::string::npos) resultado = 0;
        const Variant valor = celda.value();
        if (!valor.is_empty() && !(valor.is_string() && valor.text_or_empty().empty())) {
            std::string v = valor.is_null() ? std::string() : cstr(valor);
            Variant tipo, largo;
            if (!h.cells(fila, kColTipoDato).value().text_or_empty().empty()) {
                tipo = h.cells(fila, kColTipoDato).value();
                largo = h.cells(fila, kColLongitud).value();
            } else {
                const std::string sufijo = std::to_string(columna) + "_" + nombre;
                tipo = h.range("TD" + sufijo).value();
                largo = h.range("NC" + sufijo).value();
            }
            const int16_t codigo = tipo.is_empty() ? int16_t{0} : cint(tipo);
            const int32_t maximo = largo.is_empty() ? 0 : clng(largo);
            int16_t error = 0;
            std::string normalizado = v;
            common::fnValidaDato(normalizado, codigo, v, error);
            if (error != 0 || len(v) > maximo) resultado = 0;
        }
    } catch (const VbError& e) {
        common::log_error("clsExcelN:ValidaDatos", e);
        resultado = 0;
    } catch (const std::exception& e) {
        common::log_error("clsExcelN:ValidaDatos", e);
        resultado = 0;
    }
    return resultado;
}

void clsExcelN::SalvaAnexo(xl::Worksheet& hoja) {
    // A sheet has at most 16,384 columns but up to 1,048,576 rows: the last row is read as 32-bit.
    const int16_t ultima_col = cint(hoja.cells(3, kColControl).value());
    const int32_t ultima_fila = clng(hoja.cells(4, kColControl).value());
    const std::string nombre = hoja.name();
    if (!ExcApp) throw vb_error(91);
    xl::Range bandera = ExcApp->worksheets(nombre).cells(5, kColControl);
    if (bandera.value().text_or_empty() != "*") return;
    // The sheet's formulas and deleted rows go by its annex key, the form the fill reads.
    const std::string clave = annex_keys::clave_de_hoja(nombre);
    // The change flag is cleared only when every row was written.
    bool completo = true;

    auto mensaje = [&](const std::string& texto_msg, int codigo) {
        return cint(ExcApp->run(
            "Mensaje", {Variant(texto_msg), Variant(static_cast<int16_t>(codigo)), Variant("Microsoft Excel")}));
    };
    auto marca = [&](int32_t fila, int32_t col, const char* valor) {
        hoja.cells(fila, col).set_value(Variant(std::string(valor)));
    };

    // Title and index pass: every title of an annex without a title table yet is new.
    const std::string tabla_titulos = "T" + fnClaveAnexo(nombre);
    if (common::fnExisteTabla(common::gsBaseDictamen, tabla_titulos) != 1)
        for (int32_t fila = kPrimeraFila; fila <= ultima_fila; ++fila)
            if (texto(hoja, fila, kColTipoFila) == "T") marca(fila, kColEstadoTexto, "I");
    for (int32_t fila = kPrimeraFila; fila <= ultima_fila; ++fila) {
        const std::string estado = texto(hoja, fila, kColEstadoTexto);
        const std::string tipo = texto(hoja, fila, kColTipoFila);
        const bool titulo = tipo == "T" && (estado == "I" || estado == "U");
        const bool indice = (estado == "I" && (tipo == "A" || tipo == "N")) ||
                            (estado == "U" && (tipo == "I" || tipo == "A" || tipo == "N"));
        if (titulo || indice) {
            const int32_t num = clng(hoja.cells(fila, kColIndice).value());
            const std::string b = cstr(hoja.cells(fila, 2).value());
            const int16_t r =
                titulo ? InsertaTitulo(num, b, hoja) : InsertaIndices(num, cstr(hoja.cells(fila, 1).value()), b, hoja);
            if (r != 0) {
                mensaje("Ha ocurrido un error al accesar la BD.", kStop);
                return;
            }
        }
        marca(fila, kColGuardado, "B");
        marca(fila, kColEstadoTexto, "");
    }

    // Data pass.
    bool preguntar = true;
    for (int32_t fila = kPrimeraFila; fila <= ultima_fila; ++fila) {
        const std::string estado = texto(hoja, fila, kColEstadoValor);
        const std::string tipo = texto(hoja, fila, kColTipoFila);
        if (estado == "I" || estado == "U") {
            if (tipo == "I" || tipo == "A") {
                ValoresFila valores{};
                bool escrita = true;
                if (ultima_col >= static_cast<int16_t>(valores.size())) throw vb_error(9);
                for (int32_t c = 3; c <= ultima_col; ++c) {
                    xl::Range celda = hoja.cells(fila, c);
                    const std::string formula = celda.formula();
                    const bool aceptable = ValidaDatos(fila, static_cast<int16_t>(c), nombre, hoja) != 0;
                    if (aceptable) {
                        if (formula.rfind("=", 0) == 0) {
                            const int32_t num = clng(Variant(hoja.cells(fila, kColIndice).formula()));
                            if (InsertaFormulas(clave, num, static_cast<int16_t>(c - 2), formula, "") != 0)
                                escrita = false;
                        } else {
                            valores[c] = celda.value().text_or_empty();
                        }
                    } else if (preguntar) {
                        const int16_t respuesta = mensaje("Se encontraron inconsistencias en los datos del Anexo " +
                                                              nombre + " ¿Desea guardar los datos que esten correctos?",
                                                          kPreguntaSiNo);
                        if (respuesta == kSi)
                            preguntar = false;
                        else if (respuesta == kNo)
                            return;
                    }
                }
                if (InsertaColumnas(clng(hoja.cells(fila, kColIndice).value()), valores, ultima_col, hoja) != 0)
                    escrita = false;
                if (!escrita) {
                    // The row keeps its status, so the next save writes it again.
                    completo = false;
                    continue;
                }
            }
            marca(fila, kColGuardado, "B");
        } else if (estado == "D") {
            int32_t num = clng(hoja.cells(fila, kColIndice).value());
            common::pfBorraFormulas(num, clave);
        }
        marca(fila, kColEstadoValor, "");
    }
    if (completo) bandera.set_value(Variant(std::string()));
}

}  // namespace korvel::workbook
