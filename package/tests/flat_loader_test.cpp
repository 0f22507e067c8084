// The flat-file loader's table layouts and its guards on what a package may name.
#include "package/loader/flat_loader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/program_names.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/tests/package_fixture.h"
#include "platform/db/database.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/text/cp1252.h"
#include "platform/zip/zip_archive.h"
#include "testing/bounded_child.h"
#include "testing/full_disk.h"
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

    // The package "p.dic" of the flat-file folder: the archive `zip` framed by a header and a
    // trailer.
    static void enmarca(const std::string& zip) {
        const auto [encabezado, cola] = testing::marco_de_paquete();
        package::binary_files::escribe_archivo(common::gsRutaPlano + "p.dic",
                                               encabezado + package::binary_files::lee_archivo(zip) + cola);
    }
    // The package "p.dic" holding the table files `rutas`.
    static void empaqueta(const std::vector<fs::path>& rutas) {
        zip::write_archive(common::gsRutaPlano + "p.zip", rutas, fs::path(common::gsRutaInstalacion));
        enmarca(common::gsRutaPlano + "p.zip");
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

// A conversion's load takes a value of any length into a data table, so that the conversion can
// list it; any other load keeps the 255-character columns, which refuse a longer value.
TEST_F(Cargador, a_conversions_load_takes_a_value_of_any_length) {
    for (const bool conversion : {true, false}) {
        const std::string largo(300, 'X');
        const std::string ruta = tabla("001.txt", {{"60", largo, "1"}});
        auto lineas = package::fnLineasPlano(package::binary_files::lee_archivo(ruta));
        package::binary_files::escribe_archivo(ruta, text::utf8_to_cp1252(common::fnCodifica(lineas[0], 2)) + "\r\n");
        {
            db::Database b = db::Database::open(base);
            if (b.has_table("001")) b.execute("DROP TABLE [001]");
        }
        const std::string dir = fs::path(ruta).parent_path().string() + "/";
        if (!conversion) {
            EXPECT_THROW(package::pfCargaTabla(base, "001.txt", dir), VbError);
            continue;
        }
        package::pfCargaTabla(base, "001.txt", dir, true);
        db::Database b = db::Database::open(base);
        auto rs = b.open_recordset("SELECT IND_NUM, C01, C02 FROM [001]", db::RecordsetType::Snapshot);
        ASSERT_FALSE(rs.eof());
        EXPECT_EQ(rs.field(1).text_or_empty(), largo);
        EXPECT_EQ(rs.field(2).text_or_empty(), "1");
    }
}

// The master databases hold the firm's telephone in every year and the package writes every
// column of the firm's row: a package of a year before 2005 loads it whole.
TEST_F(Cargador, the_audit_firm_of_a_year_before_2005_loads_with_its_telephone) {
    for (const char* anio : {"2003", "2004", "2008"}) {
        common::gsEjercicio = anio;
        const std::string ruta = tabla("Despacho.txt", {{"1", "DES010101DD1", "Firma", "Col", "555"}});
        auto lineas = package::fnLineasPlano(package::binary_files::lee_archivo(ruta));
        package::binary_files::escribe_archivo(ruta, text::utf8_to_cp1252(common::fnCodifica(lineas[0], 2)) + "\r\n");
        {
            db::Database b = db::Database::open(base);
            if (b.has_table("DESPACHO")) b.execute("DROP TABLE DESPACHO");
        }
        package::pfCargaTabla(base, "Despacho.txt", fs::path(ruta).parent_path().string() + "/");
        db::Database b = db::Database::open(base);
        auto rs = b.open_recordset("SELECT DES_RFC, DES_TEL FROM DESPACHO", db::RecordsetType::Snapshot);
        ASSERT_FALSE(rs.eof()) << anio;
        EXPECT_EQ(rs.field(1).text_or_empty(), "555") << anio;
    }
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

// A table that fails its check line (cut in half, or its check line garbled) stops the load:
// the message names the package the user gave and the table, never a scratch path of the
// program folder, and says that nothing changed.
TEST_F(Cargador, a_refused_check_line_stops_the_load_naming_the_package_and_the_table) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    std::vector<std::vector<std::string>> filas;
    for (int i = 0; i < 50; ++i) filas.push_back({"CAR_" + std::to_string(i), "SI"});
    const std::string entero = package::binary_files::lee_archivo(tabla("Carta.txt", filas));
    const struct {
        const char* what;
        std::string bytes;
    } casos[] = {
        {"cut in half", entero.substr(0, entero.size() / 2)},
        {"a garbled check line", entero + "\r\nMAL"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.what);
        const std::string ruta = common::gsRutaPlano + "Carta.txt";
        package::binary_files::escribe_archivo(ruta, c.bytes);
        empaqueta({fs::path(ruta)});
        test_support::ScriptedInteraction usuario;
        usuario.answer_message(vbOK, "El archivo C:\\Mis paquetes\\ACME.dic no se puede cargar: su tabla Carta.txt "
                                     "está incompleta o dañada (no pasa su verificación). Sus archivos no se "
                                     "modificaron.");
        std::string destino;
        EXPECT_EQ(package::pfCargaDePlano("p.dic", destino, 1, "C:\\Mis paquetes\\ACME.dic"), "");
        EXPECT_TRUE(package::fnCargaRechazada());
        ASSERT_EQ(usuario.boxes().size(), 1u);
        EXPECT_EQ(usuario.boxes()[0].prompt.find(common::gsRutaInstalacion), std::string::npos);
    }
}

// One member of a hand-made package: its name, its bytes, and what kind it is.
struct Miembro {
    std::string nombre, contenido;
    enum { Archivo, Enlace, Cifrado } clase = Archivo;
};

// The archive bytes of `miembros`, written by libzip directly.
std::string archivo_zip(const std::string& ruta, const std::vector<Miembro>& miembros) {
    int err = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    EXPECT_NE(z, nullptr);
    for (const auto& m : miembros) {
        zip_source_t* s = zip_source_buffer(z, m.contenido.data(), m.contenido.size(), 0);
        const zip_int64_t i = zip_file_add(z, m.nombre.c_str(), s, ZIP_FL_ENC_UTF_8);
        EXPECT_GE(i, 0) << m.nombre;
        if (m.clase == Miembro::Enlace)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (0120777u << 16));
        if (m.clase == Miembro::Cifrado)
            zip_file_set_encryption(z, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, "clave");
    }
    EXPECT_EQ(zip_close(z), 0);
    return package::binary_files::lee_archivo(ruta);
}

