// The bare conversion package and the readiness check of the submission databases.
#include <gtest/gtest.h>

#include <filesystem>

#include "package/tests/test_report.h"
#include "package/window/submission_databases.h"
#include "platform/zip/zip_archive.h"
#include "platform/text/vb.h"
#include "workbook/annex_keys.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::ReportePrueba;

void copia(const ReportePrueba& r, const std::string& archivo) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / archivo, r.entorno.path() / archivo,
                  fs::copy_options::overwrite_existing);
}

// The conversion carries what its mapping names and lists the rest, so the bare package holds
// every annex and questionnaire sheet, whether the mapping names it or not.
TEST(Conversion, the_bare_package_carries_general_data_every_annex_and_questionnaire_and_master_data) {
    ReportePrueba r(2008);
    copia(r, "Trans08.mdb");
    r.abre();
    r.hoja("Contador").range("C10").set_value(Variant(std::string("BBB020202BB2")));
    r.hoja("Contribuyente").range("C10").set_value(Variant(std::string("AAA010101AAA")));
    r.hoja("Representante").range("C10").set_value(Variant(std::string("CCC030303CC3")));
    r.hoja("Contribuyente").range("H9").set_value(Variant(int32_t{3}));
    // An answer typed on each questionnaire sheet, in its first answer row (kind "A" or "I" in
    // column CW).
    for (int i = 1; i <= r.wb().sheet_count(); ++i) {
        xl::Worksheet& h = r.wb().sheet(i);
        if (!workbook::annex_keys::es_cuestionario(h.name())) continue;
        for (int fila = 3; fila < 200; ++fila) {
            const std::string clase = h.cells(fila, 101).value().text_or_empty();
            if (clase != "A" && clase != "I") continue;
            h.cells(fila, 3).set_value(Variant(std::string("SI")));
            break;
        }
    }
    common::giContribEspecial = 0;
    ASSERT_TRUE(r.dic.GuardaDicConver(r.libro, 1, "2008")) << r.entorno.log();
    EXPECT_EQ(common::giContribEspecial, 3);
    const std::string paquete = common::gsRutaPlano + "DCMORVZI.DIC";
    EXPECT_FALSE(package::ValidaEncabezado(paquete)) << "no header, no trailer";
    const auto miembros = zip::list_members(paquete);
    auto tiene = [&](const std::string& m) {
        return std::find(miembros.begin(), miembros.end(), "PLANO/" + m) != miembros.end();
    };
    EXPECT_TRUE(tiene("Cuantitativos.txt"));
    EXPECT_TRUE(tiene("Empresa.txt"));
    EXPECT_FALSE(tiene("Carta.txt"));
    int anexos = 0, cuestionarios = 0;
    for (int i = 1; i <= r.wb().sheet_count(); ++i) {
        const std::string hoja = r.wb().sheet(i).name();
        if (text::is_numeric(Variant(hoja))) {
            ++anexos;
            EXPECT_TRUE(tiene(text::format(Variant(text::replace_all(hoja, ".", "")), "000") + ".txt"))
                << "annex " << hoja;
        } else if (workbook::annex_keys::es_cuestionario(hoja)) {
            ++cuestionarios;
            EXPECT_TRUE(tiene("X_" + hoja + ".txt")) << "questionnaire " << hoja;
        }
    }
    EXPECT_GT(anexos, 0);
    EXPECT_GT(cuestionarios, 0);
}

TEST(SubmissionDatabases, each_missing_or_read_only_database_stops_the_check_with_its_message) {
    ReportePrueba r(2008);
    copia(r, "Trans08.mdb");
    copia(r, "Fuente.mdb");
    const std::string p = r.entorno.programa();
    EXPECT_TRUE(package::fnValidaBasesEnvio());

    fs::permissions(p + "Fuente.mdb", fs::perms::owner_write, fs::perm_options::remove);
    r.entorno.usuario.answer_message(vbOK, "No se puede abrir la base de datos Fuente.mdb, verifique");
    EXPECT_FALSE(package::fnValidaBasesEnvio()) << "the read-only file is named alone";
    fs::permissions(p + "Fuente.mdb", fs::perms::owner_write, fs::perm_options::add);

    fs::remove(p + "Trans08.mdb");
    r.entorno.usuario.answer_message(vbOK, "No se encontro el archivo " + p + "Trans08.mdb");
    EXPECT_FALSE(package::fnValidaBasesEnvio());
    copia(r, "Trans08.mdb");

    {
        common::BaseAbierta c(p + "Catalo08.mdb");
        c->execute("DELETE FROM c_dictamen");
    }
    fs::remove(p + "Master08.mdb");
    r.entorno.usuario.answer_message(vbOK, "No existe información de dictamenes");
    EXPECT_FALSE(package::fnValidaBasesEnvio()) << "the master database is not looked at";
}

}  // namespace
}  // namespace korvel
