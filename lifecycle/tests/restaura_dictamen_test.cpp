#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/schema.h"
#include "lifecycle/maestros.h"
#include "lifecycle/restaura_dictamen.h"
#include "lifecycle/tests/entorno.h"
#include "platform/text/cp1252.h"
#include "platform/zip/zip_archive.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::ejecuta;
using testing::Entorno;
using testing::filas;
using testing::registra;
using Filas = std::vector<std::vector<std::string>>;

// A report database of `anio` with its register row (short name `nombre`, number `id`), a
// taxpayer, an accountant with an audit firm, a representative and their extra data.
void base_reporte(const std::string& ruta, int anio, const std::string& nombre, int id,
                  const std::string& rfc = "ABC010101AB1") {
    schema::crea_base_dictamen(ruta, anio);
    {
        BaseAbierta b(ruta);
        b->create_table(schema::tabla_adirepr());
        b->create_table(schema::tabla_adicontri());
        b.close();
    }
    ejecuta(ruta, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_DICT', ?)",
            {Variant(std::to_string(anio).substr(2))});
    ejecuta(ruta, "INSERT INTO EMPRESA VALUES (?, ?, 'CON010101CC1', 'REP010101RR1', 1, '/lejos/', Null, Null, Null, "
                  "Null, ?, Null, Null)",
            {Variant(static_cast<int16_t>(id)), Variant(rfc), Variant(nombre)});
    ejecuta(ruta, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO, PER_EXT) VALUES (?, '', 'Taxpayer', 'T', '4')",
            {Variant(rfc)});
    ejecuta(ruta, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('CON010101CC1', 'DES010101DD1', "
                  "'Accountant', 'C')");
    ejecuta(ruta, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('REP010101RR1', '', 'Rep', 'R')");
    ejecuta(ruta, "INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', 'Firm', 'Col', '555')");
    ejecuta(ruta, "INSERT INTO ADIREPR (PER_RFC, REPR_NONOTARIA) VALUES ('REP010101RR1', '12')");
    ejecuta(ruta, "INSERT INTO ADICONTRI (PER_RFC, CONTRI_RAZON) VALUES (?, 'Razon')", {Variant(rfc)});
}

std::vector<std::string> tablas(const std::string& ruta) {
    BaseAbierta b(ruta);
    auto t = b->table_names();
    for (auto& n : t) n = text::ucase(n);
    std::sort(t.begin(), t.end());
    return t;
}

TEST(RestauraDictamen, a_database_the_user_picks_is_installed_registered_and_its_workbook_rebuilt) {
    Entorno e({2008}, "2008");
    const std::string master = e.programa() + "Master08.mdb";
    registra(master, {"4", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "OTRA", "~", "~"});
    registra(master, {"32767", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "VISUALIZADO", "~", "~"});
    const std::string fuente = e.carpeta("fuente");
    base_reporte(fuente + "0002.mdb", 2008, "ACME", 2);
    std::ofstream(fuente + "0002zOP.txt") << "opinion beside the source";
    std::ofstream(e.carpeta("dePlano") + "DFEFn1.txt") << "notes of the package folder";
    e.usuario.answer_open_file(fuente + "0002.mdb").answer_message(vbOK, "restauró correctamente");
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);

    const std::string destino = e.programa() + "BASES08/";
    EXPECT_EQ(filas(master, "SELECT EMP_ID, PER_RFC, EMP_RUTA, EMP_NCORTO FROM EMPRESA WHERE EMP_NCORTO='ACME'"),
              (Filas{{"5", "ABC010101AB1", destino, "ACME"}}));
    EXPECT_EQ(filas(master, "SELECT PER_RFC, DES_DES FROM PERSONA ORDER BY PER_RFC"),
              (Filas{{"ABC010101AB1", ""}, {"CON010101CC1", "DES010101DD1"}, {"REP010101RR1", ""}}));
    EXPECT_EQ(filas(master, "SELECT PER_RFC FROM ADIREPR"), (Filas{{"REP010101RR1"}}));
    EXPECT_EQ(filas(master, "SELECT PER_RFC FROM ADICONTRI"), (Filas{{"ABC010101AB1"}}));
    EXPECT_EQ(filas(master, "SELECT DES_RFC FROM DESPACHO"), (Filas{{"DES010101DD1"}}));
    // The moved tables leave the installed copy; the extra data stays in it.
    EXPECT_EQ(tablas(destino + "0005.mdb"), (std::vector<std::string>{"ADICONTRI", "ADIREPR", "CARTA", "CUANTITATIVOS"}));
    // The source stays whole.
    EXPECT_EQ(tablas(fuente + "0002.mdb").size(), 7u);
    EXPECT_EQ(Entorno::lee(destino + "0005N1.txt"), "notes of the package folder");
    EXPECT_EQ(Entorno::lee(destino + "0005OP.TXT"), "opinion beside the source");
    EXPECT_EQ(Entorno::lee(e.programa() + "RESPUEST.TXT"), "1\r\n");
    EXPECT_TRUE(e.servicios.llamo("pfLlenaAnexoA Master08.Mdb|0005|ACME.xls|1|0"));
    EXPECT_EQ(gsEjercicio, "2008");
    EXPECT_GE(e.usuario.habilita_click_calls, 1);
}

