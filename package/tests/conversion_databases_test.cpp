// The bare conversion package and the readiness check of the submission databases.
#include <gtest/gtest.h>

#include <filesystem>

#include "package/tests/test_report.h"
#include "package/window/submission_databases.h"
#include "platform/zip/zip_archive.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using testing::ReportePrueba;

void copia(const ReportePrueba& r, const std::string& archivo) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / archivo, r.entorno.path() / archivo,
                  fs::copy_options::overwrite_existing);
}

TEST(Conversion, the_bare_package_carries_general_data_listed_annexes_and_master_data_only) {
    ReportePrueba r(2008);
    copia(r, "Trans08.mdb");
    r.abre();
    r.hoja("Contador").range("C10").set_value(Variant(std::string("BBB020202BB2")));
    r.hoja("Contribuyente").range("C10").set_value(Variant(std::string("AAA010101AAA")));
    r.hoja("Representante").range("C10").set_value(Variant(std::string("CCC030303CC3")));
    r.hoja("Contribuyente").range("H9").set_value(Variant(int32_t{3}));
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
    std::set<std::string> listados;
    {
        common::BaseAbierta t(r.entorno.programa() + "Trans08.mdb");
        for (auto rs = t->open_recordset("SELECT DISTINCT anexo FROM transforma WHERE [Tipo Dictamen] = 1",
                                         db::RecordsetType::Snapshot);
             !rs.eof(); rs.move_next())
            listados.insert(text::format(rs.field(0), "000") + ".txt");
    }
    for (const auto& m : miembros) {
        const std::string n = m.substr(6);
        if (n.size() == 7 && std::isdigit(static_cast<unsigned char>(n[0])))
            EXPECT_TRUE(listados.count(n)) << n << " is not listed for the conversion";
    }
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