// A package the preview and the conversion may be handed that does not unpack whole, or holds
// members outside its one folder, is refused with a message naming it and the fault: nothing
// of it reaches the loader's folder, and nothing is thrown.
TEST_F(Cargador, damaged_or_unsafe_packages_are_refused_with_their_reason) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    std::vector<std::vector<std::string>> filas;
    for (int i = 0; i < 40; ++i) filas.push_back({"AAA" + std::to_string(i * 7919), "X" + std::to_string(i * 104729)});
    const std::string persona = package::binary_files::lee_archivo(tabla("Persona.txt", filas));
    const auto [encabezado, cola] = testing::marco_de_paquete();
    const std::string bueno = archivo_zip(entorno.ruta("z.zip"), {{"PLANO/Persona.txt", persona}});
    // Long enough that a package missing its header or its trailer is not merely too short.
    ASSERT_GT(bueno.size(), package::kLargoEncabezadoDic + 22);
    const struct {
        const char* why;
        std::string paquete;
        const char* motivo;
    } casos[] = {
        {"empty", "", "es demasiado corto para ser un paquete"},
        {"header only", encabezado, "no termina con el registro final de un paquete"},
        {"header and trailer only", encabezado + cola, "no contiene archivos entre su encabezado y su registro final"},
        {"truncated", encabezado + bueno.substr(0, bueno.size() / 2) + cola, "no es un paquete completo"},
        {"no header", bueno + cola, "no empieza con el encabezado de un paquete"},
        {"no trailer", encabezado + bueno, "no termina con el registro final de un paquete"},
        {"a garbage trailer", encabezado + bueno + std::string(package::kLargoEncabezadoF, 'F'),
         "no termina con el registro final de un paquete"},
        {"a member climbing out", encabezado + archivo_zip(entorno.ruta("z.zip"), {{"../Persona.txt", persona}}) + cola,
         "su miembro ../Persona.txt tiene un nombre que sale de su carpeta"},
        {"an absolute member", encabezado + archivo_zip(entorno.ruta("z.zip"), {{"/tmp/Persona.txt", persona}}) + cola,
         "su miembro /tmp/Persona.txt tiene un nombre que sale de su carpeta"},
        {"a link",
         encabezado + archivo_zip(entorno.ruta("z.zip"), {{"PLANO/Persona.txt", "/etc/passwd", Miembro::Enlace}}) +
             cola,
         "su miembro PLANO/Persona.txt es un enlace"},
        {"a 300-character name",
         encabezado + archivo_zip(entorno.ruta("z.zip"), {{"PLANO/" + std::string(300, 'A') + ".txt", persona}}) + cola,
         "tiene un nombre de 310 caracteres, más largo de lo que admite un archivo"},
        {"an encrypted member",
         encabezado + archivo_zip(entorno.ruta("z.zip"), {{"PLANO/Persona.txt", persona, Miembro::Cifrado}}) + cola,
         "su miembro PLANO/Persona.txt está cifrado"},
        {"a member of another folder",
         encabezado +
             archivo_zip(entorno.ruta("z.zip"), {{"PLANO/Persona.txt", persona}, {"otro/Persona.txt", persona}}) + cola,
         "el archivo otro/Persona.txt está fuera de la carpeta PLANO"},
    };
    for (const auto& c : casos) {
        package::binary_files::escribe_archivo(common::gsRutaPlano + "p.dic", c.paquete);
        test_support::ScriptedInteraction usuario;
        usuario.answer_message(vbOK, "El archivo " + common::gsRutaPlano + "p.dic no se puede cargar: ");
        std::string destino;
        std::string id = "sin llamar";
        EXPECT_NO_THROW(id = package::pfCargaDePlano("p.dic", destino, 1)) << c.why;
        EXPECT_EQ(id, "") << c.why;
        ASSERT_FALSE(usuario.boxes().empty()) << c.why;
        EXPECT_NE(usuario.boxes().back().prompt.find(c.motivo), std::string::npos)
            << c.why << ": " << usuario.boxes().back().prompt;
        EXPECT_FALSE(fs::exists(entorno.ruta("DePlano/Persona.txt"))) << c.why;
    }
}