TEST(RestauraDictamen, the_preview_is_installed_under_preview_keys_and_replaces_the_previous_one) {
    Entorno e({2008}, "2008");
    const std::string master = e.programa() + "Master08.mdb";
    // The real taxpayer is registered; the preview must not touch it.
    ejecuta(master, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('ABC010101AB1', 'Real', 'T')");
    base_reporte(e.carpeta("DePlano") + "DCMORV08.Dic", 2008, "PAQ", 9, "ABCD010101AB12");
    const std::string bases = e.carpeta("BASES");
    std::ofstream(bases + "32767.mdb") << "previous preview";
    std::ofstream(bases + "32767n1.txt") << "previous notes";
    // A legacy set lying in the home folder is never used for a preview.
    std::ofstream(e.programa() + "respaldo.cid") << "x";
    int16_t modo = 1;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);

    EXPECT_EQ(filas(master, "SELECT EMP_ID, PER_RFC, PER_RFC2, PER_RFC4, EMP_RUTA, EMP_NCORTO FROM EMPRESA"),
              (Filas{{"32767", "ABCD010101AB12V", "CON010101CC1V", " ", bases, "VISUALIZADO"}}));
    EXPECT_EQ(filas(master, "SELECT PER_RFC, DES_DES, PER_NOM FROM PERSONA ORDER BY PER_RFC"),
              (Filas{{"ABC010101AB1", "~", "Real"},
                     {"ABCD010101AB1V", "", "Taxpayer"},  // the first 13 characters and "V"
                     {"CON010101CC1V", "DES010101DD1V", "Accountant"},
                     {"REP010101RR1V", "", "Rep"}}));
    EXPECT_EQ(filas(master, "SELECT DES_RFC FROM DESPACHO"), (Filas{{"DES010101DD1V"}}));
    EXPECT_EQ(filas(master, "SELECT PER_RFC FROM ADIREPR"), (Filas{{"REP010101RR1V"}}));
    EXPECT_FALSE(fs::exists(bases + "32767n1.txt"));
    EXPECT_TRUE(e.servicios.llamo("OcultaEnvio"));
    EXPECT_TRUE(e.servicios.llamo("pfLlenaAnexoA Master08.Mdb|32767|VISUALIZADO.XLS|1|1"));
    EXPECT_EQ(Entorno::lee(e.programa() + "RESPUEST.TXT"), "1\r\n");
}

