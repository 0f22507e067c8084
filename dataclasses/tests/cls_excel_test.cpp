/*
 * Exercises the report data object that a component library provides, created by class name
 * through a component registry kept in a temporary folder, against a small catalogue and a yearly
 * master database built for each test. SetUp registers and creates the object, builds both
 * databases, and points the object at the folder and at 2008; TearDown puts the registry, settings
 * folder and config variable back. The tests drive readers, validation, period titles, writers,
 * report registration and upkeep. After a call they often check the stored rows through the
 * helpers and that each file starts with the lock marker again. Readers and most writers report
 * failures in sError while some calls raise VbError, so each test checks the channel its call
 * uses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

#include "common/base_lock.h"
#include "common/schema.h"
#include "common/report_data.h"
#include "platform/components/components.h"
#include "platform/settings/settings.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

using db::FieldType;
using korvel::testing::TempDir;

// Builds a field definition for the test tables: a size of 0 becomes 50, and only text fields
// accept zero-length values. For example col("Gir_Cve", T, 10) keeps size 10, while
// col("Cve_Sector", I) gets size 50.
db::FieldDef col(const char* name, FieldType type, int size = 0) {
    db::FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size ? size : 50;
    f.allow_zero_length = type == FieldType::Text;
    return f;
}

// A small catalogue with the tables the report data object reads, left locked.
void crea_catalogo(const std::string& ruta) {
    // Tables are created before any insert because each insert names one of them. CierraBase runs
    // only after all rows are in, so the catalogue starts out locked and the tests can check that
    // every call leaves it locked again.
    db::Database base = db::Database::create(ruta);
    const FieldType I = FieldType::Integer, T = FieldType::Text;
    const db::TableDef tablas[] = {
        {"C_GIRO", {col("Gir_Cve", T, 10), col("Gir_Des", T, 150), col("Cve_Sector", I)}, {}},
        {"CAT_SECTOR", {col("Cve_Sector", I), col("Descripcion", T, 150)}, {}},
        {"C_ESTADO", {col("Cve_Estado", I), col("Des_Estado", T)}, {}},
        {"c_Autoridad", {col("CVE_AUTORIDAD", I), col("DES_AUTORIDAD", T, 100)}, {}},
        {"c_Admin_Local", {col("CVE_AUTORIDAD", I), col("CVE_ADMIN", I), col("DES_ADMIN", T, 100)}, {}},
        {"c_locales", {col("CVE_ADMIN", I), col("DES_ADMIN", T, 100)}, {}},
        {"c_lgrandes", {col("CVE_ADMIN", I), col("DES_ADMIN", T, 100)}, {}},
        {"SeInserta", {col("imo_tipo", I), col("imo_ane", I), col("imo_ind", T, 20)}, {}},
        {"TIPOS_INDICE",
         {col("imo_dic", I), col("imo_tipo", I), col("imo_ane", I), col("imo_ind", T, 20), col("imo_col", I)},
         {}},
        {"C_PERIODO", {col("IMO_TIPO", I), col("IMO_ANE", I), col("PERIODO", T, 1)}, {}},
    };
    for (const auto& t : tablas) base.create_table(t);
    // The rows are shaped for the tests. c_Autoridad and c_Admin_Local are inserted out of key
    // order so the ordered readers show their sorting. TIPOS_INDICE repeats one row so
    // IndicesBloqueados must give it once. C_PERIODO gives annexes 1 to 5 the kinds A to E and
    // annex 6 a lower-case kind.
    const char* filas[] = {
        "INSERT INTO C_GIRO VALUES ('111', 'AGRICULTURA', 1)",
        "INSERT INTO C_GIRO VALUES ('222', 'MINERIA', 2)",
        "INSERT INTO CAT_SECTOR VALUES (1, 'PRIMARIO')",
        "INSERT INTO CAT_SECTOR VALUES (2, 'EXTRACTIVO')",
        "INSERT INTO C_ESTADO VALUES (1, 'AGUASCALIENTES')",
        "INSERT INTO c_Autoridad VALUES (7, 'SIETE')",
        "INSERT INTO c_Autoridad VALUES (5, 'CINCO')",
        "INSERT INTO c_Admin_Local VALUES (5, 30, 'TREINTA')",
        "INSERT INTO c_Admin_Local VALUES (5, 10, 'DIEZ')",
        "INSERT INTO c_Admin_Local VALUES (7, 20, 'VEINTE')",
        "INSERT INTO c_locales VALUES (1, 'LOCAL')",
        "INSERT INTO c_lgrandes VALUES (1, 'GRANDE')",
        "INSERT INTO SeInserta VALUES (2, 5, '1.2')",
        "INSERT INTO TIPOS_INDICE VALUES (1, 2, 3, '10', 4)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 2, 3, '10', 4)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 2, 3, '11', 5)",
        "INSERT INTO TIPOS_INDICE VALUES (1, 1, 3, '12', 6)",
        "INSERT INTO TIPOS_INDICE VALUES (2, 2, 3, '13', 7)",
        "INSERT INTO C_PERIODO VALUES (1, 1, 'A')",
        "INSERT INTO C_PERIODO VALUES (1, 2, 'B')",
        "INSERT INTO C_PERIODO VALUES (1, 3, 'C')",
        "INSERT INTO C_PERIODO VALUES (1, 4, 'D')",
        "INSERT INTO C_PERIODO VALUES (1, 5, 'E')",
        "INSERT INTO C_PERIODO VALUES (1, 6, 'a')",
    };
    for (const char* f : filas) base.execute(f);
    common::CierraBase(base);
}

// Treats a file as locked when its first byte is '#'. A missing or empty file makes get() return
// EOF, which is not '#', so such a file counts as unlocked.
bool bloqueada(const std::filesystem::path& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    return in.get() == '#';
}

// The values of one column over every row of a recordset.
std::vector<std::string> columna(db::Recordset& rs, std::string_view nombre) {
    std::vector<std::string> out;
    // Reads from the recordset's current position to its end, so it consumes the rows: a second
    // call on the same recordset returns an empty vector, as does an empty recordset.
    for (; !rs.eof(); rs.move_next()) out.push_back(rs[nombre].text_or_empty());
    return out;
}

// The report data object, created by class name as the templates' macros create it, over a
// folder with the catalogue and master databases of 2008.
class ReportDataTest : public ::testing::Test {
protected:
    // Declared first because catalogo and maestra below are initialised from it, and members
    // initialise in declaration order.
    TempDir dir;
    // Owns the created component; rd points into it and is valid only while object lives.
    std::unique_ptr<Component> object;
    common::ReportData* rd = nullptr;
    std::filesystem::path catalogo = dir / "Catalo08.mdb";
    std::filesystem::path maestra = dir / "Master08.mdb";
    // Holds XDG_CONFIG_HOME as SetUp found it, left empty when the variable was unset, so TearDown
    // can restore or remove it.
    std::optional<std::string> config_antes;

    void SetUp() override {
        // Registry and settings are pointed inside the temporary folder before any object is
        // created, so registrations and saved settings stay in this test's folder.
        set_component_registry(dir / "Componentes.reg");
        // The library reads the settings folder from the environment, as the program does.
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) config_antes = v;
        // Overwrites any existing value (third argument 1); the old one was saved just above.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        set_settings_folder(dir / "config" / "korvel");
        // Registers the class name with the library under KORVEL_RUNTIME_DIR, then creates the
        // object by that name as the templates do.
        register_component("Tessar.clsExcel", std::filesystem::path(KORVEL_RUNTIME_DIR) / "libTessar.so");
        object = create_object("Tessar.clsExcel");
        rd = dynamic_cast<common::ReportData*>(object.get());
        // A fatal failure here ends SetUp and gtest then skips the test body, so every test can
        // use rd unchecked.
        ASSERT_NE(rd, nullptr);
        // The file names carry the year's last two digits, Catalo08 and Master08, matching the
        // Ejercicio of 2008 set below. A year without such files makes the readers fail, as a
        // later test shows.
        crea_catalogo(catalogo.string());
        common::schema::crea_maestra(maestra.string(), 2008);
        rd->set_ElPath(dir.path().string() + "/");
        rd->set_Ejercicio("2008");
    }
    void TearDown() override {
        // Clearing the registry and settings folder keeps the next test from seeing paths inside
        // this test's folder.
        set_component_registry({});
        set_settings_folder({});
        // Puts the variable back as SetUp found it: either the saved value or no variable at all.
        if (config_antes)
            setenv("XDG_CONFIG_HOME", config_antes->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

    // Creates the master database of another year in the folder and makes it current.
    void ejercicio(int anio) {
        // Takes the year's last two digits by position: 2006 gives "06" and the file Master06.mdb.
        // The master is created before the year is switched, so the object finds it on its next
        // call.
        const std::string yy = std::to_string(anio).substr(2);
        common::schema::crea_maestra((dir / ("Master" + yy + ".mdb")).string(), anio);
        rd->set_Ejercicio(std::to_string(anio));
    }
    void ejecuta(const std::filesystem::path& base, const std::string& sql) {
        // Opens the base only for the duration of this one statement, so no handle is held across
        // object calls.
        common::BaseAbierta b(base.string());
        b->execute(sql);
    }
    std::vector<std::string> lee(const std::filesystem::path& base, const std::string& sql, std::string_view campo) {
        common::BaseAbierta b(base.string());
        // A snapshot recordset, read to the end by columna, gives the values of one field in row
        // order.
        auto rs = b->open_recordset(sql, db::RecordsetType::Snapshot);
        return columna(rs, campo);
    }
};

TEST_F(ReportDataTest, properties_start_empty_and_keep_what_is_set) {
    // A second object rather than the fixture's rd, so the defaults checked here are untouched by
    // SetUp's ElPath and Ejercicio.
    auto fresh = create_object("Tessar.clsExcel");
    auto* r = dynamic_cast<common::ReportData*>(fresh.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->sError(), "");
    EXPECT_EQ(r->ElPath(), "");
    EXPECT_EQ(r->Paso(), "");
    // Values are stored as given: the blanks around x survive the round trip.
    r->set_Dictamenactual(" x ");
    r->set_PasoGlobal("y");
    r->set_FechaInicioAnt("01/01/2007");
    r->set_sError("z");
    EXPECT_EQ(r->Dictamenactual(), " x ");
    EXPECT_EQ(r->PasoGlobal(), "y");
    EXPECT_EQ(r->FechaInicioAnt(), "01/01/2007");
    EXPECT_EQ(r->sError(), "z");
}

TEST_F(ReportDataTest, readers_read_the_catalogue_and_master_of_the_year_and_lock_them_again) {
    // PERSONA holds an E and a C row for the same RFC, so readers that filter on the person type
    // must return only one of them.
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('AAA010101AAA', 'E', 'UNO')");
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('BBB010101BBB', 'E', 'DOS')");
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('AAA010101AAA', 'C', 'CONTADOR')");
    ejecuta(maestra, "INSERT INTO ADICONTRI (PER_RFC, CONTRI_RAZON) VALUES ('AAA010101AAA', 'RAZON')");
    ejecuta(maestra, "INSERT INTO ADIREPR (PER_RFC, REPR_NONOTARIA) VALUES ('AAA010101AAA', '12')");
    // Two firms, so Despacho with an RFC has to filter while Despacho without one gives both.
    ejecuta(maestra, "INSERT INTO DESPACHO (DES_RFC, DES_NOM) VALUES ('DES010101AAA', 'FIRMA')");
    ejecuta(maestra, "INSERT INTO DESPACHO (DES_RFC, DES_NOM) VALUES ('OTR010101AAA', 'OTRA')");

    using Lector = std::function<common::ReportData::Filas()>;
    // Each case pairs a reader call with the column to read and the values expected in row order.
    // The lambdas capture rd by reference and run inside the loop. Carta(1) and Carta(-1) both
    // read the c_lgrandes row while Carta(0) reads c_locales. Auto_Competente gives 5 before 7
    // although 7 was inserted first.
    struct Case {
        const char* nombre;
        Lector leer;
        const char* campo;
        std::vector<std::string> valores;
    } cases[] = {
        {"Giro ignores its argument", [&] { return rd->Giro("111"); }, "Gir_Cve", {"111", "222"}},
        {"Sector of an activity", [&] { return rd->Sector("222"); }, "descripcion", {"EXTRACTIVO"}},
        {"Sector, all", [&] { return rd->Sector(); }, "Descripcion", {"PRIMARIO", "EXTRACTIVO"}},
        {"Estado", [&] { return rd->Estado(); }, "Des_Estado", {"AGUASCALIENTES"}},
        {"Entidad", [&] { return rd->Entidad(); }, "Des_Estado", {"AGUASCALIENTES"}},
        {"Carta 0", [&] { return rd->Carta(0); }, "DES_ADMIN", {"LOCAL"}},
        {"Carta 1", [&] { return rd->Carta(1); }, "DES_ADMIN", {"GRANDE"}},
        {"Carta -1", [&] { return rd->Carta(-1); }, "DES_ADMIN", {"GRANDE"}},
        {"Auto_Competente ordered", [&] { return rd->Auto_Competente(); }, "CVE_AUTORIDAD", {"5", "7"}},
        {"Admin_Local of 5 ordered", [&] { return rd->Admin_Local(5); }, "DES_ADMIN", {"DIEZ", "TREINTA"}},
        {"ExtraePersona trims the type", [&] { return rd->ExtraePersona(" E "); }, "PER_NOM", {"UNO", "DOS"}},
        {"Contribuyente of an RFC", [&] { return rd->Contribuyente("BBB010101BBB"); }, "PER_NOM", {"DOS"}},
        {"Contador", [&] { return rd->Contador(); }, "PER_NOM", {"CONTADOR"}},
        {"sWhere is not trimmed", [&] { return rd->Contribuyente(" BBB010101BBB"); }, "PER_NOM", {}},
        {"a quote in a key is only a character", [&] { return rd->Contribuyente("x' OR 'a'='a"); }, "PER_NOM", {}},
        {"Representante", [&] { return rd->Representante(); }, "PER_NOM", {}},
        {"Contribuyente2", [&] { return rd->Contribuyente2("AAA010101AAA"); }, "CONTRI_RAZON", {"RAZON"}},
        {"Representante2", [&] { return rd->Representante2("AAA010101AAA"); }, "REPR_NONOTARIA", {"12"}},
        {"Despacho, all", [&] { return rd->Despacho(); }, "DES_NOM", {"FIRMA", "OTRA"}},
        {"Despacho of an RFC", [&] { return rd->Despacho("OTR010101AAA"); }, "DES_NOM", {"OTRA"}},
    };
    // sError is primed with a dummy before each read, so the check below shows that a successful
    // read clears it.
    for (auto& c : cases) {
        rd->set_sError("previous");
        auto rs = c.leer();
        // ASSERT stops the test at the first reader that gives no rows object, printing its error.
        ASSERT_NE(rs, nullptr) << c.nombre << ": " << rd->sError();
        EXPECT_EQ(rd->sError(), "") << c.nombre;
        EXPECT_EQ(columna(*rs, c.campo), c.valores) << c.nombre;
        // Both files must be locked again after every read, whichever of them the reader used.
        EXPECT_TRUE(bloqueada(catalogo)) << c.nombre;
        EXPECT_TRUE(bloqueada(maestra)) << c.nombre;
    }
}

TEST_F(ReportDataTest, a_failed_reader_gives_no_rows_and_the_query_error) {
    rd->set_Ejercicio("2007");  // no Master07.mdb, no Catalo07.mdb
    // A reader that cannot open its base returns null. Its message starts with "Error No.: " and
    // carries a "\r\nDescripción: " line.
    EXPECT_EQ(rd->Contribuyente(), nullptr);
    EXPECT_EQ(rd->sError().rfind("Error No.: ", 0), 0u) << rd->sError();
    EXPECT_NE(rd->sError().find("\r\nDescripción: "), std::string::npos);

    rd->set_Ejercicio("2008");
    // With the catalogue present, dropping the table Estado queries makes the query itself fail
    // with the number shown. The catalogue is relocked all the same.
    ejecuta(catalogo, "DROP TABLE C_ESTADO");
    EXPECT_EQ(rd->Estado(), nullptr);
    EXPECT_EQ(rd->sError().rfind("Error No.: -2147217865\r\n", 0), 0u) << rd->sError();
    EXPECT_TRUE(bloqueada(catalogo));

    // A later successful read clears the error left by the failed one.
    ASSERT_NE(rd->Giro(), nullptr);
    EXPECT_EQ(rd->sError(), "");
}

TEST_F(ReportDataTest, protege_gives_the_password_for_the_exact_access_code_only) {
    // Only the exact access code, with its case and without blanks, returns the password. Any
    // other string, the empty one included, returns an empty string.
    struct Case {
        const char* codigo;
        const char* clave;
    } cases[] = {{"Wq7tZeLx2", "Xk9pVe5N"}, {"wq7tzelx2", ""}, {"WQ7TZELX2", ""}, {"", ""}, {" Wq7tZeLx2", ""}};
    for (const auto& c : cases) EXPECT_EQ(rd->Protege(c.codigo), c.clave) << c.codigo;

    // Both are settings with the program's values as defaults.
    SaveSetting("KorvelExcel", "Config", "ClaveProtege", "otro");
    SaveSetting("KorvelExcel", "Config", "ClaveHoja", "nueva");
    // The saved settings replace both defaults: the old code stops working, and the saved code
    // returns the saved password. The settings folder is inside the test folder, so this does not
    // reach other tests.
    EXPECT_EQ(rd->Protege("Wq7tZeLx2"), "");
    EXPECT_EQ(rd->Protege("otro"), "nueva");
}

TEST_F(ReportDataTest, validar_applies_the_library_rules_and_the_objects_year) {
    // Validar takes the value by reference and may rewrite it, then the rule number, a string
    // passed as antes and an error flag. It returns the value in upper case and only ever raises
    // the flag. Rule 50 flags a second "@", a dot right after "@", a hyphen and a trailing dot.
    // Rule 6 turns "S" into "SI" and flags anything else. Rule 5 flags 31/02/2008.
    struct Case {
        const char* valor;
        int16_t tipo;
        const char* resultado;
        int16_t error;
    } cases[] = {
        {"s", 40, "S", 0},  // no yes/no rule under 40
        {"quizas", 40, "QUIZAS", 0},
        {"abc 123", 39, "ABC 123", 0},  // no letters rule under 39
        {"ab@cd.mx", 50, "AB@CD.MX", 0},
        {"a@cd.mx", 50, "A@CD.MX", 1},  // one character before "@"
        {"ab@.cd", 50, "AB@.CD", 1},
        {"ab@c@d.mx", 50, "AB@C@D.MX", 1},
        {"ab-c@cd.mx", 50, "AB-C@CD.MX", 1},
        {"ab@cd.mx.", 50, "AB@CD.MX.", 1},
        {"S", 6, "SI", 0},
        {"x", 6, "X", 1},
        {"31/02/2008", 5, "31/02/2008", 1},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case, because Validar may write back into valor.
        std::string valor = c.valor, antes = "antes";
        int16_t error = 0;
        EXPECT_EQ(rd->Validar(valor, c.tipo, antes, error), c.resultado) << c.valor << " " << c.tipo;
        EXPECT_EQ(error, c.error) << c.valor << " " << c.tipo;
    }
    // The flag is never set back to 0.
    std::string valor = "ab@cd.mx", antes;
    int16_t error = 1;
    rd->Validar(valor, 50, antes, error);
    EXPECT_EQ(error, 1);
    // Dates follow the object's fiscal year: 1997 keeps two-digit years.
    for (const char* anio : {"1997", "2008"}) {
        // The date rule reads the object's Ejercicio at each call. With 1997, 010197 becomes
        // 01/01/97 without error; with 2008 the same input raises the flag, and its text is not
        // checked.
        rd->set_Ejercicio(anio);
        valor = "010197";
        error = 0;
        const std::string r = rd->Validar(valor, 5, antes, error);
        if (std::string(anio) == "1997") {
            EXPECT_EQ(r, "01/01/97");
        }
        EXPECT_EQ(error, std::string(anio) == "1997" ? 0 : 1) << anio;
    }
    // A negative number comes back with its sign, in the argument too.
    valor = "-0012";
    error = 0;
    // Rule 11 drops leading zeros and keeps the sign: -0012 gives -12.
    EXPECT_EQ(rd->Validar(valor, 11, antes, error), "-12");
    EXPECT_EQ(valor, "-12");
}

TEST_F(ReportDataTest, se_inserta_looks_the_key_up_in_the_catalogue_of_the_given_year) {
    // The arguments trace against the row SeInserta(2, 5, '1.2'): the first matches imo_ane 5, the
    // third imo_tipo 2 and the fourth imo_ind. A match returns 0 and any miss returns 1, including
    // a key with quotes in it, which is compared as text.
    EXPECT_EQ(rd->SeInserta(5, "2008", 2, "1.2"), 0);
    EXPECT_EQ(rd->SeInserta(5, "2008", 2, "1.3"), 1);
    EXPECT_EQ(rd->SeInserta(4, "2008", 2, "1.2"), 1);
    EXPECT_EQ(rd->SeInserta(5, "2008", 2, "1.2' OR ''='"), 1);
    EXPECT_TRUE(bloqueada(catalogo));
    // Unlike the readers, a missing catalogue for the given year raises VbError instead of setting
    // sError.
    try {
        rd->SeInserta(5, "2007", 2, "1.2");
        ADD_FAILURE() << "a missing catalogue raises";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 3024);
    }
}

// One period-title case. The heading goes in as the in/out Variant, the annex selects a C_PERIODO
// row whose letter is the kind, and the four dates are the object's properties before the call.
struct Periodo {
    const char* nombre;
    Variant encabezado;
    int16_t anexo;
    const char* inicio_act;
    const char* fin_act;
    const char* inicio_ant;
    const char* fin_ant;
    const char* paso;  // Paso afterwards ("antes" when unchanged)
    Variant concepto;  // psConcepto afterwards
};

TEST_F(ReportDataTest, pon_periodo_builds_the_title_of_each_kind) {
    // Only kind A writes the title back into the heading. B adds the "DEL <start>" part, and D and
    // E drop the previous year. A previous end with the same day and month adds " Y DE 2007";
    // another one adds " Y AL 30 DE JUNIO DE  2007". The end "1/7/2008" shows the day taken as its
    // first two characters, "1/".
    const char* a = "01/01/2008";
    const char* b = "31/12/2008";
    const char* c = "01/01/2007";
    const char* d = "31/12/2007";
    // Headings 1993 (with blanks) and 2013 are refused and leave Paso as "antes", while 1999 and
    // 2010 are accepted. Annex 6 holds the lower-case kind and annex 9 has no row; neither changes
    // Paso. In "years from the end dates" the title uses 2009 and 2005 from the dates, not the
    // 2010 heading.
    const Periodo cases[] = {
        {"A", Variant("2008"), 1, a, b, c, d, "AL 31 DE DICIEMBRE DE  2008 Y DE 2007",
         Variant("AL 31 DE DICIEMBRE DE  2008 Y DE 2007")},
        {"B", Variant(int16_t{2008}), 2, a, b, c, d, "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008 Y DE 2007",
         Variant(int16_t{2008})},
        {"C", Variant("2008"), 3, a, b, c, d, "31 DE DICIEMBRE DE  2008 Y DE 2007", Variant("2008")},
        {"D", Variant("2008"), 4, a, b, c, d, "31 DE DICIEMBRE DE  2008", Variant("2008")},
        {"E", Variant("2008"), 5, a, b, c, d, "AL 31 DE DICIEMBRE DE  2008", Variant("2008")},
        {"A other previous end", Variant("2008"), 1, a, b, "01/07/2006", "30/06/2007",
         "AL 31 DE DICIEMBRE DE  2008 Y AL 30 DE JUNIO DE  2007",
         Variant("AL 31 DE DICIEMBRE DE  2008 Y AL 30 DE JUNIO DE  2007")},
        {"B other previous period", Variant("2008"), 2, a, b, "01/07/2006", "30/06/2007",
         "DEL 01 DE ENERO AL 31 DE DICIEMBRE DE  2008 Y DEL 01 DE JULIO AL 30 DE JUNIO DE  2007", Variant("2008")},
        {"C other previous end", Variant("2008"), 3, a, b, "01/07/2006", "30/06/2007",
         "31 DE DICIEMBRE DE  2008 Y AL 30 DE JUNIO DE  2007", Variant("2008")},
        {"A empty previous end", Variant("2008"), 1, a, b, c, "", "AL 31 DE DICIEMBRE DE  2008 Y AL    DE   DE  2007",
         Variant("AL 31 DE DICIEMBRE DE  2008 Y AL    DE   DE  2007")},
        {"A short previous end", Variant("2008"), 1, a, b, c, "1/1/07", "AL 31 DE DICIEMBRE DE  2008",
         Variant("AL 31 DE DICIEMBRE DE  2008")},
        {"years from the end dates", Variant("2010"), 3, "01/01/2009", "31/12/2009", "01/01/2005", "31/12/2005",
         "31 DE DICIEMBRE DE  2009 Y DE 2005", Variant("2010")},
        {"end not a date keeps the year", Variant("2008"), 4, a, "31/13/2009", c, d, "31 DE   DE  2008",
         Variant("2008")},
        {"end without leading zeros", Variant("2008"), 4, a, "1/7/2008", c, d, "1/ DE   DE  2008", Variant("2008")},
        {"heading 1999", Variant("1999"), 4, a, b, c, d, "31 DE DICIEMBRE DE  2008", Variant("1999")},
        {"heading 2013", Variant("2013"), 4, a, b, c, d, "antes", Variant("2013")},
        {"heading 1993", Variant(" 1993 "), 4, a, b, c, d, "antes", Variant(" 1993 ")},
        {"lower-case kind", Variant("2008"), 6, a, b, c, d, "antes", Variant("2008")},
        {"no catalogue row", Variant("2008"), 9, a, b, c, d, "antes", Variant("2008")},
        {"empty current end", Variant("2008"), 1, a, "", c, d, "antes", Variant("2008")},
    };
    // Every property is reset per case because PonPeriodo can fill empty dates, as the next test
    // shows. Paso is primed with "antes" to see whether the call wrote it.
    for (const auto& p : cases) {
        rd->set_Ejercicio("2008");
        rd->set_FechaInicioAct(p.inicio_act);
        rd->set_FechaFinalAct(p.fin_act);
        rd->set_FechaInicioAnt(p.inicio_ant);
        rd->set_FechaFinalAnt(p.fin_ant);
        rd->set_Paso("antes");
        Variant concepto = p.encabezado;
        // concepto is a fresh copy, so each case starts from its own heading even when kind A
        // overwrites it.
        rd->PonPeriodo(concepto, 1, Variant(p.anexo));
        EXPECT_EQ(rd->Paso(), p.paso) << p.nombre;
        EXPECT_EQ(concepto, p.concepto) << p.nombre;
        EXPECT_TRUE(bloqueada(catalogo)) << p.nombre;
    }
}

TEST_F(ReportDataTest, pon_periodo_fills_empty_dates_unless_the_heading_is_refused) {
    // A refused heading returns before the dates are touched, so the current end stays empty.
    Variant concepto("1993");
    rd->PonPeriodo(concepto, 1, Variant(int16_t{1}));
    EXPECT_EQ(rd->FechaFinalAct(), "");

    concepto = Variant("2008");
    // With an accepted heading, each empty date is filled with "  /  /  ". Paso then ends empty
    // and the heading stays, unlike the earlier case where only the current end was empty and Paso
    // kept its value.
    rd->PonPeriodo(concepto, 1, Variant(int16_t{1}));
    for (const auto& f : {rd->FechaInicioAct(), rd->FechaFinalAct(), rd->FechaInicioAnt(), rd->FechaFinalAnt()})
        EXPECT_EQ(f, "  /  /  ");
    EXPECT_EQ(concepto, Variant("2008"));
    EXPECT_EQ(rd->Paso(), "");
}

TEST_F(ReportDataTest, pon_periodo_raises_its_errors_and_locks_the_catalogue_again) {
    // Each failure raises VbError with the number its case names. The catalogue must be relocked
    // even though the call left by an exception.
    struct Case {
        const char* nombre;
        const char* ejercicio;
        Variant encabezado;
        Variant anexo;
        long numero;
    } cases[] = {
        {"year beyond 16 bits", "40000", Variant("2008"), Variant(int16_t{1}), 6},
        {"Null heading", "2008", Variant::null(), Variant(int16_t{1}), 94},
        {"annex not a number", "2008", Variant("2008"), Variant("1 OR 1=1"), 3075},
        {"missing catalogue", "2007", Variant("2008"), Variant(int16_t{1}), 3024},
    };
    for (auto& c : cases) {
        rd->set_Ejercicio(c.ejercicio);
        rd->set_FechaFinalAct("31/12/2008");
        try {
            rd->PonPeriodo(c.encabezado, 1, c.anexo);
            ADD_FAILURE() << c.nombre;
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), c.numero) << c.nombre;
        }
        EXPECT_TRUE(bloqueada(catalogo)) << c.nombre;
    }
}

// ---- writers ----

TEST_F(ReportDataTest, guarda_contribuyente_inserts_then_updates_the_taxpayer_row) {
    // An accountant row with the same RFC must survive: the taxpayer writer changes only the type
    // E row.
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('AAA010101AAA', 'C', 'CONTADOR')");
    // The record is a pipe-separated list whose fields are already SQL literals, quotes and NULL
    // included, with a trailing pipe. On insert the call rewrites it into the comma-joined value
    // list without that pipe. The ninth field lands in PER_EDO and the twelfth in PER_MAIL.
    std::string registro =
        "'NOMBRE, S.A.'|'AAA010101AAA'|NULL|'CALLE'|'COL'|'DEL'|'POB'|'01000'|9|'EXT'|'555'|'a@b.mx'|";
    rd->GuardaContribuyente("AAA010101AAA", registro);
    EXPECT_EQ(rd->sError(), "");
    EXPECT_EQ(registro, "'NOMBRE, S.A.','AAA010101AAA',NULL,'CALLE','COL','DEL','POB','01000',9,'EXT','555','a@b.mx'");
    EXPECT_TRUE(bloqueada(maestra));
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='E'", "PER_NOM"),
              std::vector<std::string>{"NOMBRE, S.A."});
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='E'", "PER_MAIL"), std::vector<std::string>{"a@b.mx"});
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='E'", "PER_EDO"), std::vector<std::string>{"9"});

    // The second call updates the same row, and the row may change its RFC.
    registro = "'OTRO NOMBRE'|'BBB010101BBB'|'CURP'|'C2'|'O''Brien'|'D'|'P'|'02000'|'10'|'E'|'1'|'c@d.mx'|";
    // The key argument is still the old RFC, and the row it finds takes the record's new RFC.
    rd->GuardaContribuyente("AAA010101AAA", registro);
    EXPECT_EQ(rd->sError(), "");
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='E'", "PER_RFC"),
              std::vector<std::string>{"BBB010101BBB"});
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='E'", "PER_COL"), std::vector<std::string>{"O'Brien"});
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='E'", "PER_MAIL"), std::vector<std::string>{"c@d.mx"});
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='C'", "PER_NOM"), std::vector<std::string>{"CONTADOR"});
    EXPECT_TRUE(bloqueada(maestra));
}

TEST_F(ReportDataTest, the_record_layout_follows_the_fiscal_year) {
    // The record layout depends on the year. 2006 takes eleven fields with no trailing pipe, 2007
    // the same eleven with a trailing pipe, and both are rewritten to the same list. The eleventh
    // field lands in PER_TEL.
    struct Case {
        int anio;
        const char* registro;
        const char* reescrito;
        const char* rfc;
        const char* sql;  // a check of the stored row
        const char* campo;
        const char* valor;
    } cases[] = {
        {2006, "'N'|'R06'|NULL|'D'|'C'|'L'|'P'|'1'|1|'X'|'T'", "'N','R06',NULL,'D','C','L','P','1',1,'X','T'", "R06",
         "SELECT * FROM PERSONA WHERE PER_RFC='R06'", "PER_TEL", "T"},
        {2007, "'N'|'R07'|NULL|'D'|'C'|'L'|'P'|'1'|1|'X'|'T'|", "'N','R07',NULL,'D','C','L','P','1',1,'X','T'", "R07",
         "SELECT * FROM PERSONA WHERE PER_RFC='R07'", "PER_TEL", "T"},
    };
    for (const auto& c : cases) {
        // ejercicio creates the year's master and makes it current, so each case writes to its own
        // file.
        ejercicio(c.anio);
        const std::string yy = std::to_string(c.anio).substr(2);
        std::string registro = c.registro;
        rd->GuardaContribuyente(c.rfc, registro);
        EXPECT_EQ(rd->sError(), "") << c.anio;
        EXPECT_EQ(registro, c.reescrito) << c.anio;
        EXPECT_EQ(lee(dir / ("Master" + yy + ".mdb"), c.sql, c.campo), std::vector<std::string>{c.valor}) << c.anio;
    }
    // A 2007 update sets eleven columns and reads no twelfth field.
    std::string registro = "'M'|'R07'|NULL|'D'|'C'|'L'|'P'|'1'|1|'X'|'U'|";
    rd->GuardaContribuyente("R07", registro);
    EXPECT_EQ(rd->sError(), "");
    EXPECT_EQ(lee(dir / "Master07.mdb", "SELECT * FROM PERSONA WHERE PER_TPO='E'", "PER_NOM"),
              std::vector<std::string>{"M"});
}

TEST_F(ReportDataTest, every_writer_inserts_and_updates_its_own_table) {
    using Guarda = void (common::ReportData::*)(const std::string&, std::string&);
    // All writers share the signature (key, record by reference), so a member-function pointer
    // table runs each through an insert and then an update on key K1. Each case reads the one
    // column that differs between its two records. The firm row is keyed by the first argument:
    // DES_RFC is K1 though the record holds no RFC.
    struct Case {
        const char* nombre;
        Guarda guarda;
        const char* alta;
        const char* cambio;
        const char* consulta;
        const char* campo;
        const char* antes;
        const char* despues;
    } cases[] = {
        {"Contador", &common::ReportData::GuardaContador, "'N'|'K1'|NULL|'EXT'|'D'|'C'|'L'|'P'|'1'|1|'T'|'m'|",
         "'N'|'K1'|NULL|'EXT2'|'D'|'C'|'L'|'P'|'1'|1|'T'|'m2'|", "SELECT * FROM PERSONA WHERE PER_TPO='C'", "PER_EXT",
         "EXT", "EXT2"},
        {"Representante", &common::ReportData::GuardaRepresentante,
         "'N'|'K1'|NULL|'D'|'C'|'L'|'P'|'1'|1|'S'|'T'|'V1'|'m'|",
         "'N'|'K1'|NULL|'D'|'C'|'L'|'P'|'1'|1|'S'|'T'|'V2'|'m'|", "SELECT * FROM PERSONA WHERE PER_TPO='R'", "PER_DES",
         "V1", "V2"},
        {"Adquiriente", &common::ReportData::GuardaAdquiriente, "'N'|'K1'|NULL|'D'|'C'|'1'|'T1'|'L'|'P'|1|",
         "'N'|'K1'|NULL|'D'|'C'|'1'|'T2'|'L'|'P'|1|", "SELECT * FROM PERSONA WHERE PER_TPO='A'", "PER_TEL", "T1", "T2"},
        {"SociedadEmisora", &common::ReportData::GuardaSociedadEmisora, "'N'|'K1'|'D'|'C'|'1'|'T'|'L'|'P'|1|",
         "'N2'|'K1'|'D'|'C'|'1'|'T'|'L'|'P'|1|", "SELECT * FROM PERSONA WHERE PER_TPO='S'", "PER_NOM", "N", "N2"},
        {"Despacho", &common::ReportData::GuardaDespacho, "'C'|'FIRMA'|7|'T'|", "'C'|'FIRMA'|8|'T'|",
         "SELECT * FROM DESPACHO WHERE DES_RFC='K1'", "DES_NUM", "7", "8"},
        {"Representante2", &common::ReportData::GuardaRepresentante2,
         "'K1'|'1'|'2'|'01/01/2008'|'4'|'5'|'JALISCO'|", "'K1'|'1'|'2'|'01/01/2008'|'4'|'5'|'COLIMA'|",
         "SELECT * FROM ADIREPR", "REPR_ENTIDADNOT", "JALISCO", "COLIMA"},
        {"Contribuyente2", &common::ReportData::GuardaContribuyente2, "'R'|'D'|'P'|'I'|'A'|'S1'|",
         "'R'|'D'|'P'|'I'|'A'|'S2'|", "SELECT * FROM ADICONTRI WHERE PER_RFC='K1'", "CONTRI_SECTOR", "S1", "S2"},
    };
    for (const auto& c : cases) {
        std::string registro = c.alta;
        (rd->*c.guarda)("K1", registro);
        // GuardaDespacho leaves " : " in sError even on success, so for it only the first three
        // characters are compared. For the other writers, substr with npos compares the whole
        // string against empty.
        EXPECT_EQ(rd->sError().substr(0, c.guarda == &common::ReportData::GuardaDespacho ? 3 : std::string::npos),
                  c.guarda == &common::ReportData::GuardaDespacho ? " : " : "")
            << c.nombre << ": " << rd->sError();
        EXPECT_EQ(lee(maestra, c.consulta, c.campo), std::vector<std::string>{c.antes}) << c.nombre;
        registro = c.cambio;
        (rd->*c.guarda)("K1", registro);
        EXPECT_EQ(registro, c.cambio) << c.nombre << ": an update leaves the record as it was";
        EXPECT_EQ(lee(maestra, c.consulta, c.campo), std::vector<std::string>{c.despues}) << c.nombre << rd->sError();
        EXPECT_TRUE(bloqueada(maestra)) << c.nombre;
    }
}

TEST_F(ReportDataTest, up_to_2006_the_additional_tables_have_their_older_columns) {
    // Up to 2006 the additional-taxpayer record has five fields and the representative record six,
    // both without a trailing pipe. The fifth field lands in CONTRI_ACTIVIDAD and the sixth in
    // REPR_FECAPOSTILLA.
    ejercicio(2006);
    std::string registro = "'R'|'D'|'P'|'I'|'A'";
    rd->GuardaContribuyente2("K6", registro);
    EXPECT_EQ(rd->sError(), "");
    EXPECT_EQ(registro, "'R','D','P','I','A'");
    EXPECT_EQ(lee(dir / "Master06.mdb", "SELECT * FROM ADICONTRI", "CONTRI_ACTIVIDAD"), std::vector<std::string>{"A"});
    registro = "'K6'|'1'|'2'|'3'|'4'|'5'";
    rd->GuardaRepresentante2("K6", registro);
    EXPECT_EQ(rd->sError(), "");
    EXPECT_EQ(lee(dir / "Master06.mdb", "SELECT * FROM ADIREPR", "REPR_FECAPOSTILLA"), std::vector<std::string>{"5"});
}

TEST_F(ReportDataTest, a_field_that_is_not_an_sql_value_fails_the_statement) {
    // Each record has one field that is not a single SQL value: bare text, extra statements, an
    // extra condition, or an unclosed quote.
    const char* malos[] = {
        "NOMBRE|'R'|NULL|'D'|'C'|'L'|'P'|'1'|1|'X'|'T'|'m'|",  // text without quotes
        "'N'|'R'|NULL|'D'|'C'|'L'|'P'|'1'|1|'X'|'T'|'m'); DELETE FROM PERSONA; --|",
        "'N'|'R'|NULL|'D'|'C'|'L'|'P'|'1'|1 OR 1=1|'X'|'T'|'m'|",
        "'N'|'R'|NULL|'D'|'C'|'L'|'P'|'1'|1|'X'|'T'|'sin cerrar|",
    };
    // This existing row lets the key OTRO take the update path. At the end it is still the only
    // row, so no bad record inserted, changed or deleted anything.
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('OTRO', 'E', 'QUEDA')");
    for (const char* m : malos) {
        for (const char* rfc : {"NUEVO", "OTRO"}) {  // insert path, then update path
            std::string registro = m;
            rd->GuardaContribuyente(rfc, registro);
            EXPECT_EQ(rd->sError().rfind("Error No.: ", 0), 0u) << m << ": " << rd->sError();
            EXPECT_TRUE(bloqueada(maestra));
        }
    }
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA", "PER_NOM"), std::vector<std::string>{"QUEDA"});
}

TEST_F(ReportDataTest, a_short_or_empty_record_raises_to_the_caller_and_the_file_is_locked_again) {
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('OTRO', 'E', 'QUEDA')");
    // A record with fewer fields than the layout raises VbError to the caller instead of setting
    // sError. So does an empty record on the insert path, with another number. The master is
    // relocked after both.
    std::string corto = "'N'|'R'";
    try {
        rd->GuardaContribuyente("OTRO", corto);
        ADD_FAILURE() << "a short record raises";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 9);
    }
    std::string vacio;
    try {
        rd->GuardaContribuyente("NUEVO", vacio);
        ADD_FAILURE() << "an empty record raises on the insert path";
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), 5);
    }
    EXPECT_TRUE(bloqueada(maestra));
}

TEST_F(ReportDataTest, guarda_despacho_sets_the_firm_of_the_accountant_stored_on_the_same_object) {
    // A taxpayer row shares the accountant's RFC, to show that only the type C row receives the
    // firm.
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO, PER_NOM) VALUES ('CON', 'E', 'TAXPAYER')");
    std::string firma = "'C'|'FIRMA'|1|'T'|";
    rd->GuardaDespacho("DES", firma);  // no accountant yet: no person changes
    EXPECT_EQ(rd->sError(), " : ");
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA", "DES_DES"), std::vector<std::string>{""});

    std::string contador = "'N'|'CON'|NULL|'EXT'|'D'|'C'|'L'|'P'|'1'|1|'T'|'m'|";
    // Saving an accountant on this object is what lets the next GuardaDespacho name a person: it
    // then sets DES_DES of that accountant's row to the firm's key.
    rd->GuardaContador("CON", contador);
    firma = "'C'|'FIRMA'|1|'T'|";
    rd->GuardaDespacho("DES", firma);
    EXPECT_EQ(rd->sError(), " : ");
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='C'", "DES_DES"), std::vector<std::string>{"DES"});
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA WHERE PER_TPO='E'", "DES_DES"), std::vector<std::string>{""});
    EXPECT_EQ(lee(maestra, "SELECT * FROM DESPACHO", "DES_RFC"), std::vector<std::string>{"DES"});
}

// A person or firm typed in another case, or with blanks around its RFC, keeps one row keyed in
// upper case, whether the writer inserts it or updates it; the firm the accountant names too.
TEST_F(ReportDataTest, writers_key_people_and_firms_by_their_rfc_in_upper_case) {
    // The database is not reset between spellings, so the first pass inserts and the later ones
    // update. After each pass, every table holds a single row keyed in upper case without blanks.
    for (const char* tecleado : {" pegj7605101p8 ", "PEGJ7605101P8", "Pegj7605101p8"}) {
        SCOPED_TRACE(tecleado);
        std::string contador = "'N'|'" + std::string(tecleado) + "'|NULL|'EXT'|'D'|'C'|'L'|'P'|'1'|1|'T'|'m'|";
        rd->GuardaContador(tecleado, contador);
        EXPECT_EQ(rd->sError(), "");
        std::string firma = "'C'|'FIRMA'|1|'T'|";
        // The firm key has a leading blank and lower case; it is stored, and named in the
        // accountant's row, as DPA990101AB2.
        rd->GuardaDespacho(" dpa990101ab2", firma);
        EXPECT_EQ(rd->sError(), " : ");
        EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA", "PER_RFC"), std::vector<std::string>{"PEGJ7605101P8"});
        EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA", "DES_DES"), std::vector<std::string>{"DPA990101AB2"});
        EXPECT_EQ(lee(maestra, "SELECT * FROM DESPACHO", "DES_RFC"), std::vector<std::string>{"DPA990101AB2"});
    }
}

TEST_F(ReportDataTest, guarda_contrib_esp_changes_a_registered_report_only) {
    // GuardaContribEsp finds a report by its short name and sets its ESP_TIPO. An unknown name
    // adds no row and sets no error.
    ejecuta(maestra, "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, ESP_TIPO) VALUES (1, 'Uno', 0)");
    rd->GuardaContribEsp("Uno", 3);
    EXPECT_EQ(rd->sError(), "");
    rd->GuardaContribEsp("Dos", 4);
    EXPECT_EQ(rd->sError(), "");
    EXPECT_EQ(lee(maestra, "SELECT * FROM EMPRESA", "ESP_TIPO"), std::vector<std::string>{"3"});
    EXPECT_TRUE(bloqueada(maestra));
}

TEST_F(ReportDataTest, guarda_cambios_plataforma_marks_the_person_of_the_kind_given) {
    // The kind in the second argument picks the row by PER_TPO. Ordered by type, the C row comes
    // first, so 2 marks the accountant's row with status 1 and leaves the E row empty.
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO) VALUES ('R1', 'E')");
    ejecuta(maestra, "INSERT INTO PERSONA (PER_RFC, PER_TPO) VALUES ('R1', 'C')");
    rd->GuardaCambiosPlataforma("R1", 2);
    EXPECT_EQ(rd->sError(), "");
    EXPECT_EQ(lee(maestra, "SELECT * FROM PERSONA ORDER BY PER_TPO", "PER_STATUS"),
              (std::vector<std::string>{"1", ""}));
    rd->GuardaCambiosPlataforma("R1", 3);  // no condition: an invalid statement
    EXPECT_EQ(rd->sError().rfind("Error No.: ", 0), 0u) << rd->sError();
    EXPECT_TRUE(bloqueada(maestra));
}

TEST_F(ReportDataTest, indices_bloqueados_gives_each_locked_cell_once) {
    // TIPOS_INDICE holds the row '10',4 twice; the result lists it once and leaves out the rows
    // '12',6 and '13',7. Row order is not fixed, so the cells are sorted before comparing.
    auto rs = rd->IndicesBloqueados(1, 3);
    ASSERT_NE(rs, nullptr) << rd->sError();
    std::vector<std::string> celdas;
    for (; !rs->eof(); rs->move_next())
        celdas.push_back((*rs)["IMO_IND"].text_or_empty() + ":" + (*rs)["IMO_COL"].text_or_empty());
    std::sort(celdas.begin(), celdas.end());
    EXPECT_EQ(celdas, (std::vector<std::string>{"10:4", "11:5"}));
    EXPECT_EQ(rd->sError(), "");
    EXPECT_TRUE(bloqueada(catalogo));
}

// ---- registration and upkeep ----

TEST_F(ReportDataTest, save_as_registers_the_new_name_with_the_next_number) {
    // SaveAs reads "new,existing" from the name, rewrites the argument to the new name, and
    // inserts a row numbered one past the largest EMP_ID: 4 gives 5. The row gets the path
    // argument, the fourth argument as ESP_TIPO, and a single blank as PER_RFC. Success returns 1.
    ejecuta(maestra, "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, EMP_RUTA, DIC_TIPO) VALUES (4, 'Viejo', '/x/', 1)");
    std::string nombre = "Nuevo,Viejo";
    EXPECT_EQ(rd->SaveAs("2", nombre, "/r/", 3), 1) << rd->sError();
    EXPECT_EQ(nombre, "Nuevo");
    EXPECT_EQ(lee(maestra, "SELECT * FROM EMPRESA WHERE EMP_NCORTO='Nuevo'", "EMP_ID"), std::vector<std::string>{"5"});
    EXPECT_EQ(lee(maestra, "SELECT * FROM EMPRESA WHERE EMP_NCORTO='Nuevo'", "PER_RFC"), std::vector<std::string>{" "});
    EXPECT_EQ(lee(maestra, "SELECT * FROM EMPRESA WHERE EMP_NCORTO='Nuevo'", "EMP_RUTA"),
              std::vector<std::string>{"/r/"});
    EXPECT_EQ(lee(maestra, "SELECT * FROM EMPRESA WHERE EMP_NCORTO='Nuevo'", "ESP_TIPO"),
              std::vector<std::string>{"3"});
    EXPECT_TRUE(bloqueada(maestra));

    // On failure SaveAs returns 0 and sError starts with the message shown. The unknown-report
    // message joins the name and the text without a blank. sError is cleared first so the prefix
    // check sees only this call's message.
    struct Case {
        const char* nombre;
        const char* tipo;
        const char* error;  // beginning of sError
    } cases[] = {
        {"Otro,Viejo", "2", nullptr},
        {"Nuevo,Viejo", "2", "Ya existe en BD éste registro"},
        {"Otro2,", "2", "El parametro enviado es incorrecto"},
        {",Viejo", "2", "El parametro enviado es incorrecto"},
        {"Otro3,Nada", "2", "El archivo Nadano esta guardado en la BD"},
        {"SinComa", "2", "9 Descripción: "},
        {"Otro4,Viejo", "2 OR 1", "Error No.: "},
        {"Otro5,Viejo", "'x", "Error No.: "},
    };
    for (const auto& c : cases) {
        std::string n = c.nombre;
        rd->set_sError("");
        const int16_t r = rd->SaveAs(c.tipo, n, "/r/");
        if (!c.error) {
            EXPECT_EQ(r, 1) << c.nombre << rd->sError();
            continue;
        }
        EXPECT_EQ(r, 0) << c.nombre;
        EXPECT_EQ(rd->sError().rfind(c.error, 0), 0u) << c.nombre << ": " << rd->sError();
        EXPECT_TRUE(bloqueada(maestra)) << c.nombre;
    }
    // Only the successful names were added: failures insert nothing.
    EXPECT_EQ(lee(maestra, "SELECT * FROM EMPRESA ORDER BY EMP_ID", "EMP_NCORTO"),
              (std::vector<std::string>{"Viejo", "Nuevo", "Otro"}));
}

TEST_F(ReportDataTest, save_as_after_the_last_number_takes_the_one_below_the_scratch_row) {
    // With ids 7 and 32767 present, the new id is 8, one past the largest id below 32767.
    ejecuta(maestra, "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO) VALUES (7, 'Viejo')");
    ejecuta(maestra, "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO) VALUES (32767, 'Temporal')");
    std::string nombre = "Nuevo,Viejo";
    EXPECT_EQ(rd->SaveAs("1", nombre, "/r/"), 1) << rd->sError();
    EXPECT_EQ(lee(maestra, "SELECT * FROM EMPRESA WHERE EMP_NCORTO='Nuevo'", "EMP_ID"), std::vector<std::string>{"8"});
}

TEST_F(ReportDataTest, save_as_never_hands_out_the_scratch_number) {
    // 32766 taken: no number is left below 32767, whatever rows exist above it.
    for (const bool con_temporal : {false, true}) {
        ejecuta(maestra, "DELETE FROM EMPRESA");
        ejecuta(maestra, "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO) VALUES (32766, 'Viejo')");
        if (con_temporal) ejecuta(maestra, "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO) VALUES (32767, 'Temporal')");
        std::string nombre = "Nuevo,Viejo";
        // Both with and without the 32767 row, SaveAs returns 0 with its message and inserts
        // nothing.
        EXPECT_EQ(rd->SaveAs("1", nombre, "/r/"), 0) << con_temporal;
        EXPECT_EQ(rd->sError(), "No se puede generar el nuevo dictamen");
        EXPECT_EQ(lee(maestra, "SELECT * FROM EMPRESA WHERE EMP_NCORTO='Nuevo'", "EMP_ID"), std::vector<std::string>{});
        EXPECT_TRUE(bloqueada(maestra));
    }
}

TEST_F(ReportDataTest, save_as_before_2004_copies_through_a_private_temporary_file) {
    // A link planted at the old fixed temporary name must not receive the copy.
    ejercicio(2003);
    // Before 2004, SaveAs copies the old report's database, named by its four-digit id (2 gives
    // 0002.MDB under EMP_RUTA), to the new id's name in the new path (3 gives 0003.mdb).
    const auto viejo = dir / "viejo";
    const auto nuevo = dir / "nuevo";
    std::filesystem::create_directories(viejo);
    std::filesystem::create_directories(nuevo);
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before SaveAs runs.
    std::ofstream(viejo / "0002.MDB") << "datos";
    std::ofstream(dir / "ajeno") << "ajeno";
    // Afterwards the link's target still holds "ajeno", and the folder holds only the link and the
    // copy.
    std::filesystem::create_symlink(dir / "ajeno", nuevo / "0003.MDB.tmp");
    ejecuta(dir / "Master03.mdb",
            "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, EMP_RUTA) VALUES (2, 'Viejo', '" + viejo.string() + "/')");
    std::string nombre = "Nuevo,Viejo";
    EXPECT_EQ(rd->SaveAs("1", nombre, nuevo.string() + "/"), 1) << rd->sError();
    std::string contenido;
    std::ifstream(dir / "ajeno") >> contenido;
    EXPECT_EQ(contenido, "ajeno");
    std::vector<std::string> archivos;
    for (const auto& e : std::filesystem::directory_iterator(nuevo)) archivos.push_back(e.path().filename().string());
    std::sort(archivos.begin(), archivos.end());
    EXPECT_EQ(archivos, (std::vector<std::string>{"0003.MDB.tmp", "0003.mdb"})) << "no temporary file left";
}

TEST_F(ReportDataTest, save_as_before_2004_copies_the_old_report_database) {
    ejercicio(2003);
    const auto viejo = dir / "viejo";
    const auto nuevo = dir / "nuevo";
    std::filesystem::create_directories(viejo);
    std::filesystem::create_directories(nuevo);
    { std::ofstream(viejo / "0002.MDB") << "datos"; }
    ejecuta(dir / "Master03.mdb",
            "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, EMP_RUTA) VALUES (2, 'Viejo', '" + viejo.string() + "/')");
    std::string nombre = "Nuevo,Viejo";
    EXPECT_EQ(rd->SaveAs("1", nombre, nuevo.string() + "/"), 1) << rd->sError();
    std::ifstream copia(nuevo / "0003.mdb");
    std::string contenido;
    copia >> contenido;
    EXPECT_EQ(contenido, "datos");

    // With the source gone, SaveAs returns 0 and names the missing file with a lower-case .mdb,
    // though it was created as 0002.MDB.
    std::filesystem::remove(viejo / "0002.MDB");
    nombre = "Otro,Viejo";
    EXPECT_EQ(rd->SaveAs("1", nombre, nuevo.string() + "/"), 0);
    EXPECT_EQ(rd->sError(), "No se encontro el archivo: " + viejo.string() + "/0002.mdb");
    EXPECT_TRUE(bloqueada(dir / "Master03.mdb"));
}

TEST_F(ReportDataTest, obten_nombre_mdb_gives_the_database_of_the_first_row) {
    // Two rows share the short name, and the result comes from the one inserted first, id 12. It
    // is built as the path, plus the id padded to four digits, plus .mdb.
    ejecuta(maestra, "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, EMP_RUTA) VALUES (12, 'Dos', '/a/')");
    ejecuta(maestra, "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, EMP_RUTA) VALUES (3, 'Dos', '/b/')");
    EXPECT_EQ(rd->Obten_Nombre_MDB("Dos"), "/a/0012.mdb");
    EXPECT_EQ(rd->Obten_Nombre_MDB(""), "");
    EXPECT_EQ(rd->sError(), "El parametro enviado es incorrecto");
    EXPECT_EQ(rd->Obten_Nombre_MDB("Tres"), "");
    EXPECT_EQ(rd->sError(), "El archivo Tresno esta guardado en la BD");
    EXPECT_TRUE(bloqueada(maestra));
    // ObtenMaxEmpId reads the master at the given path and gives the largest id: 12 over 3.
    EXPECT_EQ(rd->ObtenMaxEmpId(maestra.string()), 12);
}

TEST_F(ReportDataTest, borrar_de_base_deletes_one_index_of_an_annex) {
    // The report database 0001.MDB sits in the folder that the EMPRESA row of 'Uno' names,
    // matching its id 1.
    const auto base = dir / "0001.MDB";
    common::schema::crea_base_dictamen(base.string(), 2008);
    ejecuta(maestra,
            "INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO, EMP_RUTA) VALUES (1, 'Uno', '" + dir.path().string() + "/')");
    {
        common::BaseAbierta b(base.string());
        const FieldType S = FieldType::Single, T = FieldType::Text;
        // I005 and 005 carry the annex padded to three digits. The name 005 starts with a digit,
        // so the statements bracket it as [005].
        b->create_table({"I005", {col("IND_NUM", S), col("AGR_IND", T)}, {}});
        b->create_table({"005", {col("IND_NUM", S), col("C01", T)}, {}});
        b->create_table({"formulasEXC", {col("ANEXO", T), col("INDICE", T), col("FORMULA", T)}, {}});
        for (const char* s :
             {"INSERT INTO I005 VALUES (120, 'a')", "INSERT INTO I005 VALUES (121, 'b')",
              "INSERT INTO [005] VALUES (120, 'x')", "INSERT INTO [005] VALUES (121, 'y')",
              "INSERT INTO formulasEXC VALUES ('5', '120', 'f1')", "INSERT INTO formulasEXC VALUES ('5', '120', 'f2')",
              "INSERT INTO formulasEXC VALUES ('005', '120', 'f3')"})
            b->execute(s);
    }
    rd->set_sError("antes");
    // Blanks around index and annex are dropped and annex 5 is padded to 005. Row 120 leaves I005
    // and [005], and one of the two formula rows for annex '5' and index '120' goes, while the row
    // filed under '005' stays. sError, primed with "antes", is cleared.
    rd->BorrardeBase(" 120 ", " 5 ", "Uno");
    EXPECT_EQ(rd->sError(), "");
    EXPECT_EQ(lee(base, "SELECT * FROM I005", "AGR_IND"), std::vector<std::string>{"b"});
    EXPECT_EQ(lee(base, "SELECT * FROM [005]", "C01"), std::vector<std::string>{"y"});
    EXPECT_EQ(lee(base, "SELECT * FROM formulasEXC ORDER BY FORMULA", "FORMULA"),
              (std::vector<std::string>{"f2", "f3"}));
    EXPECT_TRUE(bloqueada(base));

    struct Case {
        const char* indice;
        const char* anexo;
        const char* nombre;
        const char* error;
    } cases[] = {
        {"121", "7", "Uno", "3078"},         // no index table I007
        {"121 OR 1=1", "5", "Uno", "3075"},  // not a number
        {"121", "5", "Nadie", ""},           // no such report: the lookup's error is not kept
    };
    // Failures store the bare error number in sError rather than the "Error No.: " text, and an
    // unknown report leaves it empty. Every call relocks the report base, and the final check
    // shows nothing more was deleted.
    for (const auto& c : cases) {
        rd->BorrardeBase(c.indice, c.anexo, c.nombre);
        EXPECT_EQ(rd->sError(), c.error) << c.indice << " " << c.anexo;
        EXPECT_TRUE(bloqueada(base));
    }
    EXPECT_EQ(lee(base, "SELECT * FROM I005", "AGR_IND"), std::vector<std::string>{"b"});
}

TEST_F(ReportDataTest, ya_esta_creada_tells_whether_the_table_exists) {
    // YaEstaCreada returns 1 only when the named table exists, matching the name in any case. A
    // name with trailing SQL, an empty name or path, and a missing file all give 0.
    struct Case {
        std::string base;
        const char* tabla;
        int16_t resultado;
    } cases[] = {
        {maestra.string(), "EMPRESA", 1},
        {maestra.string(), "persona", 1},
        {maestra.string(), "NOEXISTE", 0},
        {maestra.string(), "EMPRESA WHERE 1=0", 0},
        {maestra.string(), "", 0},
        {"", "EMPRESA", 0},
        {(dir / "nada.mdb").string(), "EMPRESA", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rd->YaEstaCreada(c.base, c.tabla), c.resultado) << c.base << " " << c.tabla;
        EXPECT_TRUE(bloqueada(maestra));
    }
}

}  // namespace
}  // namespace korvel