// A disk that cannot take the unpacked package (its work folder full, at 0 and 16 KB free) is
// named in Spanish, once, never with the layer's English words.
TEST_F(Cargador, a_full_disk_while_unpacking_is_named_once_in_spanish) {
    std::vector<std::vector<std::string>> filas;
    for (int i = 0; i < 4000; ++i) filas.push_back({"AAA" + std::to_string(i * 7919), "X" + std::to_string(i * 104729)});
    for (const off_t libres : {off_t{0}, off_t{16384}}) {
        SCOPED_TRACE(libres);
        empaqueta({tabla("Persona.txt", filas)});
        testing::DiscoLleno disco(common::gsRutaInstalacion + std::string(common::kCarpetaTmpZip), "1m");
        if (!disco.montado()) GTEST_SKIP() << "mounting a disk of its own needs privileges";
        disco.llena(libres, "lleno/relleno");
        test_support::ScriptedInteraction usuario;
        usuario.answer_message(vbOK, "el disco está lleno");
        std::string destino;
        EXPECT_EQ(package::pfCargaDePlano("p.dic", destino, 1), "");
        ASSERT_EQ(usuario.boxes().size(), 1u);
        const std::string& caja = usuario.boxes().back().prompt;
        for (const char* ingles : {"error", "Path/File", "No space"})
            EXPECT_EQ(caja.find(ingles), std::string::npos) << caja;
        EXPECT_FALSE(fs::exists(entorno.ruta("DePlano/Persona.txt")));
    }
}

// The conversion package may hold a table without rows: an empty file loads as nothing.
TEST_F(Cargador, an_empty_table_file_is_no_refusal) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    const std::string empresa = tabla("Empresa.txt", {{"1", "AAA", "B", "C", "1", "/x/", "", "", "", "", "ACME", ""}});
    const std::string vacia = common::gsRutaPlano + "FORMULASEXC.txt";
    package::binary_files::escribe_archivo(vacia, "");
    empaqueta({fs::path(empresa), fs::path(vacia)});
    test_support::ScriptedInteraction usuario;
    std::string destino;
    EXPECT_EQ(package::pfCargaDePlano("p.dic", destino, 1), "0001");
    EXPECT_TRUE(usuario.boxes().empty());
    // The work folders hold the taxpayer's tables: for their owner only.
    EXPECT_EQ(fs::status(common::program_folder(common::kCarpetaAplano)).permissions() & fs::perms::all,
              fs::perms::owner_all);
}

