#include "lifecycle/conversion.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/base_lock.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/schema.h"
#include "common/text_utils.h"
#include "lifecycle/restore_report.h"
#include "lifecycle/temporaries.h"
#include "lifecycle/tests/scene.h"
#include "package/generation/genera_dic.h"
#include "platform/files/files.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/xl/application.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/workbook.h"
#include "testing/jet_fixtures.h"
#include "testing/turn_watch.h"

namespace korvel::lifecycle {
namespace {

namespace fs = std::filesystem;
using testing::register_row;
using testing::rows;
using testing::run_sql;
using testing::Scene;
using Rows = std::vector<std::vector<std::string>>;

TEST(Conversion, report_number_from_a_file_name_and_sector_names) {
    const struct {
        const char* nombre;
        const char* id;
    } ids[] = {{"/x/Bases07/0012.mdb", "0012"},
               {"/x/BASES/32767.mdb", "32767"},
               {"/a32767/0003.mdb", "32767"},
               {"ab.mdb", "ab.m"},
               {"", ""}};
    for (const auto& c : ids) EXPECT_EQ(fnIdDeArchivo(c.nombre), c.id) << c.nombre;
    EXPECT_EQ(fnNombreSector(4), "ELECTRICIDAD, DISTRIBUCIÓN DE GAS NATURAL Y AGUA POTABLE");
    EXPECT_EQ(fnNombreSector(9), "SERVICIOS COMUNALES, SOCIALES Y PERSONALES");
    EXPECT_EQ(fnNombreSector(0), "");
    EXPECT_EQ(fnNombreSector(10), "");
}

// The people of report 3 in a master database: taxpayer, accountant with an audit firm,
// representative, with their extra data.
void personas(const std::string& master, const std::string& des_des = "DES010101DD1") {
    register_row(master, {"3", "TAX010101TT1", "CON010101CC1", "REP010101RR1", "1", "/a/", "~", "~", "~", "~", "ACME",
                          "FOLIO", "2"});
    run_sql(master,
            "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax', 'T', '4X')");
    run_sql(master,
            "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax as R', 'R', '')");
    run_sql(master, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('CON010101CC1', ?, 'Acc', 'C')",
            {Variant(des_des)});
    run_sql(master, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('REP010101RR1', 'Rep', 'R')");
    run_sql(master, "INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', 'Firm', 'Col', '555')");
    run_sql(master, "INSERT INTO ADICONTRI (PER_RFC, CONTRI_RAZON) VALUES ('TAX010101TT1', 'Razon')");
    run_sql(master, "INSERT INTO ADIREPR (PER_RFC, REPR_NONOTARIA) VALUES ('REP010101RR1', '12')");
}

TEST(CopiarPersona, replaces_the_rows_of_the_kinds_it_carries_and_follows_the_years) {
    const struct {
        const char* anio;
        size_t adicontri, adirepr;
    } casos[] = {{"2003", 0, 0}, {"2004", 0, 1}, {"2007", 1, 1}};
    for (const auto& c : casos) {
        Scene e({2003, 2004, 2007, 2008}, c.anio);
        const std::string origen = e.program() + "Master07.mdb", destino = e.program() + "Master08.mdb";
        personas(origen);
        // The target holds the taxpayer as its representative (a kind the source carries:
        // replaced) and as another report's accountant (a kind it does not carry: it stays).
        run_sql(destino, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('TAX010101TT1', 'old R', 'R')");
        run_sql(destino, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('TAX010101TT1', 'other C', 'C')");
        std::string ext = "unchanged";
        EXPECT_TRUE(CopiarPersona(origen, destino, 3, ext));
        EXPECT_EQ(ext, "4X");
        EXPECT_EQ(rows(destino, "SELECT PER_RFC, PER_TPO, PER_NOM FROM PERSONA ORDER BY PER_RFC, PER_TPO"),
                  (Rows{{"CON010101CC1", "C", "Acc"},
                        {"REP010101RR1", "R", "Rep"},
                        {"TAX010101TT1", "C", "other C"},
                        {"TAX010101TT1", "R", "Tax as R"},
                        {"TAX010101TT1", "T", "Tax"}}));
        EXPECT_EQ(rows(destino, "SELECT DES_RFC FROM DESPACHO"), (Rows{{"DES010101DD1"}}));
        EXPECT_EQ(rows(destino, "SELECT * FROM ADICONTRI").size(), c.adicontri) << c.anio;
        EXPECT_EQ(rows(destino, "SELECT * FROM ADIREPR").size(), c.adirepr) << c.anio;
    }
}

TEST(CopiarPersona, missing_people_leave_the_target_alone) {
    Scene e({2007, 2008}, "2007");
    const std::string origen = e.program() + "Master07.mdb", destino = e.program() + "Master08.mdb";
    personas(origen, "");
    std::string ext = "unchanged";
    EXPECT_TRUE(CopiarPersona(origen, destino, 99, ext));  // no such report
    EXPECT_EQ(ext, "unchanged");
    EXPECT_TRUE(rows(destino, "SELECT * FROM PERSONA").empty());
    // An accountant without a firm RFC copies no firm.
    EXPECT_TRUE(CopiarPersona(origen, destino, 3, ext));
    EXPECT_TRUE(rows(destino, "SELECT * FROM DESPACHO").empty());
    // A Null extension counts as sector 0.
    run_sql(origen, "UPDATE PERSONA SET PER_EXT = Null WHERE PER_TPO = 'T'");
    EXPECT_TRUE(CopiarPersona(origen, destino, 3, ext));
    EXPECT_EQ(ext, "0");
}

// Every person is keyed in the next year by its RFC in upper case, blanks around dropped,
// however the old year's register and people spelled it; each row of the next year whose values
// the old year's replace is named, with the columns that change, and one whose values agree is
// not.
TEST(CopiarPersona, keys_people_in_upper_case_and_names_the_rows_whose_values_it_replaces) {
    const struct {
        const char* en_registro;  // the accountant's RFC as the old register row spells it
        const char* en_personas;  // and as the old year's PERSONA row keys it
    } casos[] = {{"CON010101CC1", "CON010101CC1"}, {" con010101cc1 ", "con010101cc1"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.en_registro);
        Scene e({2007, 2008}, "2007");
        const std::string origen = e.program() + "Master07.mdb", destino = e.program() + "Master08.mdb";
        personas(origen, "des010101dd1");
        run_sql(origen, "UPDATE EMPRESA SET PER_RFC2 = ?", {Variant(std::string(c.en_registro))});
        run_sql(origen, "UPDATE PERSONA SET PER_RFC = ? WHERE PER_TPO = 'C'", {Variant(std::string(c.en_personas))});
        // The next year holds the accountant with other values and the representative with the same.
        run_sql(destino,
                "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TEL, PER_TPO) VALUES ('CON010101CC1', "
                "'DES010101DD1', 'Old name', '555', 'C')");
        run_sql(destino, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('REP010101RR1', 'Rep', 'R')");
        std::string ext;
        std::vector<std::string> reemplazadas;
        {
            common::BaseAbierta o(origen), d(destino);
            EXPECT_TRUE(CopiarPersona(*o, *d, 3, ext, nullptr, &reemplazadas));
        }
        EXPECT_EQ(reemplazadas, (std::vector<std::string>{
                                    "Contador CON010101CC1: PER_NOM \"Old name\" se reemplazó por \"Acc\"; PER_TEL "
                                    "\"555\" se reemplazó por \"\"."}));
        // Read back byte for byte: a text column compares without regard to case.
        Rows claves;
        for (const auto& f : rows(destino, "SELECT PER_RFC, DES_DES FROM PERSONA WHERE PER_TPO = 'C'"))
            claves.push_back({f[0] + "|" + f[1]});
        EXPECT_EQ(claves, (Rows{{"CON010101CC1|DES010101DD1"}}));
        EXPECT_EQ(rows(destino, "SELECT DES_RFC FROM DESPACHO"), (Rows{{"DES010101DD1"}}));
    }
}

// The representative's nationality means the same in the next year: the two letters and an
// empty one are carried as they are; any other letter, which every reader takes for foreign,
// is stored as the foreign one, and the change is told for the summary.
TEST(CopiarPersona, the_nationality_keeps_its_meaning_and_a_changed_one_is_told) {
    const struct {
        Variant origen;
        const char* destino;
        const char* cambio;
    } casos[] = {
        {Variant("N"), "N", nullptr},
        {Variant("S"), "S", nullptr},
        {Variant(""), "", nullptr},
        {Variant::null(), "~", nullptr},  // Null, as the rows read it
        {Variant("n"), "S", "Representante REP010101RR1, NACIONALIDAD: \"n\" se guarda como EXTRANJERA"},
        {Variant("X"), "S", "Representante REP010101RR1, NACIONALIDAD: \"X\" se guarda como EXTRANJERA"},
    };
    for (const auto& c : casos) {
        Scene e({2007, 2008}, "2007");
        const std::string origen = e.program() + "Master07.mdb", destino = e.program() + "Master08.mdb";
        personas(origen);
        run_sql(origen, "UPDATE PERSONA SET PER_RES = ? WHERE PER_TPO = 'R'", {c.origen});
        std::string ext;
        std::vector<std::string> cambios;
        {
            common::BaseAbierta o(origen), d(destino);
            EXPECT_TRUE(CopiarPersona(*o, *d, 3, ext, &cambios));
        }
        EXPECT_EQ(rows(destino, "SELECT PER_RES FROM PERSONA WHERE PER_RFC = 'REP010101RR1'"), (Rows{{c.destino}}))
            << c.origen.text_or_empty();
        EXPECT_EQ(cambios, c.cambio ? std::vector<std::string>{c.cambio} : std::vector<std::string>{});
        EXPECT_EQ(rows(destino, "SELECT PER_RES FROM PERSONA WHERE PER_RFC = 'TAX010101TT1' AND PER_TPO = 'R'"),
                  (Rows{{c.origen.is_null() ? "~" : c.origen.text_or_empty()}}))
            << "the taxpayer's rows keep what they hold";
    }
}

// A mapping database of our own for the next year, and a layout of 60 columns for annex 77.
void mapa(Scene& e, const std::vector<std::vector<Variant>>& filas_mapa) {
    fs::remove(e.path() / "Trans08.mdb");
    {
        db::Database d = db::Database::create(e.program() + "Trans08.mdb");
        std::vector<db::FieldDef> f = {{"Tipo Dictamen", db::FieldType::Integer, 0, false, false, ""},
                                       {"anexo", db::FieldType::Integer, 0, false, false, ""}};
        for (const char* n :
             {"indice", "columna", "anexo_destino", "indice_destino", "columna_destino", "descripcion", "etiqueta"})
            f.push_back({n, db::FieldType::Text, 50, true, false, ""});
        d.create_table({"Transforma", f, {}});
        for (const auto& r : filas_mapa) d.execute("INSERT INTO Transforma VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", r);
        common::CierraBase(d);
    }
    common::BaseAbierta cat(e.program() + "Catalo08.mdb");
    cat->create_table(
        {"C001077",
         {{"COL", db::FieldType::Integer, 0, false, false, ""}, {"TIPO", db::FieldType::Integer, 0, false, false, ""}},
         {}});
    for (int i = 1; i <= 60; ++i)
        cat->execute("INSERT INTO C001077 VALUES (?, ?)",
                     {{Variant(static_cast<int16_t>(i)), Variant(static_cast<int16_t>(i == 1 ? 1 : 22))}});
    cat.close();
}

std::vector<Variant> fila_mapa(int anexo, const char* ind, const char* col, int anexo_d, const char* ind_d,
                               const char* col_d, const char* etiqueta) {
    return {Variant(int16_t{1}),
            Variant(static_cast<int16_t>(anexo)),
            Variant(ind),
            Variant(col),
            Variant(std::to_string(anexo_d)),
            Variant(ind_d),
            Variant(col_d),
            Variant("d"),
            Variant(etiqueta)};
}

// The two report databases of a mapping run: the loaded old report (of 2007; with `filas_003`,
// the values of its annex 3 table, three columns wide) and the new, empty one.
struct BasesDeMapeo {
    std::string origen, destino;
    explicit BasesDeMapeo(Scene& e, const std::vector<std::string>& filas_003 = {})
        : origen(e.carpeta("o") + "9999.mdb"), destino(e.carpeta("d") + "0005.mdb") {
        common::schema::crea_base_dictamen(origen, 2007);
        if (!filas_003.empty()) run_sql(origen, "CREATE TABLE 003 (IND_NUM SINGLE, C01 MEMO, C02 MEMO, C03 MEMO)");
        for (const auto& f : filas_003) run_sql(origen, "INSERT INTO 003 VALUES (" + f + ")");
        db::Database d = db::Database::create(destino);
        common::CierraBase(d);
    }
};

TEST(CopiaDatosde, carries_mapped_cells_and_counts_what_it_creates_and_what_fails) {
    Scene e({2008}, "2007");
    mapa(e, {
                fila_mapa(3, "10", "1", 77, "4", "1", "IDX4"),
                fila_mapa(3, "10", "2", 77, "4", "55", "IDX4"),  // beyond 50 columns
                fila_mapa(3, "11", "1", 77, "5", "1", "IDX5"),   // a blank source cell
                fila_mapa(9, "1", "1", 77, "6", "1", "IDX6"),    // no source table
                fila_mapa(3, "12", "1", 77, "7", "1", "IDX7"),   // too long for its column
                fila_mapa(3, "10", "3", 77, "4", "2", "IDX4"),   // trailing blanks kept
            });
    const BasesDeMapeo b(e, {"10, 'uno', 'cincuenta y cinco', 'dos  '", "11, '   ', Null, Null",
                             "12, 'mucho más de quince', Null, Null"});
    const std::string &origen = b.origen, &destino = b.destino;
    run_sql(origen, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_AUTOCOM', 'S')");
    run_sql(origen, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_ALAF', 'N')");
    e.user.progress_visible = true;
    MappingCounts cuenta;
    CopiaDatosde(origen, destino, "2008", 1, e.program() + "TRANKOR08_NUEVO.txt", cuenta);

    // The value too long for its column is listed, not an error, and its row is not counted:
    // nothing else would have gone into it.
    EXPECT_EQ(cuenta.anexos, 1);
    EXPECT_EQ(cuenta.indices, 1);
    EXPECT_EQ(cuenta.errores, 0);
    const std::string largo =
        "Hoja 3, celda C del renglón de índice 12: mucho más de quince (más largo que su campo de 15 caracteres en el "
        "ejercicio nuevo)";
    EXPECT_EQ(cuenta.no_convertidos, std::vector<std::string>{largo});
    EXPECT_EQ(rows(destino, "SELECT ATRIBUTO, CUA_DES FROM Cuantitativos"),
              (Rows{{"CUA_DICT", "2008"}, {"CUA_AUTOCOM", "S"}, {"CUA_ALAF", "N"}}));
    EXPECT_EQ(rows(destino, "SELECT IND_NUM, C01, C02, C55, C60 FROM 077"),
              (Rows{{"4", "uno", "dos  ", "cincuenta y cinco", "~"}}));
    EXPECT_EQ(text::cp1252_to_utf8(Scene::read(e.path() / "TRANKOR08_NUEVO.txt")),
              "Anexo transformado : 077\r\nIndice transformado : IDX4 del Anexo 077\r\nDato no convertido : " + largo +
                  "\r\n");
    EXPECT_EQ(e.log(), "");
    using P = test_support::ScriptedInteraction::ProgressCall;
    EXPECT_EQ(e.user.progress_calls, (std::vector<P>{{"Convirtiendo Anexo 3", false},
                                                     {".", true},
                                                     {".", true},
                                                     {"..... Ok", true},
                                                     {"Convirtiendo Anexo 9", false},
                                                     {"..... Ok", true},
                                                     {"Convirtiendo Anexo 3", false},
                                                     {".", true}}));
}

// The values no mapping row names: a row the user added goes where the new year has a row of
// its key and the mapping carries into that cell; formulas stay behind unlisted; every other
// value is listed with its sheet and cell.
TEST(CopiaDatosde, values_the_mapping_does_not_name_go_to_the_row_of_their_key_or_are_listed) {
    Scene e({2008}, "2007");
    mapa(e, {
                fila_mapa(3, "10", "1", 77, "4", "1", "030100"),
                fila_mapa(3, "20", "1", 77, "6", "1", "030200"),  // blank in the source
                fila_mapa(3, "20", "3", 77, "6", "3", "030200"),  // taken by the mapped value
            });
    const BasesDeMapeo b(e, {"10, 'uno', 'sin mapa', '99'", "15, 'agregado', 'otro', 'tercero'",
                             "16, 'perdido', '  ', Null", "20, '', Null, 'mapeado'"});
    const std::string &origen = b.origen, &destino = b.destino;
    run_sql(origen, "CREATE TABLE I003 (IND_NUM SINGLE, AGR_IND TEXT(20), AGR_DES TEXT(255))");
    run_sql(origen, "INSERT INTO I003 VALUES (15, '030200', 'AGREGADO CON CLAVE DEL AÑO NUEVO')");
    run_sql(origen, "INSERT INTO I003 VALUES (16, '039999', 'AGREGADO')");
    run_sql(origen, "CREATE TABLE FORMULASEXC (ANEXO TEXT(50), INDICE TEXT(20), COLUMNA DOUBLE, FORMULA MEMO)");
    run_sql(origen, "INSERT INTO FORMULASEXC VALUES ('3', '10', 3, '=SUM(C1:C2)')");
    run_sql(origen, "CREATE TABLE 004 (IND_NUM SINGLE, C01 MEMO)");  // an annex the mapping never names
    run_sql(origen, "INSERT INTO 004 VALUES (10, 'x')");
    // An amount of 16 digits is listed with every digit, not as CStr's "1.23456789012346E+15".
    run_sql(origen, "CREATE TABLE 005 (IND_NUM SINGLE, C01 DOUBLE, C02 DOUBLE)");
    run_sql(origen, "INSERT INTO 005 VALUES (10, 1234567890123456, 0.1)");
    // A questionnaire's answers, as the loader names its table, and one formula among them.
    run_sql(origen, "CREATE TABLE [X_CUESTIONARIO DF] (IND_NUM SINGLE, C01 MEMO, C02 MEMO)");
    run_sql(origen, "INSERT INTO [X_CUESTIONARIO DF] VALUES (1, 'SI', 'calculado')");
    run_sql(origen, "CREATE TABLE [IX_CUESTIONARIO DF] (IND_NUM SINGLE, AGR_IND TEXT(20), AGR_DES TEXT(255))");
    run_sql(origen, "INSERT INTO [IX_CUESTIONARIO DF] VALUES (1, 'P01', 'PREGUNTA')");
    run_sql(origen, "INSERT INTO FORMULASEXC VALUES ('X_Cuestionario DF', '1', 2, '=C1')");
    MappingCounts cuenta;
    CopiaDatosde(origen, destino, "2008", 1, e.program() + "TRANKOR08_NUEVO.txt", cuenta);

    EXPECT_EQ(cuenta.errores, 0) << e.log();
    EXPECT_EQ(cuenta.indices, 2);
    EXPECT_EQ(rows(destino, "SELECT IND_NUM, C01, C02, C03 FROM 077 ORDER BY IND_NUM"),
              (Rows{{"4", "uno", "~", "~"}, {"6", "agregado", "~", "mapeado"}}));
    const std::string sin_lugar = " (sin lugar en el ejercicio nuevo)";
    const std::vector<std::string> listados = {
        "Hoja 3, celda D del renglón de índice 10: sin mapa" + sin_lugar,
        "Hoja 3, celda D del renglón 030200: otro" + sin_lugar,
        "Hoja 3, celda E del renglón 030200: tercero" + sin_lugar,
        "Hoja 3, celda C del renglón 039999: perdido" + sin_lugar,
        "Hoja 4, celda C del renglón de índice 10: x" + sin_lugar,
        "Hoja 5, celda C del renglón de índice 10: 1234567890123456" + sin_lugar,
        "Hoja 5, celda D del renglón de índice 10: 0.1" + sin_lugar,
        "Hoja CUESTIONARIO DF, celda C del renglón P01: SI" + sin_lugar,
    };
    EXPECT_EQ(cuenta.no_convertidos, listados);
    const std::string log = text::cp1252_to_utf8(Scene::read(e.path() / "TRANKOR08_NUEVO.txt"));
    for (const auto& l : listados) EXPECT_NE(log.find("Dato no convertido : " + l + "\r\n"), std::string::npos) << l;
}

TEST(CopiaDatosde, a_report_type_without_mapping_rows_still_writes_the_general_rows_and_counts_the_error) {
    Scene e({2008}, "2007");
    mapa(e, {fila_mapa(3, "10", "1", 77, "4", "1", "IDX4")});
    const BasesDeMapeo b(e);
    const std::string &origen = b.origen, &destino = b.destino;
    MappingCounts cuenta;
    CopiaDatosde(origen, destino, "2008", 5, e.program() + "TRANKOR08_NUEVO.txt", cuenta);
    EXPECT_EQ(cuenta.errores, 1);
    EXPECT_EQ(rows(destino, "SELECT ATRIBUTO, CUA_DES FROM Cuantitativos"), (Rows{{"CUA_DICT", "2008"}}));
    EXPECT_NE(e.log().find("ModConver:CopiaDatosde"), std::string::npos);
}

// A report of 2007 ready to be converted: register row 3 in the program folder's Bases07,
// people in Master07, a workbook, and a package loader that leaves a temporary database with
// data for the first mapping rows of type 1.
struct Conversion2007 {
    Scene e{{2007, 2008}, "2007"};
    std::string viejo = e.carpeta("Bases07");
    std::string base = viejo + "0003.mdb";
    Rows mapeo;

    // With `casos`, the second mapped cell holds a value too long for any column and the third
    // only blanks.
    explicit Conversion2007(const std::string& extension = "4X", bool casos = false) {
        personas(e.program() + "Master07.mdb");
        run_sql(e.program() + "Master07.mdb", "UPDATE PERSONA SET PER_EXT = ? WHERE PER_TPO = 'T'",
                {extension == "~" ? Variant::null() : Variant(extension)});
        run_sql(e.program() + "Master07.mdb", "UPDATE EMPRESA SET EMP_RUTA = ?", {Variant(viejo)});
        std::ofstream(viejo + "ACME.xls") << "old workbook";
        common::schema::crea_base_dictamen(base, 2007);
        // Report 9999 of 2007 lives beside it and must survive.
        common::schema::crea_base_dictamen(viejo + "9999.mdb", 2007);
        register_row(e.program() + "Master08.mdb",
                     {"4", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "OTRA", "~", "~"});
        mapeo = rows(e.program() + "Trans08.mdb",
                     "SELECT TOP 3 anexo, indice, columna FROM Transforma WHERE [Tipo Dictamen] = 1");
        e.services.carga_plano = [this, casos] {
            const std::string t = e.carpeta("dePlano") + "9999.mdb";
            common::schema::crea_base_dictamen(t, 2007);
            run_sql(t, "INSERT INTO cuantitativos (ATRIBUTO, CUA_DES) VALUES ('CUA_AUTOCOM', 'S')");
            const std::string valores[] = {"1500", std::string(300, 'x'), "   "};
            for (size_t k = 0; k < (casos ? 3u : 1u); ++k) {
                const std::string tabla = text::format(Variant(text::val(mapeo[k][0])), "000");
                common::BaseAbierta b(t);
                if (!b->has_table(tabla)) {
                    std::string cols;
                    for (int c = 1; c <= 40; ++c)
                        cols += ", C" + text::format(Variant(static_cast<int32_t>(c)), "00") + " MEMO";
                    b->execute("CREATE TABLE " + tabla + " (IND_NUM SINGLE" + cols + ")");
                }
                const Variant ind[] = {Variant(text::val(mapeo[k][1]))};
                if (b->open_recordset("SELECT * FROM " + tabla + " WHERE IND_NUM = ?", db::RecordsetType::Dynaset, ind)
                        .eof()) {
                    std::string vacios;
                    for (int c = 1; c <= 40; ++c) vacios += ", ''";
                    b->execute("INSERT INTO " + tabla + " VALUES (?" + vacios + ")", ind);
                }
                const Variant p[] = {Variant(valores[k]), ind[0]};
                b->execute("UPDATE " + tabla + " SET C" + text::format(Variant(text::val(mapeo[k][2])), "00") +
                               " = ? WHERE IND_NUM = ?",
                           p);
                b.close();
            }
        };
    }
};

TEST(GuardarComo, converts_a_2007_report_into_2008_end_to_end) {
    Conversion2007 c("4X", true);
    auto& e = c.e;
    e.user.answer_message(vbYes, "ATENCIÓN")
        .answer_input("  acme2  ", "Nombre Corto")
        .answer_message(vbOK, "1 datos no pudieron convertirse");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    ASSERT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0) << e.log();
    // The value too long for its column is the one not carried, listed in the conversion log
    // and counted in the closing message; the blank cell carries nothing. Nothing is an error.
    EXPECT_EQ(e.log(), "");
    const std::string trankor = text::cp1252_to_utf8(Scene::read(e.path() / "TRANKOR08_ACME2.txt"));
    EXPECT_NE(trankor.find("Dato no convertido : Hoja " + format_vb_number(text::val(c.mapeo[1][0])) + ", celda " +
                           common::fnLetraColumna(static_cast<int16_t>(text::val(c.mapeo[1][2]) + 2)) +
                           " del renglón de índice " + c.mapeo[1][1] + ": " + std::string(300, 'x') +
                           " (más largo que su campo de 15 caracteres en el ejercicio nuevo)\r\n"),
              std::string::npos)
        << trankor;
    EXPECT_EQ(ruta, "");
    const std::string nueva = e.program() + "Bases08/";
    const std::string m8 = e.program() + "Master08.mdb";
    EXPECT_EQ(
        rows(m8, "SELECT EMP_ID, PER_RFC, EMP_RUTA, EMP_NCORTO, FOLIO_ENV, ESP_TIPO FROM EMPRESA WHERE EMP_ID = 5"),
        (Rows{{"5", "TAX010101TT1", nueva, "ACME2", "FOLIO", "2"}}));
    EXPECT_EQ(rows(m8, "SELECT PER_RFC FROM PERSONA ORDER BY PER_RFC, PER_NOM").size(), 4u);
    EXPECT_EQ(rows(m8, "SELECT DES_RFC FROM DESPACHO"), (Rows{{"DES010101DD1"}}));
    const std::string d = nueva + "0005.mdb";
    EXPECT_EQ(rows(d, "SELECT ATRIBUTO, CUA_DES FROM cuantitativos"),
              (Rows{{"CUA_DICT", "2008"},
                    {"CUA_AUTOCOM", "S"},
                    {"CUA_SECE", "4"},
                    {"CUA_NOMSE", "ELECTRICIDAD, DISTRIBUCIÓN DE GAS NATURAL Y AGUA POTABLE"}}));
    const auto datos = rows(d, "SELECT * FROM " + text::format(Variant(text::val(c.mapeo[0][0])), "000"));
    ASSERT_FALSE(datos.empty());
    bool hallado = false;
    for (const auto& f : datos) {
        hallado = hallado || std::find(f.begin(), f.end(), "1500") != f.end();
        EXPECT_EQ(std::find(f.begin(), f.end(), "   "), f.end());
    }
    EXPECT_TRUE(hallado);
    EXPECT_NE(Scene::read(e.path() / "TRANKOR08_ACME2.txt").find("Anexo transformado : "), std::string::npos);
    // It carries the report's values: for its owner only.
    EXPECT_EQ(fs::status(e.path() / "TRANKOR08_ACME2.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(common::gsEjercicio, "2008");
    EXPECT_EQ(GetSetting("KorvelExcel", "Inicio", "Ejercicio"), "2008");
    EXPECT_TRUE(e.services.llamo("pfLlenaAnexoC Master08.mdb|0005|ACME2.xls|1"));
    EXPECT_TRUE(e.services.llamo("AccesoExcel ACME2.xls"));
    EXPECT_EQ(Scene::read(nueva + "ACME2.xls"), "libro");
    EXPECT_TRUE(e.services.llamo("GuardaDicConver 1 2008"));
    // Report 9999's database stays, and no working copy is left behind.
    EXPECT_TRUE(fs::exists(c.viejo + "9999.mdb"));
    for (const auto& f : fs::directory_iterator(c.viejo))
        EXPECT_EQ(f.path().filename().string().find("conversion"), std::string::npos) << f.path();
    EXPECT_TRUE(fs::exists(c.base));  // the old report stays as it was
}

// The conversion follows the type of the report it converts, whatever report type the program
// holds from another window: with that at 0 it carries the same values as the menu's road,
// which sets it to the report's type first.
TEST(GuardarComo, the_mapping_follows_the_report_converted_not_the_program_wide_type) {
    auto convierte = [](int16_t global) {
        Conversion2007 c("4X", true);
        c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "1 datos no pudieron convertirse");
        std::string ruta = c.base;
        common::giTipoDictamen = global;
        EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0) << c.e.log();
        EXPECT_TRUE(c.e.services.llamo("GuardaDicConver 1 2008")) << "global " << global;
        Rows datos;
        for (const auto& t : {c.mapeo[0][0], c.mapeo[1][0]})
            for (auto& f : rows(c.e.program() + "Bases08/0005.mdb",
                                "SELECT * FROM " + text::format(Variant(text::val(t)), "000") + " ORDER BY IND_NUM"))
                datos.push_back(std::move(f));
        return datos;
    };
    const Rows por_el_menu = convierte(1);
    ASSERT_FALSE(por_el_menu.empty());
    EXPECT_EQ(convierte(0), por_el_menu);
}

// The free texts the package carried go with the new report under its number (beside the
// database the workbook is built from, then in place); what the new workbook has no place for
// is listed in the conversion log and counted in the closing message with the rest.
TEST(GuardarComo, free_texts_go_with_the_report_and_what_the_workbook_refuses_is_listed) {
    Conversion2007 c("4X", true);
    auto carga = c.e.services.carga_plano;
    c.e.services.carga_plano = [&c, carga] {
        carga();
        std::ofstream(c.e.carpeta("dePlano") + "DFEFN1.txt", std::ios::binary) << "Notas del a\xF1o\r\n";
        std::ofstream(c.e.carpeta("dePlano") + "DFEFOP.txt", std::ios::binary) << "Opini\xF3n\r\n";
    };
    c.e.services.no_puestos = {"Hoja 5, celda C del renglón de índice 1010: 1.2.3 (no pasa su tipo)",
                               "Hoja Informe, texto libre: Informe (la hoja no está en el libro del ejercicio nuevo)"};
    c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(
        vbOK,
        "La conversión del dictamen se realizó, pero 3 datos no pudieron convertirse; la lista está en el "
        "archivo " +
            c.e.program() + "TRANKOR08_NUEVO.txt.");
    // A free text an earlier load left behind belongs to another report.
    std::ofstream(c.e.carpeta("dePlano") + "DFEMIA.txt") << "de otro dictamen\r\n";
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    ASSERT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0) << c.e.log();
    const std::map<std::string, std::string> textos = {{"N1", "Notas del a\xF1o\r\n"}, {"OP", "Opini\xF3n\r\n"}};
    EXPECT_EQ(c.e.services.textos_al_construir, textos);
    const std::string nueva = c.e.program() + "Bases08/";
    for (const auto& [sufijo, bytes] : textos)
        EXPECT_EQ(Scene::read(nueva + "0005" + sufijo + ".txt"), bytes) << sufijo;
    EXPECT_FALSE(fs::exists(c.e.program() + "dePlano/DFEFN1.txt"));
    EXPECT_FALSE(fs::exists(nueva + "0005IA.txt"));
    const std::string trankor = text::cp1252_to_utf8(Scene::read(c.e.path() / "TRANKOR08_NUEVO.txt"));
    for (const auto& l : c.e.services.no_puestos)
        EXPECT_NE(trankor.find("Dato no convertido : " + l + "\r\n"), std::string::npos) << trankor;
}

// The conversion table copied from the authority's site as a Jet file is imported, not opened
// as if it were ours: one without the mapping table is named as such and nothing is converted.
TEST(GuardarComo, a_jet_conversion_table_goes_through_the_import) {
    const fs::path jet = korvel::testing::jet_fixtures();
    if (jet.empty()) GTEST_SKIP() << "the Jet fixtures (../shared/fixtures/jet) are absent";
    Conversion2007 c;
    fs::copy_file(jet / "nwind.mdb", c.e.path() / "Trans08.mdb", fs::copy_options::overwrite_existing);
    c.e.user.answer_message(vbOK, "Trans08.mdb no tiene la información que se busca: le falta la tabla Transforma");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA"), (Rows{{"4"}}));
    EXPECT_FALSE(c.e.services.llamo("GuardaDicConver"));
}

TEST(GuardarComo, the_sector_comes_from_the_extensions_first_digit) {
    const struct {
        const char* extension;
        Rows esperado;
    } casos[] = {
        {"0", {{"CUA_SECE", "0"}, {"CUA_NOMSE", ""}}},
        {"A", {{"CUA_SECE", "0"}, {"CUA_NOMSE", ""}}},  // not a digit: sector 0
        {"~", {{"CUA_SECE", "0"}, {"CUA_NOMSE", ""}}},  // Null: sector 0
        {"", {{"CUA_SECE", ""}, {"CUA_NOMSE", "~"}}},   // empty: the name is left unset
    };
    for (const auto& k : casos) {
        Conversion2007 c(k.extension);
        c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "con éxito");
        std::string ruta = c.base;
        common::giTipoDictamen = 1;
        ASSERT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0) << k.extension;
        EXPECT_EQ(rows(c.e.program() + "Bases08/0005.mdb",
                       "SELECT ATRIBUTO, CUA_DES FROM cuantitativos WHERE ATRIBUTO IN ('CUA_SECE', 'CUA_NOMSE')"),
                  k.esperado)
            << k.extension;
    }
}

TEST(GuardarComo, answers_that_end_or_repeat_the_run) {
    {
        Conversion2007 c;  // a blank name ends quietly with 0
        c.e.user.answer_message(vbYes).answer_input("");
        std::string ruta = c.base;
        EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0);
        EXPECT_EQ(ruta, c.base);
        EXPECT_FALSE(c.e.services.llamo("show_progress"));
    }
    {
        Conversion2007 c;  // the reserved name asks again; characters outside the set end with 1
        c.e.user.answer_message(vbYes)
            .answer_input("visualizado")
            .answer_message(vbOK, "nombre reservado")
            .answer_input("A-B")
            .answer_message(vbOK, "incorrecto");
        std::string ruta = c.base;
        EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
        EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT * FROM EMPRESA").size(), 1u);
    }
    {
        Conversion2007 c;  // declining the warning
        c.e.user.answer_message(vbNo, "ATENCIÓN");
        std::string ruta = c.base;
        EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    }
    {
        Conversion2007 c;  // no mapping database for the next year
        fs::remove(c.e.path() / "Trans08.mdb");
        c.e.user.answer_message(vbOK, "NO existe la base de datos Trans08.mdb");
        std::string ruta = c.base;
        EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    }
}

// A report open in a window of this program is refused before the first question, in Spanish,
// naming the window, which stays open: nothing is asked, and nothing closed or written.
TEST(GuardarComo, a_report_open_in_a_window_of_this_program_is_refused_before_any_question) {
    Conversion2007 c;
    auto app = xl::Application::create();
    app->set_visible(true);
    auto wb = app->workbooks().add();
    fs::remove(c.viejo + "ACME.xls");
    wb->save_as(c.viejo + "ACME.xls");
    c.e.user.answer_message(vbOK, "el dictamen " + c.viejo + "ACME.xls está abierto en la ventana «ACME.xls» de este "
                                  "programa");
    const std::string antes = Scene::read(c.e.program() + "Master08.mdb");
    std::string ruta = c.base;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    EXPECT_EQ(c.e.user.boxes().size(), 1u);
    EXPECT_FALSE(app->has_quit());
    EXPECT_EQ(app->workbooks().count(), 1);
    EXPECT_EQ(Scene::read(c.e.program() + "Master08.mdb"), antes);
    EXPECT_FALSE(c.e.services.llamo("fnAbreExcel"));
    app->quit();
}

// The conversion holds the program folder's turn while it works only: another program may take
// it while the warning, the name's question or the closing box waits on the user.
TEST(GuardarComo, no_question_of_a_conversion_waits_while_the_turn_is_held) {
    Conversion2007 c;
    c.e.user.answer_message(vbYes, "ATENCIÓN").answer_input("acme2", "Nombre Corto").answer_message(vbOK, "con éxito");
    testing::TurnWatch observa(c.e.program() + std::string(common::kArchivoTurno));
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0) << c.e.log();
    EXPECT_EQ(observa.boxes_with_turn, std::vector<std::string>{});
    EXPECT_EQ(observa.work_without_turn, std::vector<std::string>{});
}

// Report ACME2 registered in 2008 as number 7 in Bases08/ (returned), with its database and
// notes; the conversion is asked to take its short name and to replace it.
std::string acme2_existente(Conversion2007& c, const std::string& cierre) {
    const std::string nueva = c.e.carpeta("Bases08");
    register_row(c.e.program() + "Master08.mdb",
                 {"7", "OLD", "OLD", "OLD", "1", nueva, "~", "~", "~", "~", "ACME2", "~", "~"});
    std::ofstream(nueva + "0007.MDB") << "old database";
    std::ofstream(nueva + "0007N1.txt") << "old notes";
    c.e.user.answer_message(vbYes)
        .answer_input("acme2")
        .answer_message(vbYes, "ya existe")
        .answer_message(vbOK, cierre);
    return nueva;
}

TEST(GuardarComo, an_existing_short_name_is_replaced_under_its_own_number) {
    Conversion2007 c;
    const std::string nueva = acme2_existente(c, "con éxito");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    ASSERT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0);
    EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT EMP_ID, PER_RFC FROM EMPRESA WHERE EMP_NCORTO = 'ACME2'"),
              (Rows{{"7", "TAX010101TT1"}}));
    EXPECT_FALSE(fs::exists(nueva + "0007N1.txt"));
    EXPECT_EQ(rows(nueva + "0007.MDB", "SELECT CUA_DES FROM cuantitativos WHERE ATRIBUTO = 'CUA_DICT'"),
              (Rows{{"2008"}}));
}

