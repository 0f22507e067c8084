// Master-data upkeep from the workbook: people and audit firms are updated in place, never
// duplicated, and values travel bound, apostrophes included.
#include <gtest/gtest.h>

#include "package/tests/test_report.h"

namespace korvel {
namespace {

using testing::ReportePrueba;

std::vector<std::string> filas(const std::string& base, const std::string& sql) {
    common::BaseAbierta b(base);
    std::vector<std::string> out;
    for (auto rs = b->open_recordset(sql, db::RecordsetType::Snapshot); !rs.eof(); rs.move_next()) {
        std::string f;
        for (int i = 0; i < rs.field_count(); ++i) f += (i ? "|" : "") + rs.field(i).text_or_empty();
        out.push_back(f);
    }
    return out;
}

TEST(MasterTables, rfcs_changed_in_the_workbook_update_the_one_register_row) {
    ReportePrueba r(2008);
    r.abre();
    r.hoja("Contribuyente").range("C10").set_value(Variant(std::string("NUE990101AB1")));
    r.hoja("Contador").range("C10").set_value(Variant(std::string(" O'NEIL ")));
    r.hoja("Representante").range("C10").set_value(Variant());
    ASSERT_TRUE(r.dic.SalvaEmpresa());
    EXPECT_EQ(filas(r.master(), "SELECT PER_RFC, PER_RFC2, PER_RFC3 FROM EMPRESA"),
              std::vector<std::string>{"NUE990101AB1| O'NEIL | "});
    ASSERT_TRUE(r.dic.SalvaEmpresa());
    EXPECT_EQ(filas(r.master(), "SELECT EMP_ID FROM EMPRESA").size(), 1u);
}

TEST(MasterTables, without_a_register_row_the_save_fails_with_its_message_and_the_base_locked) {
    ReportePrueba r(2008);
    r.abre();
    common::gsIdDictamen = "99";
    r.entorno.usuario.answer_message(vbOK,
                                     "No se pudo guardar los datos de empresa en la base de datos. Favor de verificar");
    EXPECT_FALSE(r.dic.SalvaEmpresa());
    EXPECT_TRUE(testing::Entorno::bloqueada(r.master()));
}

TEST(MasterTables, the_audit_firm_is_inserted_once_then_updated) {
    ReportePrueba r(2005);
    r.abre();
    xl::Worksheet& c = r.hoja("Contador");
    c.range("B25").set_value(Variant(std::string("FIR050505F55")));
    c.range("B22").set_value(Variant(std::string("Col. D'Arco")));
    c.range("B24").set_value(Variant(std::string("Firma Ñ")));
    c.range("B26").set_value(Variant(std::string("  ")));
    c.range("B27").set_value(Variant(std::string("5555")));
    r.hoja("Contribuyente").range("H2").set_value(Variant(int32_t{4}));
    r.dic.GuardaDespacho(r.master());
    EXPECT_EQ(
        filas(r.master(), "SELECT DES_NUM, DES_NOM, DES_COL, DES_TEL FROM DESPACHO WHERE DES_RFC = 'FIR050505F55'"),
        std::vector<std::string>{"0|Firma Ñ|Col. D'Arco|5555"});
    c.range("B24").set_value(Variant(std::string("Firma Nueva")));
    c.range("B26").set_value(Variant(std::string("12")));
    r.hoja("Contribuyente").range("H2").set_value(Variant(int32_t{3}));
    r.dic.GuardaDespacho(r.master());
    EXPECT_EQ(
        filas(r.master(), "SELECT DES_NUM, DES_NOM, DES_COL, DES_TEL FROM DESPACHO WHERE DES_RFC = 'FIR050505F55'"),
        std::vector<std::string>{"12|Firma Nueva|Col. D'Arco|"})
        << "type 3 writes no telephone";

    c.range("B12").set_value(Variant(std::string("BBB020202BB2")));
    r.dic.ActualizaRFCContador(r.master(), 7);
    EXPECT_EQ(filas(r.master(), "SELECT PER_RFC2 FROM EMPRESA"), std::vector<std::string>{"BBB020202BB2"});
    EXPECT_EQ(filas(r.master(), "SELECT DES_DES FROM PERSONA WHERE PER_RFC = 'BBB020202BB2'"),
              std::vector<std::string>{"FIR050505F55"});
    EXPECT_TRUE(testing::Entorno::bloqueada(r.master()));
}

TEST(MasterTables, a_failed_query_of_the_additional_data_says_so_in_the_progress_window) {
    ReportePrueba r(2008);
    {
        common::BaseAbierta b(r.master());
        b->execute("DROP TABLE Adicontri");
    }
    r.entorno.usuario.progress_visible = true;
    r.entorno.usuario.answer_message(vbOK, "Error al guardar la información de MASTER, favor de volver a intentar");
    EXPECT_FALSE(r.dic.SalvaDeMaster(common::gsRutaPlano, true));
    std::vector<std::string> lineas;
    for (const auto& c : r.entorno.usuario.progress_calls) lineas.push_back(c.texto);
    const auto paso =
        std::find(lineas.begin(), lineas.end(), "Procesando la información adicional del Contribuyente ...");
    ASSERT_NE(paso, lineas.end());
    EXPECT_EQ(std::vector<std::string>(paso + 1, lineas.end()),
              (std::vector<std::string>{"..... No Exitoso", "Ocurrio un error al guardar los datos en la BD"}));
    EXPECT_TRUE(testing::Entorno::bloqueada(r.master()));
}

}  // namespace
}  // namespace korvel