// A package without its register table names no report: the loader says so, once.
TEST_F(Cargador, a_package_without_its_register_table_is_refused_once) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    const std::string persona = tabla("Persona.txt", {{"AAA", "X"}});
    empaqueta({fs::path(persona)});
    test_support::ScriptedInteraction usuario;
    usuario.answer_message(vbOK, "p.dic no se puede cargar: no contiene un dictamen (le falta la tabla Empresa)");
    std::string destino;
    EXPECT_EQ(package::pfCargaDePlano("p.dic", destino, 1), "");
    EXPECT_EQ(usuario.boxes().size(), 1u);
}

// A questionnaire's tables carry its sheet name with its blank: they load like any annex, and
// a table file whose name is no table's is named to the user, not passed over in silence.
TEST_F(Cargador, every_table_of_the_package_is_loaded_or_named_as_refused) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    const std::vector<std::string> archivos = {
        tabla("Empresa.txt", {{"1", "AAA", "B", "C", "1", "/x/", "", "", "", "", "ACME", ""}}),
        tabla("X_Cuestionario DF.txt", {{"1", "SI", ""}, {"2", "NO", "nota"}}),
        tabla("TX_Cuestionario DF.txt", {{"1", "Titulo"}}),
        tabla("IX_Cuestionario DF.txt", {{"1", "P01", "Pregunta"}}),
        tabla("T001 x.txt", {{"1", "Titulo"}}),
    };
    std::vector<fs::path> rutas(archivos.begin(), archivos.end());
    empaqueta(rutas);
    test_support::ScriptedInteraction usuario;
    usuario.answer_message(vbOK, "contiene tablas que no se cargaron");
    std::string destino;
    ASSERT_EQ(package::pfCargaDePlano("p.dic", destino, 1), "0001");
    ASSERT_EQ(usuario.boxes().size(), 1u);
    EXPECT_NE(usuario.boxes()[0].prompt.find("T001 x.txt"), std::string::npos) << usuario.boxes()[0].prompt;
    EXPECT_EQ(usuario.boxes()[0].prompt.find("Cuestionario"), std::string::npos) << usuario.boxes()[0].prompt;
    db::Database b = db::Database::open(entorno.ruta("DePlano/0001.mdb"));
    auto rs = b.open_recordset("SELECT IND_NUM, C01, C02 FROM [X_Cuestionario DF] ORDER BY IND_NUM",
                               db::RecordsetType::Snapshot);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(1).text_or_empty(), "SI");
    rs.move_next();
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(2).text_or_empty(), "NOTA");
    EXPECT_TRUE(b.has_table("TX_Cuestionario DF"));
    EXPECT_TRUE(b.has_table("IX_Cuestionario DF"));
    EXPECT_FALSE(b.has_table("T001 X"));
}

// A package of another fiscal year than the program's current one loads with the layouts of
// its own year, which its trailer names: a 2008 package's people (17 fields) while 2007 is
// current.
TEST_F(Cargador, a_package_of_another_year_loads_with_the_layouts_of_its_year) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    std::vector<std::string> persona(17, "");
    persona[0] = "AAA010101AA1";
    persona[10] = "E";
    persona[15] = "correo@x.mx";
    persona[16] = "1";
    const std::vector<fs::path> rutas = {
        tabla("Empresa.txt", {{"1", "AAA", "B", "C", "1", "/x/", "", "", "", "", "ACME", ""}}),
        tabla("Persona.txt", {persona})};
    empaqueta(rutas);
    const std::string paquete = common::gsRutaPlano + "p.dic";
    ASSERT_TRUE(package::ValidaEncabezado(paquete));
    common::gsEjercicio = "2007";
    test_support::ScriptedInteraction usuario;
    std::string destino;
    ASSERT_EQ(package::pfCargaDePlano("p.dic", destino, 1), "0001") << entorno.log();
    EXPECT_TRUE(usuario.boxes().empty());
    EXPECT_EQ(common::gsEjercicio, "2007");
    db::Database b = db::Database::open(entorno.ruta("DePlano/0001.mdb"));
    auto rs = b.open_recordset("SELECT PER_MAIL FROM PERSONA", db::RecordsetType::Snapshot);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(0).text_or_empty(), "CORREO@X.MX");
}

// A value a table refuses names its file, its field and the value.
TEST_F(Cargador, a_refused_value_names_its_file_and_field) {
    package::pfCreaTablaPlano(base, "EMPRESA", 13);
    // Decoded as the loader leaves it: one record, each field followed by its separator.
    std::string linea;
    for (const char* v : {"uno", "AAA", "B", "C", "1", "/x/", "", "", "", "", "ACME", "", ""})
        linea += std::string(v) + package::kSeparadorPlano;
    package::binary_files::escribe_archivo(entorno.ruta("DePlano/Empresa.txt"), linea + "\r\n");
    try {
        package::pfLlenaTablaPlano(base, entorno.ruta("DePlano/"), "Empresa.txt", 13, "EMPRESA");
        ADD_FAILURE() << "a text in a number column was accepted";
    } catch (const VbError& e) {
        EXPECT_NE(e.description().find("\"uno\" del campo EMP_ID del archivo Empresa.txt"), std::string::npos)
            << e.description();
    }
}