TEST(RestauraDictamen, a_registered_database_restored_onto_itself_is_kept) {
    Entorno e({2008}, "2008");
    const std::string master = e.programa() + "Master08.mdb";
    const std::string destino = e.carpeta("BASES08");
    registra(master, {"5", "X", "X", "X", "1", destino, "~", "~", "~", "~", "ACME", "~", "~"});
    base_reporte(destino + "0005.mdb", 2008, "ACME", 5);
    ejecuta(destino + "0005.mdb", "CREATE TABLE 001 (IND_NUM SINGLE, C01 TEXT(10))");
    ejecuta(destino + "0005.mdb", "INSERT INTO 001 VALUES (1, 'data')");
    int16_t modo = 2;
    std::string ruta = destino + "0005.mdb";
    e.usuario.answer_message(vbOK, "restauró correctamente");
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);
    EXPECT_EQ(filas(destino + "0005.mdb", "SELECT C01 FROM 001"), (Filas{{"data"}}));
    EXPECT_EQ(filas(master, "SELECT EMP_ID, PER_RFC FROM EMPRESA"), (Filas{{"5", "ABC010101AB1"}}));
}

TEST(RestauraDictamen, refusals_leave_the_installation_unchanged) {
    struct Caso {
        const char* why;
        std::string fuente;  // relative to the program folder; "" cancels the dialog
        const char* mensaje;  // expected box, or "" for none
    } casos[] = {
        {"dialog cancelled", "", ""},
        {"missing source", "fuente/0009.mdb", "no existe"},
        {"a master database", "Respaldo_Master/0002.mdb", "maestra o de catálogos"},
        {"no register row", "vacia/0002.mdb", "No se puede restaurar el dictamen"},
    };
    for (const auto& c : casos) {
        Entorno e({2008}, "2008");
        base_reporte(e.carpeta("Respaldo_Master") + "0002.mdb", 2008, "ACME", 2);
        schema::crea_base_dictamen(e.carpeta("vacia") + "0002.mdb", 2008);
        e.usuario.answer_open_file(c.fuente.empty() ? "" : e.programa() + c.fuente);
        if (*c.mensaje) e.usuario.answer_message(vbOK, c.mensaje);
        int16_t modo = 0;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0) << c.why;
        EXPECT_FALSE(fs::exists(e.programa() + "BASES08")) << c.why;
        EXPECT_TRUE(filas(e.programa() + "Master08.mdb", "SELECT * FROM EMPRESA").empty()) << c.why;
        EXPECT_FALSE(e.servicios.llamo("pfLlenaAnexoA")) << c.why;
    }
}

TEST(RestauraDictamen, declining_to_replace_an_existing_database_changes_nothing) {
    Entorno e({2008}, "2008");
    const std::string fuente = e.carpeta("fuente");
    base_reporte(fuente + "0002.mdb", 2008, "ACME", 2);
    std::ofstream(e.carpeta("BASES08") + "0001.mdb") << "someone's data";
    e.usuario.answer_open_file(fuente + "0002.mdb").answer_message(vbNo, "Ya existe información");
    e.usuario.progress_visible = true;
    int16_t modo = 0;
    std::string ruta;
    EXPECT_EQ(pfRestauraDictamen(modo, ruta), 0);
    EXPECT_EQ(Entorno::lee(e.programa() + "BASES08/0001.mdb"), "someone's data");
    EXPECT_TRUE(filas(e.programa() + "Master08.mdb", "SELECT * FROM EMPRESA").empty());
    ASSERT_FALSE(e.usuario.progress_calls.empty());
    EXPECT_EQ(e.usuario.progress_calls.back().texto, "Acción cancelada por el usuario...");
}

