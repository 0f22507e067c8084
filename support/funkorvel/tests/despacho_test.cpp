/*
 * Tests the despacho methods of the library's "clsExcel" class, created by class name through the
 * shared fixture, against a 2008 master database built in a scratch folder. Each test starts from
 * three PERSONA rows that share one RFC, with types C, E and R and DES_DES 'VIEJO', so a linking
 * call shows which rows it changes. Saves are checked by reading despacho back ordered by RFC. A
 * first byte of '#' in the master file after each operation shows the file was locked again.
 */
#include <gtest/gtest.h>

#include "common/base_lock.h"
#include "common/schema.h"
#include "support/funkorvel/funkorvel.h"
#include "support/funkorvel/tests/fixtures.h"

namespace korvel::funkorvel {
namespace {

class DespachoTest : public ObjetoFunKorvel<RegistroDespacho> {
protected:
    std::string maestra = carpeta + "Master08.mdb";

    void SetUp() override {
        crea("clsExcel");
        // The name Master08.mdb pairs with the fiscal year "2008" set below; with "2007" there is
        // no Master07.mdb, which the error test relies on.
        common::schema::crea_maestra(maestra, 2008);
        {
            // Kept in its own block so the database is closed before the object under test opens
            // the same file.
            common::BaseAbierta base(maestra);
            for (const char* tpo : {"C", "E", "R"})
                base->execute(std::string("INSERT INTO PERSONA (PER_RFC, DES_DES, PER_TPO) VALUES "
                                          "('AAA010101AAA', 'VIEJO', '") +
                              tpo + "')");
        }
        // The folder keeps its trailing slash; the last test empties it to get error 68.
        obj->set_Ruta(carpeta);
        obj->set_ejercicio("2008");
    }

    // The rows of despacho as "RFC|COL|NOM|NUM|TEL" lines.
    std::string despachos() {
        common::BaseAbierta base(maestra);
        auto rs = base->open_recordset("SELECT * FROM despacho ORDER BY DES_RFC", db::RecordsetType::Snapshot);
        std::string out;
        for (; !rs.eof(); rs.move_next())
            out += rs["DES_RFC"].str() + "|" + rs["DES_COL"].str() + "|" + rs["DES_NOM"].str() + "|" +
                   rs["DES_NUM"].to_string() + "|" + rs["DES_TEL"].str() + "\n";
        return out;
    }

    // Each PER_TPO has exactly one row, so the first field of the first row is that row's DES_DES.
    std::string des_des(const std::string& tpo) {
        common::BaseAbierta base(maestra);
        auto rs = base->open_recordset("SELECT DES_DES FROM PERSONA WHERE PER_TPO = '" + tpo + "'");
        return rs.field(0).str();
    }

    void guarda(std::string rfc, std::string datos) { obj->GuardaDespacho(rfc, datos); }
    void vincula(std::string contador, std::string rfc) { obj->ActualizaDespachoEnPersona(contador, rfc); }
};

TEST_F(DespachoTest, a_new_firm_is_inserted_then_updated_and_linked_to_the_accountant_only) {
    EXPECT_EQ(obj->Error(), "");
    guarda("DES990101AB1", "Centro|Despacho Uno|12|5551234");
    EXPECT_EQ(obj->Error(), "");
    EXPECT_EQ(despachos(), "DES990101AB1|Centro|Despacho Uno|12|5551234\n");

    // Saving the same RFC again updates the row rather than adding one; the apostrophe survives
    // and the empty number becomes 0.
    guarda("DES990101AB1", "Norte|Despacho O'Neil||5550000");
    EXPECT_EQ(obj->Error(), "");
    EXPECT_EQ(despachos(), "DES990101AB1|Norte|Despacho O'Neil|0|5550000\n");

    vincula("AAA010101AAA", "DES990101AB1");
    // Linking appends " : " to Error even when it succeeds; the error test shows it is appended to
    // an earlier message.
    EXPECT_EQ(obj->Error(), " : ");
    EXPECT_EQ(des_des("C"), "DES990101AB1");
    EXPECT_EQ(des_des("E"), "VIEJO");
    EXPECT_EQ(des_des("R"), "VIEJO");
    EXPECT_EQ(primer_byte(maestra), '#');
}

TEST_F(DespachoTest, a_failing_query_is_reported_in_error_and_the_file_is_locked_again) {
    obj->set_ejercicio("2007");  // no Master07.mdb
    guarda("DES990101AB1", "Centro|Uno|1|2");
    // rfind at position 0 returning 0 means Error starts with "Error No.: ".
    EXPECT_EQ(obj->Error().rfind("Error No.: ", 0), 0u) << obj->Error();
    EXPECT_NE(obj->Error().find("\r\nDescripción: "), std::string::npos);

    obj->set_ejercicio("2008");
    obj->set_Error("");
    guarda("DES990101AB1", "Centro|Uno|abc|2");  // DES_NUM is a number
    EXPECT_EQ(obj->Error().rfind("Error No.: ", 0), 0u) << obj->Error();
    EXPECT_EQ(despachos(), "");
    const std::string antes = obj->Error();
    vincula("AAA010101AAA", "DES990101AB1");
    EXPECT_EQ(obj->Error(), antes + " : ");
    EXPECT_EQ(primer_byte(maestra), '#');
}

TEST_F(DespachoTest, a_short_record_or_a_path_without_a_folder_fails_without_writing) {
    // With fewer than four fields the save throws subscript out of range before anything is
    // written.
    for (const char* datos : {"Centro|Uno", "Centro|Uno|1"}) {
        try {
            guarda("DES990101AB1", datos);
            ADD_FAILURE() << datos;
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), kErrSubscriptOutOfRange) << datos;
        }
    }
    EXPECT_EQ(despachos(), "");
    EXPECT_EQ(primer_byte(maestra), '#');

    // With no folder, both the save and the link throw error 68.
    obj->set_Ruta("");
    for (int op = 0; op < 2; ++op) {
        try {
            op == 0 ? guarda("DES990101AB1", "a|b|1|c") : vincula("AAA010101AAA", "DES990101AB1");
            ADD_FAILURE() << op;
        } catch (const VbError& e) {
            EXPECT_EQ(e.number(), 68) << op;
        }
    }
}

}  // namespace
}  // namespace korvel::funkorvel
