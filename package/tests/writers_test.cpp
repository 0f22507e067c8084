// The flat-file writers of the report object, on real report workbooks filled through the
// spreadsheet layer, their records decoded back to fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/program_names.h"
#include "package/tests/test_report.h"
#include "platform/xl/calc/calc.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::ReportePrueba;
using Registros = std::vector<std::vector<std::string>>;

class Writers : public ::testing::TestWithParam<int> {};

// The first row of a data sheet's layout with the given key.
const data::DataRow& fila_de(const std::vector<data::DataRow>& filas, const std::string& clave) {
    for (const auto& f : filas)
        if (f.key == clave) return f;
    throw std::runtime_error("no row " + clave);
}

TEST_P(Writers, letter_and_general_data_records_carry_every_answer_as_typed) {
    const int anio = GetParam();
    ReportePrueba r(anio);
    r.abre();
    const auto& L = r.plantilla();
    ASSERT_FALSE(L.carta.empty());
    // Letter: an answer with accents, an answer with a line break, an attribute left empty.
    const auto& c1 = L.carta.at(0);
    const auto& c2 = L.carta.at(1);
    const auto& c3 = L.carta.at(2);
    xl::Worksheet& carta = r.hoja("Carta");
    carta.cells(c1.row, 2).set_value(Variant(std::string("señor é")));
    carta.cells(c2.row, 2).set_value(Variant(std::string("uno\rdos\nTres")));
    carta.cells(c3.row, 2).set_value(Variant());
    ASSERT_TRUE(r.dic.SalvaCarta(carta));
    const Registros rc = ReportePrueba::registros("Carta.txt");
    EXPECT_EQ(rc.at(0), (std::vector<std::string>{c1.key, "SEÑOR É"}));
    EXPECT_EQ(rc.at(1), (std::vector<std::string>{c2.key, "UNO DOS TRES"})) << "a line break never splits a record";
    for (const auto& reg : rc) EXPECT_NE(reg.at(0), c3.key) << "an empty answer writes no record";

    // General data: the answer column of the year, the fiscal year in the first record, the
    // period dates without their slashes.
    xl::Worksheet& gen = r.hoja("Generales");
    const int col = L.value_column();
    const auto& ini = fila_de(L.generales, "CUA_FECINI");
    const auto& otra = L.generales.back();
    gen.cells(ini.row, col).set_value(Variant(std::string("01/01/") + std::to_string(anio)));
    gen.cells(otra.row, col).set_value(Variant(123456789012.345));
    gen.cells(otra.row, col == 3 ? 2 : 3).set_value(Variant(std::string("columna equivocada")));
    r.dic.sEjercicio = std::to_string(anio);
    ASSERT_TRUE(r.dic.SalvaDatGen(gen));
    const Registros rg = ReportePrueba::registros("Cuantitativos.txt");
    EXPECT_EQ(rg.at(0), (std::vector<std::string>{"CUA_DICT", std::to_string(anio)}));
    bool vio_fecha = false, vio_numero = false;
    for (const auto& reg : rg) {
        if (reg.at(0) == "CUA_FECINI") vio_fecha = reg.at(1) == "01/01/" + std::to_string(anio);
        if (reg.at(0) == otra.key) vio_numero = reg.at(1) == "123456789012.345";
        EXPECT_NE(reg.at(1), "COLUMNA EQUIVOCADA");
    }
    EXPECT_TRUE(vio_fecha);
    EXPECT_TRUE(vio_numero) << "fifteen significant digits, no grouping";
    EXPECT_EQ(r.dic.sFecIni, "0101" + std::to_string(anio));
}