// A conversion onto a report whose workbook another program holds open replaces nothing of
// that report, and says who holds it: the new year's master database, the report's people
// included, stays byte for byte as it was.
TEST(GuardarComo, a_workbook_another_program_holds_open_is_never_replaced) {
    Conversion2007 c;
    const std::string nueva = acme2_existente(c, "Lo tiene abierto ana en el equipo oficina-2");
    std::ofstream(nueva + "ACME2.xls") << "old workbook";
    std::ofstream(xl::lock_file_path(fs::path(nueva + "ACME2.xls"))) << ",ana,oficina-2,13.12.2026 09:15,file:///x;";
    const std::string antes = Scene::read(c.e.program() + "Master08.mdb");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    EXPECT_FALSE(c.e.services.llamo("pfLlenaAnexoC"));
    EXPECT_EQ(common::gsEjercicio, "2007");
    EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT EMP_ID, PER_RFC FROM EMPRESA WHERE EMP_NCORTO = 'ACME2'"),
              (Rows{{"7", "OLD"}}));
    EXPECT_EQ(testing::Scene::read(nueva + "0007.MDB"), "old database");
    EXPECT_EQ(testing::Scene::read(nueva + "0007N1.txt"), "old notes");
    EXPECT_EQ(testing::Scene::read(nueva + "ACME2.xls"), "old workbook");
    EXPECT_EQ(Scene::read(c.e.program() + "Master08.mdb"), antes);
}

