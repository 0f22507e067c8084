// The annex sheets as flat files (titles, indices, data rows, formulas) and the grand totals.
#include <algorithm>
#include <array>
#include <string_view>

#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/detail.h"
#include "package/generation/genera_dic.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/calc/calc.h"

namespace korvel::package {

namespace {

using detail::agrega;
using detail::celda;
using detail::linea;

constexpr int32_t kColIndice = 100;  // CV: the row's index number
constexpr int32_t kColClase = 101;   // CW: the row's kind letter
constexpr int32_t kColMarca = 104;   // CZ: marker "M"; CZ3 last column, CZ4 last row

// A questionnaire sheet is any sheet whose name occurs in this text.
constexpr std::string_view kHojasCuestionario = "CDF-CMPT-CPRMPT-Cuestionario DF-Cuestionario PT-MPT-RCPRMPT";

}  // namespace

bool clsGeneraDic::SalvaAnexo(xl::Worksheet& hoja) {
    try {
        const std::string nombre = hoja.name();
        linea("Procesando la información del anexo " + nombre);
        const int16_t ultima_col = detail::entero_de(hoja, 3, kColMarca);
        const std::string anexo = kHojasCuestionario.find(nombre) != std::string_view::npos
                                      ? "X_" + nombre
                                      : text::replace_all(nombre, ".", "");
        const std::string id = text::is_numeric(Variant(nombre)) ? text::format(Variant(anexo), "000") : anexo;

        const std::string rutas[] = {common::gsRutaPlano + "T" + id + ".txt", common::gsRutaPlano + "I" + id + ".txt",
                                     common::gsRutaPlano + id + ".txt"};
        {
            ArchivoPlano titulos(rutas[0], ArchivoPlano::Modo::Tabla);
            ArchivoPlano indices(rutas[1], ArchivoPlano::Modo::Tabla);
            ArchivoPlano datos(rutas[2], ArchivoPlano::Modo::Tabla);
            ArchivoPlano formulas(common::gsRutaPlano + std::string(common::kPlanoFormulas), ArchivoPlano::Modo::Agrega);
            // The layer reads the formulas of a protected sheet as they are, hidden or not, so
            // the sheet is neither unprotected nor restyled for the scan.
            std::vector<xl::CellRead> leidas;
            std::vector<std::string> registro;
            std::vector<xl::CellRead> control;  // CV..CZ of the row, read in one pass
            auto de_control = [&](int32_t col) -> const Variant& {
                return control[static_cast<size_t>(col - kColIndice)].value;
            };
            // Rows from 3 down to the first one without an index number, that one included. Its
            // end is found as the rows are read, so each row's control cells are reached once.
            bool ultima = false;
            const int32_t hasta = std::min<int32_t>(ultima_col, xl::calc::kMaxCols);
            for (int32_t fila = 3; !ultima; ++fila) {
                agrega(".");
                hoja.range(hoja.cells(fila, kColIndice), hoja.cells(fila, kColMarca)).row_cells(control);
                ultima = de_control(kColIndice).text_or_empty().empty();
                const std::string clase = de_control(kColClase).text_or_empty();
                const bool marcada = de_control(kColMarca).text_or_empty() == "M";
                const bool titulo = clase == "T" && marcada;
                const bool indizada = clase == "N" || clase == "A" || (clase == "I" && marcada);
                const bool con_datos = clase == "A" || clase == "I";
                if (!titulo && !indizada && !con_datos) continue;

                // The row's cells read in one pass from column A: its key and concept, then, on
                // a data row, its values; a last column off the sheet fails where the reading
                // reaches it.
                hoja.range(hoja.cells(fila, 1), hoja.cells(fila, con_datos ? std::max<int32_t>(2, hasta) : 2))
                    .row_cells(leidas);
                const auto texto = [&](int32_t col) {
                    return leidas[static_cast<size_t>(col - 1)].value.text_or_empty();
                };
                if (titulo) titulos.EscribeRegistro({de_control(kColIndice).text_or_empty(), texto(2)});
                if (indizada) indices.EscribeRegistro({de_control(kColIndice).text_or_empty(), texto(1), texto(2)});
                if (!con_datos) continue;

                const std::string indice = std::to_string(text::clng(de_control(kColIndice)));
                registro.assign(1, indice);
                bool con_valor = false;
                for (int32_t col = 3; col <= ultima_col; ++col) {
                    if (col > hasta) hoja.cells(fila, col);  // throws: beyond the last column
                    const xl::CellRead& c = leidas[static_cast<size_t>(col - 1)];
                    if (c.formula)
                        formulas.EscribeRegistro(
                            {anexo, indice, std::to_string(col - 2), hoja.cells(fila, col).formula()});
                    std::string valor = c.value.text_or_empty();
                    if (valor.find_first_not_of(' ') != std::string::npos) con_valor = true;  // not all blanks
                    registro.push_back(std::move(valor));
                }
                if (con_valor) datos.EscribeRegistro(registro);
            }
            titulos.CierraConSuma();
            indices.CierraConSuma();
            datos.CierraConSuma();
        }
        agrega("..... Ok");
        return true;
    } catch (const std::exception& e) {
        const auto err = common::caught_error(e);
        linea("Ocurrio un error. " + std::to_string(err.number) + " - " + err.description);
        agrega("..... No Exitoso");
        common::log_error("clsGeneraDic:SalvaAnexo", e);
        return false;
    }
}

namespace {

// The thirteen amounts, in the order of the grand-totals window's rows.
enum Monto { ISR1, IETU1, IDE1, IA1, IVA1, IEPS1, TOTAL1, ISR2, IETU2, IA2, IVA2, IEPS2, TOTAL2, kMontos };

// The amount of each group for a tax code (-1: the tax has no amount in that group).
struct Impuesto {
    int codigo;
    int grupo1;
    int grupo2;
};
constexpr Impuesto kImpuestos[] = {
    {8, ISR1, ISR2}, {16, IA1, IA2}, {32, IVA1, IVA2}, {64, IETU1, IETU2}, {128, IDE1, -1}, {512, IEPS1, IEPS2},
};

// The order of the amounts in the record of RepDifR.txt.
constexpr Monto kOrdenRegistro[] = {ISR1, IETU1, IDE1, IA1, IVA1, IEPS1, ISR2, IETU2, TOTAL1, IA2, IVA2, IEPS2, TOTAL2};

// An index key or range limit: its numeric value, after dropping the first character of a text
// that is not a number ("(1500" reads 1500).
double valor_clave(std::string clave) {
    clave = text::trim(clave);
    if (!text::is_numeric(Variant(clave))) clave = text::mid(clave, 2);
    return text::val(clave);
}

}  // namespace

bool clsGeneraDic::SalvaGranTotal(const std::string& libro, xl::Worksheet& hoja, db::Recordset& rs) {
    try {
        const int32_t ultima = detail::entero_largo_de(hoja, 4, kColMarca);
        const int ejercicio = static_cast<int>(text::val(common::gsEjercicio));
        std::array<double, kMontos> m{};
        const std::string ruta = common::gsRutaPlano + std::string(common::kPlanoDiferencias);
        ArchivoPlano f(ruta, ArchivoPlano::Modo::Nuevo);
        auto vacia = [&](int32_t fila, int32_t col) { return text::trim(celda(hoja, fila, col)).empty(); };
        for (; !rs.eof(); rs.move_next()) {
            const double codigo = text::val(rs.field("Valor").text_or_empty());
            const Impuesto* imp = nullptr;
            for (const auto& i : kImpuestos)
                if (codigo == i.codigo) imp = &i;
            const double desde = valor_clave(rs.field("IndiceInicial").text_or_empty());
            const double hasta = valor_clave(rs.field("IndiceFinal").text_or_empty());
            for (int32_t fila = 3; fila <= ultima; ++fila) {
                const double clave = valor_clave(celda(hoja, fila, 1));
                if (clave > hasta) break;
                if (clave < desde) continue;
                std::string texto = text::trim(celda(hoja, fila, 3));
                const double monto = text::cdbl(Variant(texto.empty() ? std::string("0") : texto));
                if (monto == 0 || !imp) continue;
                const bool d_vacia = vacia(fila, 4);
                if (d_vacia) m[imp->grupo1] += monto;
                const bool j = !vacia(fila, 10), k = !vacia(fila, 11);
                const bool grupo2 = !d_vacia && ((ejercicio < 2008 && j && k) || (ejercicio == 2008 && (j || k)));
                if (grupo2 && imp->grupo2 >= 0) m[imp->grupo2] += monto;
                m[TOTAL1] = m[ISR1] + m[IETU1] + m[IDE1] + m[IA1] + m[IVA1] + m[IEPS1];
                m[TOTAL2] = m[ISR2] + m[IETU2] + m[IA2] + m[IVA2] + m[IEPS2];
            }
        }
        bool positivo = false;
        for (double x : m) positivo = positivo || x > 0;
        if (positivo) {
            std::vector<std::string> registro;
            for (Monto i : kOrdenRegistro) registro.push_back(text::cstr(Variant(m[i])));
            f.EscribeRegistro(registro);
            if (frmGranTotal && frmGranTotal->Visible()) {
                frmGranTotal->PonDictamen("Dictamen: " + libro);
                for (int i = 0; i < kMontos; ++i) frmGranTotal->PonMonto(i + 1, text::cstr(Variant(m[i])));
            }
        }
        f.Cierra();
        return true;
    } catch (const std::exception& e) {
        const auto err = common::caught_error(e);
        linea("Ocurrio un error en los totales del anexo " + hoja.name() + ". " + std::to_string(err.number) + " - " +
              err.description);
        agrega("..... No Exitoso");
        common::log_error("clsGeneraDic:SalvaGranTotal", e);
        return false;
    }
}

}  // namespace korvel::package