// A package of a few hundred kilobytes whose flat table unpacks to 256 MiB of valid rows and a
// check line: refused when the table passes the limit of its kind, with a message, and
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
    enmarca(zip);
    fs::create_directories(common::gsRutaInstalacion + "Deplano");
    test_support::ScriptedInteraction usuario;
    usuario.answer_message(vbOK, "El archivo " + common::gsRutaPlano + "p.dic no se puede cargar: ");
    EXPECT_FALSE(package::pfDescomprimeDic("p.dic"));
    EXPECT_FALSE(fs::exists(common::gsRutaInstalacion + "Deplano/Carta.txt"));
}

// A package of a few kilobytes whose table unpacks to millions of line ends and a check line
// that holds for them: refused, without a string for each of its lines. Within the unpacking's
// caps it reaches the loader's line count (its lines carry a letter in no order every 64th
// byte, so that it packs at a ratio the unpacking takes); past them it is refused unpacked.
// What the user was told comes back from the child, where the scripted user cannot fail the test.
TEST_F(Cargador, a_table_of_millions_of_empty_lines_is_refused_in_bounded_memory) {
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", entorno.ruta("Fuente.mdb"));
    const std::string empresa = tabla("Empresa.txt", {{"1", "AAA", "B", "C", "1", "/x/", "", "", "", "", "ACME", ""}});
    std::string lines(65536, '\r');
    uint32_t x = 12345;
    for (size_t i = 0; i < lines.size(); i += 64) {
        x = x * 1103515245 + 12345;
        lines[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    const struct {
        const char* what;
        korvel::testing::Piece table;
        std::string told;
    } cases[] = {
        {"31 MiB of line ends: past the loader's line count",
         {lines, (31u << 20) / lines.size()},
         "El archivo " + common::gsRutaPlano + "p.dic no se puede cargar: su tabla Carta.txt está incompleta o dañada"},
        {"64 MiB of line ends: past what a table may unpack to",
         {"\r", 64u << 20},
         "no se puede cargar: su miembro PLANO/Carta.txt es más grande de lo que puede ser un archivo de su clase"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = common::gsRutaPlano + "p.zip";
        korvel::testing::write_repeating_zip(
            zip, {{"PLANO/Empresa.txt", {korvel::testing::Piece{package::binary_files::lee_archivo(empresa), 1}},
                   std::nullopt},
                  {"PLANO/Carta.txt", {c.table, korvel::testing::Piece{package::LineaSuma({}), 1}}, std::nullopt}});
        EXPECT_LT(fs::file_size(zip), 1u << 20);
        enmarca(zip);
        const auto outcome = korvel::testing::run_in_bounded_child(
            [&] {
                test_support::ScriptedInteraction usuario;
                usuario.answer_message(vbOK, "");
                std::string destino;
                std::string out = "cargado: [" + package::pfCargaDePlano("p.dic", destino, 1) + "]";
                for (const auto& b : usuario.boxes()) out += "\n" + b.prompt;
                return out;
            },
            1024, 60);
        EXPECT_TRUE(outcome.finished) << outcome.report;
        EXPECT_TRUE(outcome.report.starts_with("cargado: []\n")) << outcome.report;
        EXPECT_EQ(std::count(outcome.report.begin(), outcome.report.end(), '\n'), 1) << outcome.report;
        EXPECT_NE(outcome.report.find(c.told), std::string::npos) << outcome.report;
        EXPECT_LT(outcome.peak_mb, 400) << "MB";
    }
}

TEST(SoloArchivo, the_trailer_after_the_archive_is_cut_off) {
    const std::string zip = std::string("PK\x03\x04", 4) + "datos" + std::string("PK\x05\x06", 4) +
                            std::string(16, '\0') + std::string("\x02\x00", 2) + "ok";
    EXPECT_EQ(package::SoloArchivo(zip + std::string(247, 'T')), zip);
    EXPECT_EQ(package::SoloArchivo("sin archivo"), "sin archivo");
}

}  // namespace
}  // namespace korvel