// A report's accountant who is, in the next year, another report's accountant and its
// representative: the conversion replaces the accountant's row, names it in the closing
// message, and leaves the representative's row and additional data whole, so that the other
// report still packages its people.
TEST(GuardarComo, the_next_years_other_people_stay_and_the_replaced_are_named_in_the_closing_message) {
    Conversion2007 c;
    const std::string m8 = c.e.program() + "Master08.mdb";
    register_row(
        m8, {"6", "BET010101BB1", "CON010101CC1", "CON010101CC1", "1", "/x/", "~", "~", "~", "~", "BETA", "~", "~"});
    run_sql(m8, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('BET010101BB1', 'Beta', 'E')");
    run_sql(m8,
            "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('CON010101CC1', 'DES010101DD1', "
            "'CONTADOR 2008', 'C')");
    run_sql(m8, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('CON010101CC1', 'REPRESENTANTE BETA', 'R')");
    run_sql(m8, "INSERT INTO ADIREPR (PER_RFC, REPR_NONOTARIA) VALUES ('CON010101CC1', '77')");
    c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "con éxito");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    ASSERT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0) << c.e.log();
    EXPECT_NE(c.e.user.boxes().back().prompt.find(
                  "ya estaban registradas en el ejercicio 2008 con otros datos, que se reemplazaron por los del "
                  "dictamen convertido; los demás dictámenes del ejercicio que las nombran presentarán los nuevos:\r"
                  "Contador CON010101CC1: PER_NOM \"CONTADOR 2008\" se reemplazó por \"Acc\"."),
              std::string::npos)
        << c.e.user.boxes().back().prompt;
    EXPECT_EQ(rows(m8, "SELECT PER_TPO, PER_NOM FROM PERSONA WHERE PER_RFC = 'CON010101CC1' ORDER BY PER_TPO"),
              (Rows{{"C", "Acc"}, {"R", "REPRESENTANTE BETA"}}));
    EXPECT_EQ(rows(m8, "SELECT REPR_NONOTARIA FROM ADIREPR WHERE PER_RFC = 'CON010101CC1'"), (Rows{{"77"}}));
    // The other report's package step writes its three people.
    common::gsIdDictamen = "6";
    package::clsGeneraDic dic;
    const std::string planos = c.e.carpeta("planos");
    ASSERT_TRUE(dic.SalvaDeMaster(planos, true)) << c.e.log();
    EXPECT_EQ(testing::flat_table_text(planos + std::string(common::kPlanoPersona)),
              "BET010101BB1||BETA||||||||E|||||||\n"
              "CON010101CC1|DES010101DD1|ACC||||||||C|||||||\n"
              "CON010101CC1||REPRESENTANTE BETA||||||||R|||||||\n");
}