TEST_P(Writers, annex_records_hold_titles_indices_values_and_formulas) {
    const int anio = GetParam();
    ReportePrueba r(anio);
    r.abre();
    const auto& L = r.plantilla();
    const data::AnnexLayout* anexo = nullptr;
    const data::AnnexRow* fila = nullptr;
    for (const auto& a : L.annexes) {
        if (a.questionnaire || a.last_col < 4) continue;
        for (const auto& row : a.rows)
            if (row.kind == 'I' && row.formulas.empty() && a.columns.at(0).numeric() && a.columns.at(1).numeric()) {
                anexo = &a;
                fila = &row;
                break;
            }
        if (anexo) break;
    }
    ASSERT_NE(anexo, nullptr);
    xl::Worksheet& h = r.hoja(anexo->sheet);
    h.cells(fila->sheet_row, 3).set_value(Variant(-98765432109.8765));
    h.cells(fila->sheet_row, 4).set_value(Variant());
    h.cells(fila->sheet_row, anexo->last_col).set_value(Variant(std::string("ñ\r\né")));
    ASSERT_TRUE(r.dic.SalvaAnexo(h));

    const std::string id = text::format(Variant(text::replace_all(anexo->sheet, ".", "")), "000");
    const Registros datos = ReportePrueba::registros(id + ".txt");
    std::vector<std::string> esperado{std::to_string(fila->ind_num), "-98765432109.8765", ""};
    bool visto = false;
    for (const auto& reg : datos)
        if (reg.at(0) == esperado[0]) {
            visto = true;
            ASSERT_EQ(reg.size(), static_cast<size_t>(anexo->last_col - 1));
            EXPECT_EQ(reg.at(1), esperado[1]);
            EXPECT_EQ(reg.at(2), "") << "an empty cell is an empty field";
            EXPECT_EQ(reg.back(), "Ñ  É");
        }
    EXPECT_TRUE(visto);
    // Every formula of the sheet is listed with its annex, index and column position.
    size_t formulas = 0;
    for (const auto& row : anexo->rows) formulas += row.formulas.size();
    const auto lineas =
        package::fnLineasPlano(package::binary_files::lee_archivo(common::gsRutaPlano + "FORMULASEXC.txt"));
    EXPECT_EQ(lineas.size(), formulas) << "no check line until the package is assembled";
    for (const auto& row : anexo->rows)
        for (const auto& [columna, formula] : row.formulas) {
            const std::vector<std::string> esperada{text::replace_all(anexo->sheet, ".", ""),
                                                    std::to_string(row.ind_num), std::to_string(columna - 2),
                                                    text::ucase(formula)};
            bool hallada = false;
            for (const auto& l : lineas) hallada = hallada || package::fnCamposPlano(l) == esperada;
            EXPECT_TRUE(hallada) << formula;
        }
    EXPECT_FALSE(fs::exists(common::gsRutaPlano + "T" + id + ".txt") &&
                 ReportePrueba::registros("T" + id + ".txt").empty());
}

TEST_P(Writers, an_annex_is_read_down_to_its_first_row_without_an_index_number_and_no_further) {
    ReportePrueba r(GetParam());
    r.abre();
    const data::AnnexLayout* anexo = nullptr;
    for (const auto& a : r.plantilla().annexes)
        if (!a.questionnaire && !anexo) anexo = &a;
    ASSERT_NE(anexo, nullptr);
    xl::Worksheet& h = r.hoja(anexo->sheet);
    int32_t fin = 3;
    while (!h.cells(fin, 100).value().text_or_empty().empty()) ++fin;
    // A title marked on that row is read (with no index), one on the row below it is not.
    for (const int32_t fila : {fin, fin + 1}) {
        h.cells(fila, 2).set_value(Variant("TITULO " + std::to_string(fila)));
        h.cells(fila, 101).set_value(Variant("T"));
        h.cells(fila, 104).set_value(Variant("M"));
    }
    ASSERT_TRUE(r.dic.SalvaAnexo(h));
    const std::string id = text::format(Variant(text::replace_all(anexo->sheet, ".", "")), "000");
    const Registros titulos = ReportePrueba::registros("T" + id + ".txt");
    const auto tiene = [&](const std::vector<std::string>& buscado) {
        return std::find(titulos.begin(), titulos.end(), buscado) != titulos.end();
    };
    EXPECT_TRUE(tiene({"", "TITULO " + std::to_string(fin)}));
    EXPECT_FALSE(tiene({"", "TITULO " + std::to_string(fin + 1)}));
}

