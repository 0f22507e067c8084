// Master-data upkeep from the workbook: people and audit firms are updated in place, never
// duplicated, and values travel bound, apostrophes included.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/person_queries.h"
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
              std::vector<std::string>{"NUE990101AB1|O'NEIL| "})
        << "keyed as the people are, a blank one as one space";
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

// The 2005 conversion brings the master database's accountant and firm in step with the report's
// sheet: it adds a firm the master lacks and names the firm of an accountant that names none, but
// the rows every report of the year shares keep what the others package.
TEST(MasterTables, the_2005_conversion_adds_what_the_master_lacks_and_replaces_no_shared_row) {
    ReportePrueba r(2005);
    {
        common::BaseAbierta m(r.master());
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('EEE050505EE5', 'Sin despacho', 'C')");
        m->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('EEE050505EE5', 'Contribuyente', 'E')");
    }
    r.abre();
    xl::Worksheet& c = r.hoja("Contador");
    const auto firma = [&](const char* rfc, const char* nombre) {
        c.range("B25").set_value(Variant(std::string(rfc)));
        c.range("B22").set_value(Variant(std::string("Col. D'Arco")));
        c.range("B24").set_value(Variant(std::string(nombre)));
        c.range("B26").set_value(Variant(std::string("  ")));
        c.range("B27").set_value(Variant(std::string("5555")));
    };
    r.hoja("Contribuyente").range("H2").set_value(Variant(int32_t{3}));
    const std::string compartida = "SELECT DES_NUM, DES_NOM, DES_COL FROM DESPACHO WHERE DES_RFC = 'DDD040404DD4'";
    const auto antes = filas(r.master(), compartida);
    ASSERT_EQ(antes, std::vector<std::string>{"1|Despacho Ñ|Centro"});

    // The firm another report shares, typed with blanks and in lower case: it stays as it was.
    firma(" ddd040404dd4 ", "Firma de ACME");
    r.dic.GuardaDespacho(r.master());
    EXPECT_EQ(filas(r.master(), compartida), antes);
    EXPECT_EQ(filas(r.master(), "SELECT COUNT(*) FROM DESPACHO"), std::vector<std::string>{"1"});

    // A firm the master lacks is added, keyed in upper case; type 3 writes no telephone.
    firma("fir050505f55", "Firma Ñ");
    r.dic.GuardaDespacho(r.master());
    EXPECT_EQ(
        filas(r.master(), "SELECT DES_NUM, DES_NOM, DES_COL, DES_TEL FROM DESPACHO WHERE DES_RFC = 'FIR050505F55'"),
        std::vector<std::string>{"0|Firma Ñ|Col. D'Arco|"});

    // The accountant BBB names the shared firm already: it keeps it. EEE names none: it takes the
    // sheet's, on its accountant's row only. The report's own register row takes the RFC keyed.
    for (const char* contador : {" bbb020202bb2 ", "EEE050505EE5"}) {
        c.range("B12").set_value(Variant(std::string(contador)));
        r.dic.ActualizaRFCContador(r.master(), 7);
        EXPECT_EQ(filas(r.master(), "SELECT PER_RFC2 FROM EMPRESA"),
                  std::vector<std::string>{common::clave_rfc(contador)});
    }
    EXPECT_EQ(filas(r.master(), "SELECT PER_TPO, DES_DES FROM PERSONA WHERE PER_RFC = 'BBB020202BB2'"),
              std::vector<std::string>{"C|DDD040404DD4"});
    EXPECT_EQ(
        filas(r.master(), "SELECT PER_TPO, DES_DES FROM PERSONA WHERE PER_RFC = 'EEE050505EE5' ORDER BY PER_TPO"),
        (std::vector<std::string>{"C|FIR050505F55", "E|"}));
    EXPECT_TRUE(testing::Entorno::bloqueada(r.master()));
}

// A register row and a sheet of an earlier release hold the accountant's RFC with blanks around
// it and in lower case: the package road keys it as the master database does, and packages it.
TEST(MasterTables, an_accountant_rfc_with_blanks_around_it_packages) {
    for (const int anio : {2008, 2006}) {
        SCOPED_TRACE(anio);
        ReportePrueba r(anio);
        {
            common::BaseAbierta m(r.master());
            m->execute("UPDATE EMPRESA SET PER_RFC2 = '  bbb020202bb2 '");
        }
        r.abre();
        ASSERT_TRUE(r.dic.SalvaDeMaster(common::gsRutaPlano, true)) << r.entorno.log();
        EXPECT_EQ(r.dic.sRfcContador, "BBB020202BB2");
        auto personas = ReportePrueba::registros("Persona.txt");
        ASSERT_EQ(personas.size(), 3u);
        EXPECT_EQ(personas[1].at(0), "BBB020202BB2");
        EXPECT_EQ(ReportePrueba::registros("Despacho.txt").size(), 1u) << "the accountant's firm";

        const char* celda = anio == 2008 ? "C10" : "B12";
        r.hoja("Contribuyente").range(celda).set_value(Variant(std::string("AAA010101AAA")));
        r.hoja("Contador").range(celda).set_value(Variant(std::string(" bbb020202bb2  ")));
        r.hoja("Representante").range(anio == 2008 ? "C10" : "B14").set_value(Variant(std::string("CCC030303CC3")));
        ASSERT_TRUE(r.dic.SalvaEmpresa());
        EXPECT_EQ(filas(r.master(), "SELECT PER_RFC2 FROM EMPRESA"), std::vector<std::string>{"BBB020202BB2"});
        ASSERT_TRUE(r.dic.SalvaDeMaster(common::gsRutaPlano, true)) << r.entorno.log();
        personas = ReportePrueba::registros("Persona.txt");
        ASSERT_EQ(personas.size(), 3u);
        EXPECT_EQ(personas[1].at(0), "BBB020202BB2");
    }
}

