/*
 * Tests the schema's per-year table definitions, the master file naming, and the files
 * crea_maestra and crea_base_dictamen produce. Definitions are compared through the names and
 * layout helpers, and created files through table_names and table_fields. The files are opened
 * with BaseAbierta, since at rest both are locked and a plain Database::open throws.
 */
#include "common/schema.h"

#include <gtest/gtest.h>

#include "common/base_lock.h"
#include "platform/db/errors.h"
#include "testing/temp_dir.h"

namespace korvel::common::schema {
namespace {

using korvel::testing::TempDir;

// Field names in definition order.
std::vector<std::string> names(const db::TableDef& t) {
    std::vector<std::string> out;
    for (const auto& f : t.fields) out.push_back(f.name);
    return out;
}

// Encodes each field as name, numeric type and, for Text only, its size, into one string, so a
// single EXPECT_EQ compares a whole layout.
std::string layout(const std::vector<db::FieldDef>& fields) {
    std::string out;
    for (const auto& f : fields)
        out += f.name + ":" + std::to_string(static_cast<int>(f.type)) +
               (f.type == db::FieldType::Text ? "(" + std::to_string(f.size) + ")" : "") + " ";
    return out;
}

TEST(Schema, year_variants_of_persona_cuantitativos_and_carta) {
    struct Case {
        int year;
        std::size_t persona_columns;
        int col_width;
        std::size_t cuantitativos_columns;
    } cases[] = {{2002, 15, 50, 2}, {2003, 15, 100, 2}, {2007, 15, 100, 2}, {2008, 17, 100, 3}, {2010, 17, 100, 3}};
    for (const auto& c : cases) {
        auto p = tabla_persona(c.year);
        EXPECT_EQ(p.fields.size(), c.persona_columns) << c.year;
        EXPECT_EQ(p.fields[4].name, "PER_COL");
        EXPECT_EQ(p.fields[4].size, c.col_width) << c.year;
        EXPECT_EQ(tabla_cuantitativos(c.year).fields.size(), c.cuantitativos_columns) << c.year;
    }
    EXPECT_EQ(names(tabla_persona(2008)).back(), "PER_STATUS");
    EXPECT_EQ(tabla_persona(2008).fields.back().type, db::FieldType::Byte);
    // A false second argument gives one column fewer: 16 instead of 17.
    EXPECT_EQ(tabla_persona(2008, false).fields.size(), 16u);
    auto c08 = tabla_cuantitativos(2008);
    EXPECT_EQ(names(c08), (std::vector<std::string>{"ATRIBUTO", "CLAVE", "CUA_DES"}));
    // In 2008 only CLAVE accepts zero-length strings; in 2007 the second column accepts them too.
    EXPECT_TRUE(c08.fields[1].allow_zero_length);
    EXPECT_FALSE(c08.fields[0].allow_zero_length);
    EXPECT_FALSE(c08.fields[2].allow_zero_length);
    EXPECT_TRUE(tabla_cuantitativos(2007).fields[1].allow_zero_length);
    EXPECT_EQ(tabla_carta().fields[0].size, 20);
    // With true, Carta's first column is 18 wide instead of 20.
    EXPECT_EQ(tabla_carta(true).fields[0].size, 18);
    EXPECT_EQ(names(tabla_empresa()),
              (std::vector<std::string>{"EMP_ID", "PER_RFC", "PER_RFC2", "PER_RFC3", "DIC_TIPO", "EMP_RUTA", "PER_RFC4",
                                        "PER_RFC5", "PER_RFC6", "PER_RFC7", "EMP_NCORTO", "FOLIO_ENV", "ESP_TIPO"}));
    EXPECT_EQ(tabla_empresa(false).fields.size(), 11u);
    // The name is matched without regard to case; an unknown name throws VbError.
    EXPECT_EQ(tabla("carta", 2008).name, "Carta");
    EXPECT_THROW(tabla("OTRA", 2008), VbError);
}

TEST(Schema, master_file_names_by_year) {
    // 1997 gives "Maestra.mdb"; the other years give "Master" plus the year's two digits, 2000
    // giving "00".
    EXPECT_EQ(nombre_maestra(1997), "Maestra.mdb");
    EXPECT_EQ(nombre_maestra(2008), "Master08.mdb");
    EXPECT_EQ(nombre_maestra(2000), "Master00.mdb");
    EXPECT_EQ(nombre_maestra(1999), "Master99.mdb");
}

TEST(Schema, created_databases_hold_the_layouts_and_are_left_locked) {
    TempDir dir;
    auto master = (dir / "Master08.mdb").string();
    auto report = (dir / "0001.mdb").string();
    crea_maestra(master, 2008);
    crea_base_dictamen(report, 2002);
    // Creating a master over an existing file throws.
    EXPECT_THROW(crea_maestra(master, 2008), VbError);
    {
        common::BaseAbierta base(master);
        EXPECT_EQ(base->table_names(),
                  (std::vector<std::string>{"EMPRESA", "PERSONA", "ADICONTRI", "ADIREPR", "DESPACHO"}));
        EXPECT_EQ(layout(base->table_fields("PERSONA")), layout(tabla_persona(2008).fields));
        EXPECT_EQ(layout(base->table_fields("DESPACHO")), layout(tabla_despacho().fields));
        // Every column accepts Null and the text columns accept "".
        base->execute("INSERT INTO EMPRESA (EMP_ID, EMP_RUTA) VALUES (1, '')");
        // Widths are enforced.
        try {
            base->execute("INSERT INTO PERSONA (PER_TPO) VALUES ('EE')");
            ADD_FAILURE();
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), db::kErrFieldTooSmall);
        }
    }
    {
        common::BaseAbierta base(report);
        EXPECT_EQ(base->table_names(),
                  (std::vector<std::string>{"EMPRESA", "PERSONA", "DESPACHO", "cuantitativos", "Carta"}));
        EXPECT_EQ(layout(base->table_fields("PERSONA")), layout(tabla_persona(2002).fields));
        // Whole rows copy by position between two files of the same layout (the other file's
        // header is unlocked for the statement, as every user of IN '<path>' does).
        common::CabeceraAbierta otra(master);
        base->execute("INSERT INTO EMPRESA (EMP_ID, EMP_NCORTO) VALUES (7, 'Siete')");
        base->execute("INSERT INTO EMPRESA IN '" + master + "' SELECT * FROM EMPRESA");
    }
    {
        common::BaseAbierta base(master);
        auto rs = base->open_recordset("EMPRESA", db::RecordsetType::Table);
        // The row inserted earlier with EMP_ID 1 plus the copied row 7.
        EXPECT_EQ(rs.record_count(), 2);
    }
    // Both files are at rest locked (the engine refuses them).
    EXPECT_THROW(db::Database::open(master), VbError);
    EXPECT_THROW(db::Database::open(report), VbError);
}

}  // namespace
}  // namespace korvel::common::schema
