// The flat-file loader's table layouts and its guards on what a package may name.
#include "package/loader/flat_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/base_lock.h"
#include "common/globals.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/tests/package_fixture.h"
#include "platform/db/database.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/cp1252.h"
#include "platform/zip/zip_archive.h"
#include "testing/repeating_zip.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

class Cargador : public ::testing::Test {
protected:
    Cargador() : ejercicio_(common::gsEjercicio) {
        common::gsEjercicio = "2008";
        base = entorno.ruta("t.mdb");
        db::Database::create(base).close();
    }
    ~Cargador() override { common::gsEjercicio = ejercicio_; }
    std::vector<std::string> columnas(const std::string& tabla) {
        db::Database b = db::Database::open(base);
        std::vector<std::string> out;
        if (!b.has_table(tabla)) return out;
        for (const auto& f : b.table_fields(tabla)) out.push_back(f.name);
        return out;
    }
    // A table file in PLANO with the given records and its check line.
    std::string tabla(const std::string& nombre, const std::vector<std::vector<std::string>>& registros) {
        std::string ruta = common::gsRutaPlano + nombre;
        {
            package::ArchivoPlano f(ruta, package::ArchivoPlano::Modo::Nuevo);
            for (const auto& r : registros) f.EscribeRegistro(r);
        }
        EXPECT_TRUE(package::pfAgregaSuma(ruta));
        return ruta;
    }

    testing::EntornoPaquete entorno;
    std::string base;
    std::string ejercicio_;
};

TEST_F(Cargador, the_layout_follows_the_table_name) {
    struct Caso {
        const char* tabla;
        int16_t campos;
        std::vector<std::string> columnas;
    };
    const Caso casos[] = {
        {"CARTA", 2, {"ATRIBUTO", "CUA_DES"}},
        {"ACUERDO", 2, {"ATRIBUTO", "CUA_DES"}},
        {"X_CDF", 3, {"IND_NUM", "C01", "C02"}},
        {"TX_CDF", 2, {"IND_NUM", "TIT_DES"}},
        {"IX_CDF", 3, {"IND_NUM", "AGR_IND", "AGR_DES"}},
        {"FORMULASEXC", 4, {"ANEXO", "INDICE", "COLUMNA", "FORMULA", "NOMBRE"}},
        {"DESPACHO", 5, {"DES_NUM", "DES_RFC", "DES_NOM", "DES_COL", "DES_TEL"}},
        {"ZETA", 2, {}},
        {"BETA", 2, {}},
    };
    for (const auto& c : casos) {
        package::pfCreaTablaPlano(base, c.tabla, c.campos);
        EXPECT_EQ(columnas(c.tabla), c.columnas) << c.tabla;
    }
    common::gsEjercicio = "2007";
    package::pfCreaTablaPlano(base, "PERSONA", 15);
    EXPECT_EQ(columnas("PERSONA").size(), 15u);
    EXPECT_THROW(package::pfCreaTablaPlano(base, "001", 52), VbError) << "at most 51 columns";
    EXPECT_THROW(package::pfCreaTablaPlano(base, "CARTA", 2), VbError) << "the table exists";
}

TEST_F(Cargador, a_formula_of_a_questionnaire_loads_although_its_annex_is_wider_than_declared) {
    const std::string ruta = tabla("FORMULASEXC.txt", {{"X_CDF", "12", "3", "=SUM(C1:C2)"}});
    fs::path dir = fs::path(ruta).parent_path();
    std::string base_ok = base;
    std::string verificada = ruta;
    ASSERT_TRUE(package::fnValidaSuma(verificada));
    // The loader decodes before it loads: build the decoded file as it would.
    auto lineas = package::fnLineasPlano(package::binary_files::lee_archivo(ruta));
    package::binary_files::escribe_archivo(ruta, text::utf8_to_cp1252(common::fnCodifica(lineas[0], 2)) + "\r\n");
    package::pfCargaTabla(base_ok, "FORMULASEXC.txt", dir.string() + "/");
    db::Database b = db::Database::open(base);
    auto rs = b.open_recordset("SELECT ANEXO, INDICE, COLUMNA FROM FORMULASEXC", db::RecordsetType::Snapshot);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(0).text_or_empty(), "X_CDF");
}