TEST(RestauraDictamen, a_legacy_set_replaces_the_copy_only_when_the_user_confirms) {
    for (const int16_t respuesta : {vbYes, vbNo}) {
        Entorno e({2008}, "2008");
        const std::string fuente = e.carpeta("fuente");
        base_reporte(fuente + "0002.mdb", 2008, "ACME", 2);
        const std::string set = e.carpeta("set");
        schema::crea_base_dictamen(set + "dictm.mdb", 2008);
        ejecuta(set + "dictm.mdb", "CREATE TABLE legado (x TEXT(5))");
        std::ofstream(set + "n1.txt") << "legacy notes";
        zip::write_archive(e.programa() + "Respaldo.CID", {set + "dictm.mdb", set + "n1.txt"}, zip::Paths::Junk);
        e.usuario.answer_open_file(fuente + "0002.mdb")
            .answer_message(respuesta, "respaldo anterior")
            .answer_message(vbOK, "restauró correctamente");
        int16_t modo = 0;
        std::string ruta;
        EXPECT_EQ(pfRestauraDictamen(modo, ruta), -1);
        const std::string instalada = e.programa() + "BASES08/0001.mdb";
        const auto t = tablas(instalada);
        EXPECT_EQ(std::find(t.begin(), t.end(), "LEGADO") != t.end(), respuesta == vbYes);
        EXPECT_EQ(fs::exists(e.programa() + "BASES08/0001N1.txt"), respuesta == vbYes);
        EXPECT_EQ(Entorno::lee(e.programa() + "RESPUEST.TXT"), respuesta == vbYes ? "0\r\n" : "1\r\n");
        EXPECT_TRUE(fs::exists(e.programa() + "Respaldo.CID"));
    }
}

TEST(MaestrosRegistro, reading_the_source_row_and_the_years_of_the_extra_data) {
    struct Caso {
        int anio;
        bool adirepr, adicontri;
    } casos[] = {{2003, false, false}, {2004, true, false}, {2005, true, true}};
    for (const auto& c : casos) {
        Entorno e({c.anio}, "2008");
        const std::string master = e.programa() + data::master_file(c.anio);
        registra(master, {"3", "X", "X", "X", "1", "/a/", "~", "~", "~", "~", "ACME", "~", "~"});
        registra(master, {"6", "X", "X", "X", "1", "/b/", "~", "~", "~", "~", "acme", "~", "~"});
        const std::string base = e.carpeta("f") + "0002.mdb";
        base_reporte(base, c.anio, "Acme", 2);
        int16_t id = 0, registrado = 0;
        std::string nombre;
        EXPECT_EQ(fnLeeEmpresaBase(base, id, registrado, nombre), "/lejos/");
        EXPECT_EQ(id, 6) << "the last row of the short name, compared without regard to case";
        EXPECT_EQ(registrado, -1);
        EXPECT_EQ(nombre, "Acme");
        EXPECT_EQ(gsEjercicio, std::to_string(c.anio));
        EXPECT_EQ(registra_maestros(base, id, "/dest/", 0), 1);
        EXPECT_EQ(filas(master, "SELECT PER_RFC FROM ADIREPR").size(), c.adirepr ? 1u : 0u) << c.anio;
        EXPECT_EQ(filas(master, "SELECT PER_RFC FROM ADICONTRI").size(), c.adicontri ? 1u : 0u) << c.anio;
        EXPECT_EQ(filas(master, "SELECT EMP_RUTA FROM EMPRESA WHERE EMP_ID = 6"), (Filas{{"/dest/"}}));
    }
}

TEST(MaestrosRegistro, an_empty_register_table_is_dropped_and_gives_type_0_and_empty_integers_become_0) {
    Entorno e({2008}, "2008");
    const std::string base = e.carpeta("f") + "0002.mdb";
    base_reporte(base, 2008, "ACME", 2);
    ejecuta(base, "DELETE FROM EMPRESA");
    EXPECT_EQ(registra_maestros(base, 2, "/d/", 0), 0);
    const std::string master = e.programa() + "Master08.mdb";
    EXPECT_TRUE(filas(master, "SELECT * FROM EMPRESA").empty());
    EXPECT_EQ(filas(master, "SELECT PER_EDO FROM PERSONA WHERE PER_TPO='T'"), (Filas{{"0"}}));
    EXPECT_EQ(tablas(base), (std::vector<std::string>{"ADICONTRI", "ADIREPR", "CARTA", "CUANTITATIVOS"}));

    int16_t id = 9, registrado = 0;
    std::string nombre;
    EXPECT_EQ(fnLeeEmpresaBase(base, id, registrado, nombre), "");
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ClaveVista("ABCD010101AB12"), "ABCD010101AB1V");
    EXPECT_EQ(ClaveVista(""), "V");
}

}  // namespace
}  // namespace korvel::lifecycle