TEST(GuardarComo, people_that_cannot_be_copied_leave_no_register_row_in_the_new_year) {
    Conversion2007 c;
    // The new year's master cannot take the audit firm: the copy of the people fails midway.
    run_sql(c.e.program() + "Master08.mdb", "DROP TABLE DESPACHO");
    // The user is told the conversion failed, and why, in the program's words.
    c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(
        vbOK,
        "No fue posible realizar la conversión del dictamen: el dictamen no pasó a la base de datos maestra: la "
        "base de datos Master08.mdb no aceptó los datos (error 3078).");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    EXPECT_NE(c.e.log().find("ModConver:pfGuardarComo"), std::string::npos);
    // Neither the register row nor the people written before the failure stay behind.
    EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA"), (Rows{{"4"}}));
    EXPECT_TRUE(rows(c.e.program() + "Master08.mdb", "SELECT PER_RFC FROM PERSONA").empty());
    EXPECT_FALSE(fs::exists(c.e.path() / "Bases08" / "0005.mdb"));
}

// A new workbook whose calculation runs past its bound as the engine builds it is refused for
// that: the program stays in its year and nothing of the new report stands.
TEST(GuardarComo, a_workbook_calculating_past_its_bound_leaves_nothing_of_the_new_report) {
    Conversion2007 c;
    c.e.services.al_construir = testing::calcula_libro_desmedido;
    c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(
        vbOK, "No fue posible realizar la conversión del dictamen: El libro NUEVO.xls no se puede calcular en un "
              "tiempo razonable");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    EXPECT_EQ(common::gsEjercicio, "2007");
    EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA"), (Rows{{"4"}}));
    for (const auto& f : fs::directory_iterator(c.e.path() / "Bases08")) ADD_FAILURE() << "left " << f.path();
    EXPECT_FALSE(c.e.services.llamo("AccesoExcel"));
}