// What a user types on the three person sheets of 2008 reaches the package: Persona.txt, and the
// taxpayer's, the representative's and the audit firm's own tables.
TEST(MasterTables, what_is_typed_on_the_2008_person_sheets_reaches_the_package) {
    ReportePrueba r(2008);
    r.abre();
    // The program folder, where a new report's build leaves it.
    r.hoja("Contribuyente").cells(4, 8).set_value(Variant(r.entorno.programa()));
    struct Hoja {
        const char* nombre;
        const std::vector<data::DataRow>* filas;
        const char* rfc;
    };
    const Hoja hojas[] = {{"Contribuyente", &r.plantilla().contribuyente, "AAA010101AAA"},
                          {"Contador", &r.plantilla().contador, "BBB020202BB2"},
                          {"Representante", &r.plantilla().representante, "CCC030303CC3"}};
    std::map<std::string, std::vector<std::string>> esperados;  // sheet -> the values typed
    for (const Hoja& h : hojas) {
        xl::Worksheet& hoja = r.hoja(h.nombre);
        auto entrada = [&](const char* caja, size_t i) { return hoja.control(caja)->list().at(i); };
        for (const data::DataRow& f : *h.filas) {
            std::string v = "x" + f.key;
            if (f.key == "PER_RFC") v = h.rfc;
            if (f.key == "PER_EDO") v = entrada("cboEstado", 5);
            if (f.key == "PER_RES") v = entrada("cboNacional", 1);
            if (f.key == "REPR_ENTIDADNOT") v = entrada("cboEntidad", 3);
            if (f.key == "PER_COD") v = "64000";
            if (f.key == "DES_NUM") v = "12";
            if (f.key == "DES_RFC") v = "FIR080808F88";
            if (f.key.starts_with("REPR_FEC")) v = "15/03/2008";
            hoja.user_edit(f.row, 3, v);
            if (v.starts_with("x")) esperados[h.nombre].push_back(text::ucase(v));
        }
    }
    r.wb().save();
    ASSERT_TRUE(r.dic.SalvaEmpresa());
    ASSERT_TRUE(r.dic.SalvaDeMaster(common::gsRutaPlano, true));
    const auto contiene = [](const std::vector<std::string>& registro, const std::string& v) {
        return std::find(registro.begin(), registro.end(), v) != registro.end();
    };
    const auto personas = ReportePrueba::registros("Persona.txt");
    ASSERT_EQ(personas.size(), 3u);
    const auto adicontri = ReportePrueba::registros("Adicontri.txt");
    const auto adirepr = ReportePrueba::registros("Adirepr.txt");
    const auto despacho = ReportePrueba::registros("Despacho.txt");
    ASSERT_EQ(adicontri.size(), 1u);
    ASSERT_EQ(adirepr.size(), 1u);
    ASSERT_EQ(despacho.size(), 1u);
    for (size_t i = 0; i < 3; ++i) {
        const std::string hoja = hojas[i].nombre;
        EXPECT_EQ(personas[i].at(0), hojas[i].rfc);
        EXPECT_EQ(personas[i].at(7), "64000") << hoja;
        EXPECT_EQ(personas[i].at(9), "5") << hoja << ": the state's code, from the name shown";
        for (const std::string& v : esperados[hoja]) {
            const bool propio = v.starts_with("XCONTRI_") ? contiene(adicontri[0], v)
                                : v.starts_with("XREPR_") ? contiene(adirepr[0], v)
                                : v.starts_with("XDES_")  ? contiene(despacho[0], v)
                                                          : contiene(personas[i], v);
            EXPECT_TRUE(propio) << hoja << " " << v;
        }
    }
    EXPECT_EQ(personas[1].at(11), "XPER_REG") << "the accountant's registration number";
    EXPECT_EQ(personas[1].at(1), "FIR080808F88") << "the accountant belongs to the firm typed";
    EXPECT_EQ(personas[2].at(13), "N") << "the national choice of the box";
    EXPECT_TRUE(contiene(adirepr[0], "3")) << "the notary's state by its code";
    EXPECT_TRUE(contiene(adirepr[0], "15/03/2008"));
    EXPECT_TRUE(contiene(despacho[0], "12"));
    EXPECT_TRUE(testing::Entorno::bloqueada(r.master()));
}

TEST(MasterTables, a_failed_query_of_the_additional_data_says_so_in_the_progress_window) {
    ReportePrueba r(2008);
    {
        common::BaseAbierta b(r.master());
        b->execute("DROP TABLE Adicontri");
    }
    r.entorno.usuario.progress_visible = true;
    r.entorno.usuario.answer_message(vbOK, "Error al guardar la información de MASTER: la consulta de Adicontri falló");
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
