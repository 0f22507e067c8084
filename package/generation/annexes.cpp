// The annex sheets as flat files (titles, indices, data rows, formulas) and the grand totals.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/fallas_de_disco.h"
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

// The name an annex sheet's rows carry in the formulas table.
std::string anexo_de(const std::string& hoja) {
    return kHojasCuestionario.find(hoja) != std::string_view::npos ? "X_" + hoja : text::replace_all(hoja, ".", "");
}

}  // namespace

std::array<std::string, 3> TablasDelAnexo(const std::string& hoja) {
    const std::string anexo = anexo_de(hoja);
    const std::string id = text::is_numeric(Variant(hoja)) ? text::format(Variant(anexo), "000") : anexo;
    return {"T" + id + ".txt", "I" + id + ".txt", id + ".txt"};
}

bool clsGeneraDic::SalvaAnexo(xl::Worksheet& hoja) {
    try {
        const std::string nombre = hoja.name();
        linea("Procesando la información del anexo " + nombre);
        const int16_t ultima_col = detail::entero_de(hoja, 3, kColMarca);
        const std::string anexo = anexo_de(nombre);
        const auto tablas = TablasDelAnexo(nombre);
        const std::string rutas[] = {common::gsRutaPlano + tablas[0], common::gsRutaPlano + tablas[1],
                                     common::gsRutaPlano + tablas[2]};
        {
            ArchivoPlano titulos(rutas[0], ArchivoPlano::Modo::Tabla);
            ArchivoPlano indices(rutas[1], ArchivoPlano::Modo::Tabla);
            ArchivoPlano datos(rutas[2], ArchivoPlano::Modo::Tabla);
            ArchivoPlano formulas(common::gsRutaPlano + std::string(common::kPlanoFormulas), ArchivoPlano::Modo::Agrega);
            // The layer reads the formulas of a protected sheet as they are, hidden or not, so
            // the sheet is neither unprotected nor restyled for the scan. Each row's cells are
            // viewed where the sheet keeps them and their texts go straight into the record's
            // line; nothing here changes the workbook, so the views stay valid for the row.
            std::vector<xl::CellView> leidas;
            std::vector<xl::CellView> control;  // CV..CZ of the row, read in one pass
            RegistroPlano registro;
            std::string indice, clase, marca;
            auto texto_de = [](const xl::CellView& celda, std::string& en) -> const std::string& {
                en.clear();
                celda.append_text(en);
                return en;
            };
            // Rows from 3 down to the first one without an index number, that one included. Its
            // end is found as the rows are read, so each row's control cells are reached once.
            bool ultima = false;
            const int32_t hasta = std::min<int32_t>(ultima_col, xl::calc::kMaxCols);
            for (int32_t fila = 3; !ultima; ++fila) {
                agrega(".");
                hoja.range(hoja.cells(fila, kColIndice), hoja.cells(fila, kColMarca)).row_view(control);
                const xl::CellView& numero = control[0];
                ultima = texto_de(numero, indice).empty();
                texto_de(control[static_cast<size_t>(kColClase - kColIndice)], clase);
                const bool marcada = texto_de(control[static_cast<size_t>(kColMarca - kColIndice)], marca) == "M";
                const bool titulo = clase == "T" && marcada;
                const bool indizada = clase == "N" || clase == "A" || (clase == "I" && marcada);
                const bool con_datos = clase == "A" || clase == "I";
                if (!titulo && !indizada && !con_datos) continue;
                const Variant numero_leido = con_datos ? numero.value() : Variant();

                // The row's cells read in one pass from column A: its key and concept, then, on
                // a data row, its values; a last column off the sheet fails where the reading
                // reaches it.
                hoja.range(hoja.cells(fila, 1), hoja.cells(fila, con_datos ? std::max<int32_t>(2, hasta) : 2))
                    .row_view(leidas);
                const auto campo = [&](int32_t col) {
                    leidas[static_cast<size_t>(col - 1)].append_text(registro.linea());
                    registro.cierra_campo();
                };
                if (titulo) {
                    registro.limpia();
                    registro.campo(indice);
                    campo(2);
                    titulos.EscribeRegistro(registro);
                }
                if (indizada) {
                    registro.limpia();
                    registro.campo(indice);
                    campo(1);
                    campo(2);
                    indices.EscribeRegistro(registro);
                }
                if (!con_datos) continue;

                const std::string entero = std::to_string(text::clng(numero_leido));
                registro.limpia();
                registro.campo(entero);
                bool con_valor = false;
                for (int32_t col = 3; col <= ultima_col; ++col) {
                    if (col > hasta) hoja.cells(fila, col);  // throws: beyond the last column
                    const xl::CellView& c = leidas[static_cast<size_t>(col - 1)];
                    if (c.has_formula())
                        formulas.EscribeRegistro(
                            {anexo, entero, std::to_string(col - 2), hoja.cells(fila, col).formula()});
                    std::string& linea = registro.linea();
                    const std::size_t inicio = linea.size();
                    c.append_text(linea);
                    // A value that is not all blanks (a line end counts, before it becomes one).
                    if (!con_valor && linea.find_first_not_of(' ', inicio) != std::string::npos) con_valor = true;
                    registro.cierra_campo();
                }
                if (con_valor) datos.EscribeRegistro(registro);
            }
            titulos.CierraConSuma();
            indices.CierraConSuma();
            datos.CierraConSuma();
        }
        // The annex's tables are finished: compressed for the package while the next annexes
        // are read (a table without records has no file).
        if (adelantados_) {
            std::vector<std::filesystem::path> hechas;
            for (const std::string& r : rutas) {
                std::error_code ec;
                if (std::filesystem::path real = binary_files::ruta_real(r); std::filesystem::is_regular_file(real, ec))
                    hechas.push_back(std::move(real));
            }
            adelantados_->add(std::move(hechas));
        }
        agrega("..... Ok");
        return true;
    } catch (const std::exception& e) {
        const auto err = common::caught_error(e);
        linea("Ocurrio un error. " + std::to_string(err.number) + " - " + err.description);
        agrega("..... No Exitoso");
        // A disk that cannot take the table is told once, with its cause, by the generation.
        if (!common::falla_de_disco(e).empty()) throw;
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
        // A disk that cannot take the table is told once, with its cause, by the generation.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:SalvaGranTotal", e);
        return false;
    }
}

}  // namespace korvel::package