// A run that fails after the new name was chosen (here: the package does not load) leaves no
// listed report without its data, and no half-built database.
TEST(GuardarComo, a_failed_load_registers_nothing_and_leaves_no_database) {
    Conversion2007 c;
    c.e.services.carga_plano = [] {};  // the loader leaves no database
    c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(
        vbOK, "No fue posible realizar la conversión del dictamen: File not found: ");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA"), (Rows{{"4"}}));
    EXPECT_TRUE(rows(c.e.program() + "Master08.mdb", "SELECT PER_RFC FROM PERSONA").empty());
    for (const auto& f : fs::directory_iterator(c.e.path() / "Bases08")) ADD_FAILURE() << "left " << f.path();
}

TEST(GuardarComo, a_database_under_the_next_number_that_the_register_does_not_know_is_never_replaced) {
    Conversion2007 c;
    const std::string nueva = c.e.carpeta("Bases08");
    std::ofstream(nueva + "0005.mdb") << "another report's data";
    c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "no corresponde");
    std::string ruta = c.base;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    EXPECT_EQ(Scene::read(nueva + "0005.mdb"), "another report's data");
    EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT * FROM EMPRESA").size(), 1u);
}

}  // namespace
}  // namespace korvel::lifecycle

namespace korvel::lifecycle {
namespace {

// Converts report `c` under the name NUEVO with the progress window shown, after `cambia` has
// changed the temporary database the loader left; the closing message holds `cierre`.
int16_t convierte_cambiada(Conversion2007& c, const std::function<void(const std::string&)>& cambia,
                           const std::string& cierre) {
    auto carga = c.e.services.carga_plano;
    c.e.services.carga_plano = [&c, carga, cambia] {
        carga();
        cambia(c.e.program() + "dePlano/9999.mdb");
    };
    c.e.user.progress_visible = true;
    c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, cierre);
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    return pfGuardarComo(ruta, 1, c.viejo, "ACME.xls");
}

TEST(GuardarComo, mapping_errors_are_counted_in_the_summary_and_the_closing_message) {
    Conversion2007 c;
    // Null cells cannot be carried: each mapping row reading one is an error.
    const auto nulos = [&](const std::string& t) {
        const std::string tabla = text::format(Variant(text::val(c.mapeo[0][0])), "000");
        run_sql(t, "UPDATE " + tabla + " SET C01 = Null, C02 = Null");
    };
    ASSERT_EQ(
        convierte_cambiada(c, nulos, "pero hubo 2 errores en la conversión de datos; el detalle está en el archivo"),
        0);
    bool resumen = false;
    for (const auto& p : c.e.user.progress_calls)
        resumen = resumen || p.texto.rfind("Errores en la conversión de datos : ", 0) == 0;
    EXPECT_TRUE(resumen);
    // The progress window ends with what the closing box says, never with a success it was not.
    ASSERT_FALSE(c.e.user.progress_calls.empty());
    EXPECT_EQ(c.e.user.progress_calls.back().texto, c.e.user.boxes().back().prompt);
    EXPECT_NE(c.e.log().find("ModConver:CopiaElValor\t94"), std::string::npos);
}

// A conversion that carries everything ends its progress run with its closing line and tells
// success in the closing box.
TEST(GuardarComo, a_clean_conversion_logs_its_closing_line) {
    Conversion2007 c;
    ASSERT_EQ(convierte_cambiada(c, [](const std::string&) {}, "La conversión del dictamen se realizó con éxito."), 0)
        << c.e.log();
    ASSERT_FALSE(c.e.user.progress_calls.empty());
    EXPECT_EQ(c.e.user.progress_calls.back().texto, "La conversión del dictamen fue exitosa.");
    EXPECT_FALSE(c.e.user.progress_calls.back().bGira);
}

// Values without a place in the new year are counted in the summary and listed a screenful at
// a time; the conversion log holds them all.
TEST(GuardarComo, values_without_a_place_are_listed_in_the_summary) {
    Conversion2007 c;
    // An annex that the mapping never names, with 101 values.
    const auto anexo = [](const std::string& t) {
        run_sql(t, "CREATE TABLE 998 (IND_NUM SINGLE, C01 MEMO)");
        for (int i = 1; i <= 101; ++i)
            run_sql(t, "INSERT INTO 998 VALUES (?, ?)",
                    {Variant(static_cast<float>(i)), Variant("v" + std::to_string(i))});
    };
    ASSERT_EQ(convierte_cambiada(c, anexo,
                                 "La conversión del dictamen se realizó, pero 101 datos no pudieron convertirse; la "
                                 "lista está en el archivo " +
                                     c.e.program() + "TRANKOR08_NUEVO.txt."),
              0)
        << c.e.log();
    std::vector<std::string> resumen;
    bool dentro = false;
    for (const auto& p : c.e.user.progress_calls) {
        if (p.texto.rfind("Datos no convertidos", 0) == 0) dentro = true;
        if (p.texto.rfind("La conversión del dictamen", 0) == 0) dentro = false;
        if (dentro) resumen.push_back(p.texto);
    }
    ASSERT_EQ(resumen.size(), 102u);
    EXPECT_EQ(resumen[0], "Datos no convertidos : 101");
    EXPECT_EQ(resumen[1], "   Hoja 998, celda C del renglón de índice 1: v1 (sin lugar en el ejercicio nuevo)");
    EXPECT_EQ(resumen[101], "   ... y 1 más (todos en el archivo <<TRANKOR08_NUEVO.txt>>)");
    const std::string log = text::cp1252_to_utf8(Scene::read(c.e.path() / "TRANKOR08_NUEVO.txt"));
    EXPECT_NE(log.find("Dato no convertido : Hoja 998, celda C del renglón de índice 101: v101 (sin lugar"),
              std::string::npos);
}

// A conversion killed before its register row is committed never happened: the next start
// leaves no list of what it did not carry, and an earlier run's list of that name stays.
TEST(GuardarComo, a_conversion_killed_before_it_registers_leaves_no_list) {
    struct Caso {
        const char* punto;
        bool lista_anterior;
    };
    for (const Caso caso : {Caso{"conversion: workbook built", false}, Caso{"conversion: files in place", true},
                            Caso{"conversion: registered", false}}) {
        SCOPED_TRACE(caso.punto);
        Conversion2007 c;
        Scene& e = c.e;
        const fs::path lista = e.path() / "TRANKOR08_NUEVO.txt";
        if (caso.lista_anterior) std::ofstream(lista, std::ios::binary) << "lista de una conversión anterior\r\n";
        const pid_t hijo = ::fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            files::set_checkpoint_hook([punto = std::string(caso.punto)](std::string_view p) {
                if (p == punto) ::raise(SIGKILL);
            });
            e.user.answer_message(vbYes).answer_input("NUEVO");
            std::string ruta = c.base;
            common::giTipoDictamen = 1;
            pfGuardarComo(ruta, 1, c.viejo, "ACME.xls");
            ::_exit(0);
        }
        int estado = 0;
        ::waitpid(hijo, &estado, 0);
        ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << "the conversion was not killed";
        limpia_temporales(e.program());
        EXPECT_EQ(rows(e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'NUEVO'"), Rows{});
        if (caso.lista_anterior)
            EXPECT_EQ(Scene::read(lista), "lista de una conversión anterior\r\n");
        else
            EXPECT_FALSE(fs::exists(lista));
    }
}

// A conversion killed while it loads its package leaves the package's free texts in Deplano/.
// The next start removes them; and whether or not a start came in between, a restore of
// another report from its database never installs them as that report's.
TEST(GuardarComo, a_killed_conversions_free_texts_never_go_into_another_report) {
    for (const bool arranque : {true, false}) {
        SCOPED_TRACE(arranque ? "after the next start" : "without a start in between");
        Conversion2007 c;
        Scene& e = c.e;
        const pid_t padre = ::getpid();
        auto carga = e.services.carga_plano;
        e.services.carga_plano = [&e, carga, padre] {
            carga();
            std::ofstream(e.carpeta("dePlano") + "DFEFN1.txt", std::ios::binary) << "Notas de ACME\r\n";
            std::ofstream(e.carpeta("dePlano") + "DFEFOP.txt", std::ios::binary) << "Opinion de ACME\r\n";
            if (::getpid() != padre) ::raise(SIGKILL);
        };
        const pid_t hijo = ::fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            e.user.answer_message(vbYes).answer_input("NUEVO");
            std::string ruta = c.base;
            common::giTipoDictamen = 1;
            pfGuardarComo(ruta, 1, c.viejo, "ACME.xls");
            ::_exit(0);
        }
        int estado = 0;
        ::waitpid(hijo, &estado, 0);
        ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << "the conversion was not killed";
        ASSERT_TRUE(fs::exists(e.carpeta("dePlano") + "DFEFN1.txt"));

        if (arranque) {
            limpia_temporales(e.program());
            for (const char* n : {"DFEFN1.txt", "DFEFOP.txt"})
                EXPECT_FALSE(fs::exists(e.carpeta("dePlano") + n)) << n;
        }

        // Report OTRO, of another installation, restored from its database.
        const std::string fuente = e.carpeta("fuente") + "0002.mdb";
        testing::small_report_database(fuente, 2007, "OTRO", "OTR010101AB1", "Otro");
        std::ofstream(e.carpeta("fuente") + "0002OP.txt") << "opinion de OTRO";
        e.user.answer_open_file(fuente).answer_message(vbOK, "restauró correctamente");
        int16_t modo = 0;
        std::string ruta;
        ASSERT_EQ(pfRestauraDictamen(modo, ruta), -1) << e.log();
        const auto otro = rows(e.program() + "Master07.mdb", "SELECT EMP_ID FROM EMPRESA WHERE EMP_NCORTO = 'OTRO'");
        ASSERT_EQ(otro.size(), 1u);
        const std::string raiz = c.viejo + text::format(Variant(text::val(otro[0][0])), "0000");
        EXPECT_FALSE(fs::exists(raiz + "N1.txt")) << Scene::read(raiz + "N1.txt");
        EXPECT_EQ(Scene::read(raiz + "OP.txt"), "opinion de OTRO");
    }
}

}  // namespace
}  // namespace korvel::lifecycle