TEST_F(Cargador, names_outside_the_table_alphabet_are_never_loaded) {
    const char* nombres[] = {"A;DROP.txt", "T001 x.txt", "Ü1.txt"};
    for (const char* n : nombres) {
        const std::string ruta = common::gsRutaPlano + n;
        package::binary_files::escribe_archivo(ruta,
                                               "1\x01"
                                               "2\x01\r\n");
        package::pfCargaTabla(base, n, common::gsRutaPlano);
        EXPECT_TRUE(fs::exists(ruta)) << n << " stays unloaded";
    }
    db::Database b = db::Database::open(base);
    EXPECT_TRUE(b.table_names().empty());
}

TEST_F(Cargador, a_refused_check_line_stops_the_load_with_its_message) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    std::string ruta = tabla("Carta.txt", {{"CAR_X", "SI"}});
    package::binary_files::escribe_archivo(ruta, package::binary_files::lee_archivo(ruta) + "\r\nMAL");
    zip::write_archive(common::gsRutaPlano + "p.zip", {fs::path(ruta)}, fs::path(common::gsRutaInstalacion));
    package::binary_files::escribe_archivo(common::gsRutaPlano + "p.dic",
                                           std::string(package::kLargoEncabezadoDic, 'H') +
                                               package::binary_files::lee_archivo(common::gsRutaPlano + "p.zip") +
                                               std::string(package::kLargoEncabezadoF, 'F'));
    test_support::ScriptedInteraction usuario;
    usuario.answer_message(
        vbOK, "El archivo " + common::gsRutaInstalacion + "DePlano/Carta.txt no es válido, favor de verificar");
    std::string destino;
    EXPECT_EQ(package::pfCargaDePlano("p.dic", destino, 1), "");
}

// A package of a few hundred kilobytes whose flat table unpacks to 256 MiB of valid rows and a
// check line: refused when the table passes the limit of its kind, within seconds, and
// nothing reaches DePlano/.
TEST_F(Cargador, a_flat_table_larger_than_any_report_needs_is_refused_within_seconds) {
    const std::string ruta = tabla("Carta.txt", {{"CAR_X", "SI"}});
    const std::string carta = package::binary_files::lee_archivo(ruta);
    const std::string renglon = carta.substr(0, carta.find('\n') + 1);
    const std::string zip = common::gsRutaPlano + "p.zip";
    korvel::testing::write_repeating_zip(
        zip, {{"PLANO/Carta.txt",
               {korvel::testing::Piece{renglon, (256u << 20) / renglon.size()}, korvel::testing::Piece{carta, 1}},
               std::nullopt}});
    EXPECT_LT(fs::file_size(zip), 1u << 20);
    package::binary_files::escribe_archivo(common::gsRutaPlano + "p.dic",
                                           std::string(package::kLargoEncabezadoDic, 'H') +
                                               package::binary_files::lee_archivo(zip) +
                                               std::string(package::kLargoEncabezadoF, 'F'));
    fs::create_directories(common::gsRutaInstalacion + "Deplano");
    const auto t0 = std::chrono::steady_clock::now();
    package::pfDescomprimeDic("p.dic");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10);
    EXPECT_FALSE(fs::exists(common::gsRutaInstalacion + "Deplano/Carta.txt"));
}

TEST(SoloArchivo, the_trailer_after_the_archive_is_cut_off) {
    const std::string zip = std::string("PK\x03\x04", 4) + "datos" + std::string("PK\x05\x06", 4) +
                            std::string(16, '\0') + std::string("\x02\x00", 2) + "ok";
    EXPECT_EQ(package::SoloArchivo(zip + std::string(247, 'T')), zip);
    EXPECT_EQ(package::SoloArchivo("sin archivo"), "sin archivo");
}

}  // namespace
}  // namespace korvel