// Every kind of value a user leaves in an annex, written through the file the workbook is
// saved as (texts then come from its shared table), reaches its data record as these texts:
// VB's text of each number, dates as dd/mm/yyyy, upper case, Windows-1252, a line end as a
// blank. Then every annex of the report is written, and the bytes of all its tables must be
// the ones this program has always written: the digests pin them whole (template texts,
// indices, formulas, check lines), so that any change to a number's text, the coding or the
// order shows here.
TEST_P(Writers, annex_tables_keep_every_kind_of_value_to_the_byte) {
    const int anio = GetParam();
    ReportePrueba r(anio);
    r.abre();
    const auto& L = r.plantilla();
    // The data rows without formulas of the widest annex that has them, to hold the cases.
    const data::AnnexLayout* anexo = nullptr;
    std::vector<const data::AnnexRow*> filas;
    for (const auto& a : L.annexes) {
        if (a.questionnaire || (anexo && a.last_col <= anexo->last_col)) continue;
        std::vector<const data::AnnexRow*> libres;
        for (const auto& row : a.rows)
            if (row.kind == 'I' && row.formulas.empty() && row.ind_num > 0) libres.push_back(&row);
        if (libres.size() < 4) continue;
        anexo = &a;
        filas = libres;
    }
    ASSERT_NE(anexo, nullptr);
    struct Caso {
        Variant valor;
        const char* formato;  // nullptr: the cell's own
        std::string campo;    // the field as read back
    };
    const std::vector<Caso> casos = {
        {Variant(0.0), "General", "0"},
        {Variant(12.0), "General", "12"},
        {Variant(-7.0), "General", "-7"},
        {Variant(1234567.89), "General", "1234567.89"},
        {Variant(-0.05), "General", "-0.05"},
        {Variant(12.5), "General", "12.5"},
        {Variant(-0.1), "General", "-0.1"},
        {Variant(0.1 + 0.2), "General", "0.3"},
        {Variant(2.0 / 3), "General", "0.666666666666667"},
        {Variant(123456789012345.0), "General", "123456789012345"},
        {Variant(1e15), "General", "1E+15"},
        {Variant(-98765432109.8765), "General", "-98765432109.8765"},
        {Variant(1.5e-10), "General", "1.5E-10"},
        {Variant(1.2345678901234567e20), "General", "1.23456789012346E+20"},
        {Variant(39813.0), "dd/mm/yyyy", "31/12/2008"},
        {Variant(OleDate{39813.75}), "dd/mm/yyyy hh:mm:ss", "31/12/2008 18:00:00"},
        {Variant(true), nullptr, "TRUE"},
        {Variant(std::string("=1/0")), nullptr, "#DIV/0!"},
        {Variant(std::string("Señor | Ñandú & cía.")), "@", "SEÑOR | ÑANDÚ & CÍA."},
        {Variant(std::string("  con blancos  ")), "@", "  CON BLANCOS  "},
        {Variant(std::string("€uro ½ ü")), "@", "€URO ½ Ü"},
        {Variant(std::string("00123")), "@", "00123"},
        {Variant(std::string("línea\r\nnueva")), "@", "LÍNEA  NUEVA"},
        {Variant(std::string(300, 'z')), "@", std::string(300, 'Z')},
        {Variant(), nullptr, ""},
    };
    // The cases fill columns C onwards, row after row; a row's other cells stay empty.
    xl::Worksheet& h = r.hoja(anexo->sheet);
    const int por_fila = anexo->last_col - 2;
    const size_t usadas = (casos.size() + static_cast<size_t>(por_fila) - 1) / static_cast<size_t>(por_fila);
    ASSERT_LE(usadas, filas.size());
    std::vector<std::vector<std::string>> esperados(usadas);
    for (size_t i = 0; i < usadas; ++i) {
        esperados[i].assign(static_cast<size_t>(por_fila) + 1, "");
        esperados[i][0] = std::to_string(filas[i]->ind_num);
        for (int col = 3; col <= anexo->last_col; ++col) h.cells(filas[i]->sheet_row, col).clear_contents();
    }
    for (size_t k = 0; k < casos.size(); ++k) {
        const auto& fila = *filas[k / static_cast<size_t>(por_fila)];
        const int col = 3 + static_cast<int>(k % static_cast<size_t>(por_fila));
        xl::Range celda = h.cells(fila.sheet_row, col);
        if (casos[k].formato) celda.set_number_format(casos[k].formato);
        celda.set_value(casos[k].valor);
        esperados[k / static_cast<size_t>(por_fila)][static_cast<size_t>(col - 2)] = casos[k].campo;
    }
    r.wb().save();
    ASSERT_TRUE(r.dic.objExcelN().CierraExcel());
    r.abre();

    for (const auto& a : L.annexes) ASSERT_TRUE(r.dic.SalvaAnexo(r.hoja(a.sheet))) << a.sheet;
    const std::string id = text::format(Variant(text::replace_all(anexo->sheet, ".", "")), "000");
    const Registros datos = ReportePrueba::registros(id + ".txt");
    for (const auto& esperado : esperados) {
        const auto reg = std::find_if(datos.begin(), datos.end(), [&](const auto& d) { return d.at(0) == esperado[0]; });
        ASSERT_NE(reg, datos.end()) << esperado[0];
        EXPECT_EQ(*reg, esperado);
    }

    // FNV-1a over each table's name and bytes, in name order.
    std::vector<fs::path> tablas;
    for (const auto& e : fs::directory_iterator(common::gsRutaPlano)) tablas.push_back(e.path());
    std::sort(tablas.begin(), tablas.end());
    uint64_t resumen = 14695981039346656037ull;
    auto mezcla = [&](std::string_view bytes) {
        for (const char c : bytes) resumen = (resumen ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    };
    size_t total = 0;
    for (const auto& t : tablas) {
        const std::string bytes = package::binary_files::lee_archivo(t.string());
        mezcla(t.filename().string());
        mezcla(bytes);
        total += bytes.size();
    }
    // Both years' test templates give the same tables.
    EXPECT_EQ(tablas.size(), 22u) << "tables written";
    EXPECT_EQ(total, 9225u) << "bytes written";
    EXPECT_EQ(resumen, 0xd28171800f3c0b0dull) << std::hex << resumen;
}

// An annex that cannot be written fails with its cause in the error log, and none of its tables
// is left looking whole: a value holding the field separator, a last column off the sheet.
TEST_P(Writers, an_annex_that_cannot_be_written_fails_naming_its_cause) {
    struct Caso {
        const char* nombre;
        bool separador;  // else: a last column past the sheet's last
        std::string causa;
    };
    for (const Caso& caso : {Caso{"separator", true, "SalvaAnexo\t5\tUn campo del archivo"},
                             Caso{"last column", false, "SalvaAnexo\t1004\tApplication-defined or object-defined error"}}) {
        SCOPED_TRACE(caso.nombre);
        ReportePrueba r(GetParam());
        r.abre();
        const data::AnnexLayout* anexo = nullptr;
        const data::AnnexRow* fila = nullptr;
        for (const auto& a : r.plantilla().annexes) {
            if (a.questionnaire || a.last_col < 3 || anexo) continue;
            for (const auto& row : a.rows)
                if (row.kind == 'I' && !fila) fila = &row;
            if (fila) anexo = &a;
        }
        ASSERT_NE(anexo, nullptr);
        xl::Worksheet& h = r.hoja(anexo->sheet);
        h.cells(fila->sheet_row, 3).set_value(Variant(std::string("uno\x01") + "dos"));
        if (!caso.separador) h.cells(3, 104).set_value(Variant(double(xl::calc::kMaxCols + 1)));
        EXPECT_FALSE(r.dic.SalvaAnexo(h));
        const std::string log = package::binary_files::lee_archivo(common::program_path(common::kArchivoLog));
        EXPECT_NE(log.find("clsGeneraDic:SalvaAnexo"), std::string::npos) << log;
        EXPECT_NE(log.find(caso.causa), std::string::npos) << log;
        const std::string id = text::format(Variant(text::replace_all(anexo->sheet, ".", "")), "000");
        for (const std::string& tabla : {"T" + id, "I" + id, id}) {
            const std::string ruta = common::gsRutaPlano + tabla + ".txt";
            if (fs::exists(ruta)) {
                EXPECT_FALSE(package::fnValidaSuma(ruta)) << tabla;
            }
        }
    }
}

TEST_P(Writers, every_free_text_typed_reaches_its_file) {
    const int anio = GetParam();
    ReportePrueba r(anio);
    r.abre();
    r.dic.sTipoDictamen = "1";
    struct Caso {
        const char* hoja;
        const char* tipo;
        const char* archivo;
    };
    const Caso casos[] = {{"Notas", "N", "DFEFN1.txt"},
                          {"Declaratoria", "L", "DFEFD1.txt"},
                          {"Opinion", "O", "DFEFOP.txt"},
                          {"Informe", "I", "DFEFIN.txt"},
                          {"Información Adicional", "A", "DFEFIA.txt"}};
    for (const auto& c : casos) {
        xl::Worksheet& h = r.hoja(c.hoja);
        xl::Control* caja = nullptr;
        for (auto* ctl : h.controls())
            if (ctl->kind() == xl::ControlKind::TextBox) caja = ctl;
        ASSERT_NE(caja, nullptr) << c.hoja;
        caja->set_text(std::string("Texto de ") + c.hoja + "\r\nsegunda línea ñ");
        ASSERT_TRUE(r.dic.SalvaInfAdi(h, c.tipo)) << c.hoja;
        EXPECT_EQ(package::binary_files::lee_archivo(common::gsRutaPlano + c.archivo),
                  text::utf8_to_cp1252(std::string("Texto de ") + c.hoja + "\r\nsegunda línea ñ\r\n"))
            << c.hoja;
    }
    // An emptied box removes the file of an earlier run.
    r.hoja("Opinion").control("txtOpinion")->set_text("");
    ASSERT_TRUE(r.dic.SalvaInfAdi(r.hoja("Opinion"), "O"));
    EXPECT_FALSE(fs::exists(common::gsRutaPlano + "DFEFOP.txt"));
}

TEST_P(Writers, master_data_files_hold_the_register_rows_and_fill_the_header_fields) {
    const int anio = GetParam();
    ReportePrueba r(anio);
    ASSERT_TRUE(r.dic.SalvaDeMaster(common::gsRutaPlano, true));
    const Registros empresa = ReportePrueba::registros("Empresa.txt");
    ASSERT_EQ(empresa.size(), 1u);
    EXPECT_EQ(empresa[0].at(0), "7");
    EXPECT_EQ(empresa[0].at(1), "AAA010101AAA");
    const Registros personas = ReportePrueba::registros("Persona.txt");
    ASSERT_EQ(personas.size(), 3u);
    EXPECT_EQ(personas[0].at(2), "PEÑA Y SEÑORES, S.A.");
    EXPECT_EQ(personas[0].at(7), "06500") << "postal code zero-filled in the file";
    EXPECT_EQ(personas[2].at(7), "") << "an empty postal code stays empty";
    EXPECT_EQ(r.dic.sCodContribuyente, "6500");
    EXPECT_EQ(r.dic.sNomContador, "José Pérez");
    EXPECT_EQ(r.dic.sRegContador, "12345");
    EXPECT_EQ(r.dic.sResRepresentante, "N");
    EXPECT_EQ(ReportePrueba::registros("Despacho.txt").size(), 1u);
    EXPECT_EQ(fs::exists(common::gsRutaPlano + "Adicontri.txt"), false) << "no row, no file";

    // Register-only mode: one file whose record starts with the fiscal year.
    fs::remove(common::gsRutaPlano + "Empresa.txt");
    fs::remove(common::gsRutaPlano + "Persona.txt");
    ASSERT_TRUE(r.dic.SalvaDeMaster(common::gsRutaPlano, false));
    EXPECT_EQ(ReportePrueba::registros("Empresa.txt").at(0).at(0), std::to_string(anio));
    EXPECT_FALSE(fs::exists(common::gsRutaPlano + "Persona.txt"));
}

TEST_P(Writers, an_rfc_with_a_quote_is_bound_not_spliced_into_sql) {
    ReportePrueba r(GetParam());
    {
        common::BaseAbierta base(r.master());
        base->execute("UPDATE EMPRESA SET PER_RFC = ? WHERE EMP_ID = 7",
                      std::vector<Variant>{Variant(std::string("X' OR '1'='1"))});
    }
    r.entorno.usuario.answer_message(
        vbOK, "Error al guardar la información de MASTER: No existe información del Contribuyente en la BD para el dictamén");
    EXPECT_FALSE(r.dic.SalvaDeMaster(common::gsRutaPlano, true)) << "no person has that RFC";
    EXPECT_EQ(r.dic.sRfcContribuyente, "X' OR '1'='1");
}

INSTANTIATE_TEST_SUITE_P(Years, Writers, ::testing::Values(2008, 2003));

}  // namespace
}  // namespace korvel
