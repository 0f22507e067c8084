#include "lifecycle/conversion.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>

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
#include "testing/temp_dir.h"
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
            "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax', 'E', '4X')");
    run_sql(master,
            "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EXT) VALUES ('TAX010101TT1', 'Tax as R', 'R', '')");
    run_sql(master, "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_TPO) VALUES ('CON010101CC1', ?, 'Acc', 'C')",
            {Variant(des_des)});
    run_sql(master, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('REP010101RR1', 'Rep', 'R')");
    run_sql(master, "INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', 'Firm', 'Col', '555')");
    run_sql(master, "INSERT INTO ADICONTRI (PER_RFC, CONTRI_RAZON) VALUES ('TAX010101TT1', 'Razon')");
    run_sql(master, "INSERT INTO ADIREPR (PER_RFC, REPR_NONOTARIA) VALUES ('REP010101RR1', '12')");
}

// The report names its taxpayer as kind E, its accountant as C and its representative as R:
// those rows come, and no other kind of row of their RFCs; the next year's own rows of other
// kinds stay. The additional data follow the years.
TEST(CopiarPersona, brings_only_the_rows_the_report_names_and_follows_the_years) {
    const struct {
        const char* anio;
        size_t adicontri, adirepr;
    } casos[] = {{"2003", 0, 0}, {"2004", 0, 1}, {"2007", 1, 1}};
    for (const auto& c : casos) {
        Scene e({2003, 2004, 2007, 2008}, c.anio);
        const std::string origen = e.program() + "Master07.mdb", destino = e.program() + "Master08.mdb";
        personas(origen);
        // The target holds the taxpayer's RFC as another report's accountant.
        run_sql(destino, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('TAX010101TT1', 'other C', 'C')");
        std::string ext = "unchanged";
        EXPECT_TRUE(CopiarPersona(origen, destino, 3, ext));
        EXPECT_EQ(ext, "4X");
        EXPECT_EQ(rows(destino, "SELECT PER_RFC, PER_TPO, PER_NOM FROM PERSONA ORDER BY PER_RFC, PER_TPO"),
                  (Rows{{"CON010101CC1", "C", "Acc"},
                        {"REP010101RR1", "R", "Rep"},
                        {"TAX010101TT1", "C", "other C"},
                        {"TAX010101TT1", "E", "Tax"}}))
            << "the taxpayer's row as a representative (\"Tax as R\") is no row of this report";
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
    run_sql(origen, "UPDATE PERSONA SET PER_EXT = Null WHERE PER_TPO = 'E'");
    run_sql(destino, "DELETE FROM PERSONA");
    EXPECT_TRUE(CopiarPersona(origen, destino, 3, ext));
    EXPECT_EQ(ext, "0");
}

// Every person is keyed in the next year by its RFC in upper case, blanks around dropped,
// however the old year's register and people spelled it, and so is the firm it names.
TEST(CopiarPersona, keys_people_in_upper_case) {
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
        std::string ext;
        std::vector<std::string> conservadas;
        {
            common::BaseAbierta o(origen), d(destino);
            EXPECT_TRUE(CopiarPersona(*o, *d, 3, ext, nullptr, &conservadas));
        }
        EXPECT_TRUE(conservadas.empty());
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
        EXPECT_TRUE(
            rows(destino, "SELECT PER_RES FROM PERSONA WHERE PER_RFC = 'TAX010101TT1' AND PER_TPO = 'R'").empty())
            << "the taxpayer's row of another kind is no row of this report";
    }
}

// ---- the people a conversion brings, against a model of the rule ----

// A person's or firm's row in the model: its values by column, Null as nullopt.
using FilaModelo = std::map<std::string, std::optional<std::string>>;
// A table of the model by its key (RFC, or RFC and kind).
using TablaModelo = std::map<std::string, FilaModelo>;

// The columns the model fills, by table, in the tables' order; PER_MAIL only where the year has it.
const std::map<std::string, std::vector<std::string>> kColumnasModelo = {
    {"PERSONA", {"DES_DES", "PER_NOM", "PER_POB", "PER_TEL", "PER_EXT", "PER_DES", "PER_RES", "PER_MAIL"}},
    {"ADICONTRI", {"CONTRI_RAZON", "CONTRI_PAIS"}},
    {"ADIREPR", {"REPR_NONOTARIA", "REPR_ENTIDADNOT"}},
    {"DESPACHO", {"DES_NOM", "DES_COL"}},
};

// The rule a conversion keeps for the people of the next year, as a model: for each row the
// converted report names (its taxpayer's row of kind E, its accountant's of kind C, its
// representative's of kind R, the taxpayer's and the representative's additional data within
// their years, the firm the old year's accountant names) that the old year holds, the next year
// gets the old row when it lacks that row, and keeps its own when it holds it, each column that
// differs named for the closing message. Nothing else of the next year changes.
struct ModeloDeConversion {
    int anio;  // the old year
    std::map<std::string, TablaModelo> viejo, nuevo;
    std::string contribuyente, contador, representante;  // the register's RFCs, as the key
    std::vector<std::string> conservadas;
    std::string extension;  // what the caller gave, unless the old year holds the taxpayer

    static std::string clave(const std::string& rfc, const std::string& tipo) { return rfc + "|" + tipo; }
    static bool vacio(const std::optional<std::string>& v) { return !v || v->empty(); }

    void lleva(const std::string& tabla, const std::string& k, const std::string& quien) {
        const auto o = viejo[tabla].find(k);
        if (o == viejo[tabla].end()) return;
        auto& destino = nuevo[tabla];
        if (const auto n = destino.find(k); n != destino.end()) {
            std::string linea;
            for (const std::string& c : kColumnasModelo.at(tabla)) {
                if (c == "PER_DES" || !o->second.count(c) || !n->second.count(c)) continue;
                const auto &a = n->second.at(c), &b = o->second.at(c);
                if (vacio(a) && vacio(b)) continue;
                if (!vacio(a) && !vacio(b) && *a == *b) continue;
                linea += std::string(linea.empty() ? "" : ";") + " " + c + " \"" + a.value_or("") +
                         "\" se conserva; el dictamen convertido traía \"" + b.value_or("") + "\"";
            }
            if (!linea.empty()) conservadas.push_back(quien + ":" + linea + ".");
            return;
        }
        FilaModelo f;
        for (const std::string& c : kColumnasModelo.at(tabla))
            if (n_tiene(tabla, c)) f[c] = o->second.count(c) ? o->second.at(c) : std::nullopt;
        // A representative's nationality other than the two letters reads as foreign.
        if (tabla == "PERSONA" && k.ends_with("|R") && !vacio(f["PER_RES"]) && *f["PER_RES"] != "N") f["PER_RES"] = "S";
        destino[k] = f;
    }
    bool n_tiene(const std::string& tabla, const std::string& c) const {
        return tabla != "PERSONA" || c != "PER_MAIL" || anio + 1 >= 2008;
    }

    void convierte() {
        if (!contribuyente.empty()) {
            lleva("PERSONA", clave(contribuyente, "E"), "Contribuyente " + contribuyente);
            // The sector follows the taxpayer the new year then holds.
            if (viejo["PERSONA"].count(clave(contribuyente, "E")))
                extension = nuevo["PERSONA"][clave(contribuyente, "E")]["PER_EXT"].value_or("0");
            if (anio > 2004) lleva("ADICONTRI", contribuyente, "Datos adicionales del contribuyente " + contribuyente);
        }
        if (!contador.empty()) {
            lleva("PERSONA", clave(contador, "C"), "Contador " + contador);
            const auto c = viejo["PERSONA"].find(clave(contador, "C"));
            if (c != viejo["PERSONA"].end() && !vacio(c->second["DES_DES"]))
                lleva("DESPACHO", *c->second["DES_DES"], "Despacho " + *c->second["DES_DES"]);
        }
        if (!representante.empty()) {
            lleva("PERSONA", clave(representante, "R"), "Representante legal " + representante);
            if (anio >= 2004)
                lleva("ADIREPR", representante, "Datos adicionales del representante legal " + representante);
        }
    }
};

// The model's table as rows() reads them back, sorted.
Rows filas_del_modelo(const TablaModelo& t, const std::vector<std::string>& columnas) {
    Rows out;
    for (const auto& [k, f] : t) {
        std::vector<std::string> fila{k};
        for (const std::string& c : columnas) {
            const auto v = f.find(c);
            fila.push_back(v == f.end() || !v->second ? "~" : *v->second);
        }
        out.push_back(fila);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The same table of the master database at `ruta`.
Rows filas_de_la_base(const std::string& ruta, const std::string& tabla, const std::vector<std::string>& columnas) {
    const bool persona = tabla == "PERSONA";
    std::string sql = "SELECT " + std::string(persona               ? "PER_RFC, PER_TPO"
                                              : tabla == "DESPACHO" ? "DES_RFC"
                                                                    : "PER_RFC");
    for (const std::string& c : columnas) sql += ", " + c;
    Rows r = rows(ruta, sql + " FROM [" + tabla + "]");
    if (persona)
        for (auto& f : r) {
            f[0] += "|" + f[1];
            f.erase(f.begin() + 1);
        }
    std::sort(r.begin(), r.end());
    return r;
}

std::string minusculas(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Random people in two years' master databases, one report of the old year converted: the next
// year ends as the model says, and the closing message names what the model names. The seed
// and the count come from KORVEL_PEOPLE_SEED and KORVEL_PEOPLE_COUNT; a failure prints the seed.
TEST(CopiarPersona, brings_what_the_next_year_lacks_and_keeps_what_it_holds_as_the_model_says) {
    const char* s = std::getenv("KORVEL_PEOPLE_SEED");
    const char* n = std::getenv("KORVEL_PEOPLE_COUNT");
    const unsigned semilla0 = s ? static_cast<unsigned>(std::stoul(s)) : 20261217u;
    const int cuantas = n ? std::stoi(n) : 20;
    const char* const rfcs[] = {"AAA010101AA1", "BBB010101BB2", "CCC010101CC3"};
    const char* const firmas[] = {"DES010101DD1", "DES020202DD2"};
    const char* const tipos[] = {"E", "C", "R", "A"};
    const int anios[] = {2003, 2004, 2006, 2007};
    // Each year's empty master database, made once and copied for each round.
    korvel::testing::TempDir vacias;
    const auto vacia = [&](int anio) {
        const fs::path p = vacias.path() / (std::to_string(anio) + ".mdb");
        if (!fs::exists(p)) common::schema::crea_maestra(p.string(), anio);
        return p;
    };
    for (int vuelta = 0; vuelta < cuantas; ++vuelta) {
        const unsigned semilla = semilla0 + static_cast<unsigned>(vuelta);
        SCOPED_TRACE("KORVEL_PEOPLE_SEED=" + std::to_string(semilla) + " KORVEL_PEOPLE_COUNT=1");
        std::mt19937 azar(semilla);
        const auto uno = [&](int k) { return static_cast<int>(azar() % static_cast<unsigned>(k)); };
        ModeloDeConversion m;
        m.anio = anios[uno(4)];
        korvel::testing::TempDir dir;
        const std::string origen = (dir.path() / "viejo.mdb").string(), destino = (dir.path() / "nuevo.mdb").string();
        fs::copy_file(vacia(m.anio), origen);
        fs::copy_file(vacia(m.anio + 1), destino);
        // A value of a column: Null, empty, or one of two texts of the year's own.
        const auto valor = [&](const std::string& columna, const char* lado) -> std::optional<std::string> {
            switch (uno(5)) {
                case 0: return std::nullopt;
                case 1: return std::string();
                default:
                    if (columna == "PER_RES") return std::string(1, "NSX"[uno(3)]);
                    if (columna == "DES_DES") return std::string(firmas[uno(2)]);
                    return std::string(lado) + " " + columna.substr(columna.find('_') + 1) + std::to_string(uno(2));
            }
        };
        const auto llena = [&](const std::string& ruta, std::map<std::string, TablaModelo>& modelo, int anio,
                               const char* lado) {
            const bool viejo = std::string_view(lado) == "VIEJO";
            common::BaseAbierta b(ruta);
            db::Database::Transaction tx(*b);
            const auto agrega = [&](const std::string& tabla, const std::string& k, std::vector<Variant> clave_valores,
                                    std::string columnas) {
                FilaModelo f;
                std::string marcas = std::string(clave_valores.size() == 2 ? "?, ?" : "?");
                for (const std::string& c : kColumnasModelo.at(tabla)) {
                    if (c == "PER_MAIL" && anio < 2008) continue;
                    f[c] = valor(c, lado);
                    columnas += ", " + c;
                    marcas += ", ?";
                    clave_valores.push_back(f[c] ? Variant(*f[c]) : Variant::null());
                }
                b->execute("INSERT INTO [" + tabla + "] (" + columnas + ") VALUES (" + marcas + ")", clave_valores);
                modelo[tabla][k] = f;
            };
            for (const char* rfc : rfcs) {
                for (const char* tipo : tipos)
                    if (uno(2))
                        // The old year may key a person in lower case: it is the same person.
                        agrega("PERSONA", ModeloDeConversion::clave(rfc, tipo),
                               {Variant(viejo && uno(3) == 0 ? minusculas(rfc) : std::string(rfc)),
                                Variant(std::string(tipo))},
                               "PER_RFC, PER_TPO");
                if (uno(2)) agrega("ADICONTRI", rfc, {Variant(std::string(rfc))}, "PER_RFC");
                if (uno(2)) agrega("ADIREPR", rfc, {Variant(std::string(rfc))}, "PER_RFC");
            }
            for (const char* f : firmas)
                if (uno(2)) agrega("DESPACHO", f, {Variant(std::string(f))}, "DES_RFC");
            tx.commit();
            b.close();
        };
        llena(origen, m.viejo, m.anio, "VIEJO");
        llena(destino, m.nuevo, m.anio + 1, "NUEVO");
        // The report's register row: each role an RFC of the pool (two roles may share one), or
        // none, spelled as a user may have typed it.
        const auto rol = [&]() -> std::string { return uno(5) == 0 ? "" : rfcs[uno(3)]; };
        m.contribuyente = rol();
        m.contador = rol();
        m.representante = rol();
        const auto escrito = [&](const std::string& r) { return r.empty() || uno(3) ? r : " " + minusculas(r) + " "; };
        run_sql(origen, "INSERT INTO EMPRESA (EMP_ID, PER_RFC, PER_RFC2, PER_RFC3) VALUES (3, ?, ?, ?)",
                {Variant(escrito(m.contribuyente)), Variant(escrito(m.contador)), Variant(escrito(m.representante))});

        const std::string guardado = common::gsEjercicio;
        common::gsEjercicio = std::to_string(m.anio);
        std::string ext = "dado";
        m.extension = ext;
        std::vector<std::string> conservadas;
        {
            // In one transaction, as the conversion writes them.
            common::BaseAbierta o(origen), d(destino);
            db::Database::Transaction tx(*d);
            EXPECT_TRUE(CopiarPersona(*o, *d, 3, ext, nullptr, &conservadas));
            tx.commit();
        }
        common::gsEjercicio = guardado;
        m.convierte();
        // The model's DES_DES of an added row is the old year's, already upper case.
        for (const auto& [tabla, columnas] : kColumnasModelo) {
            std::vector<std::string> cols;
            for (const std::string& c : columnas)
                if (m.n_tiene(tabla, c)) cols.push_back(c);
            EXPECT_EQ(filas_de_la_base(destino, tabla, cols), filas_del_modelo(m.nuevo[tabla], cols))
                << tabla << ", from " << m.anio << ": " << m.contribuyente << "/" << m.contador << "/"
                << m.representante;
        }
        EXPECT_EQ(conservadas, m.conservadas) << "from " << m.anio;
        EXPECT_EQ(ext, m.extension);
        if (HasFailure()) break;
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
    int anio;  // the year converted from, 2007 unless given
    std::string yy = std::to_string(anio).substr(2), nn = std::to_string(anio + 1).substr(2);
    Scene e{{anio, anio + 1}, std::to_string(anio)};
    std::string viejo = e.carpeta("Bases" + yy);
    std::string base = viejo + "0003.mdb";
    Rows mapeo;

    // With `casos`, the second mapped cell holds a value too long for any column and the third
    // only blanks.
    explicit Conversion2007(const std::string& extension = "4X", bool casos = false, int anio_viejo = 2007)
        : anio(anio_viejo) {
        const std::string master_y = e.program() + "Master" + yy + ".mdb";
        personas(master_y);
        run_sql(master_y, "UPDATE PERSONA SET PER_EXT = ? WHERE PER_TPO = 'E'",
                {extension == "~" ? Variant::null() : Variant(extension)});
        run_sql(master_y, "UPDATE EMPRESA SET EMP_RUTA = ?", {Variant(viejo)});
        std::ofstream(viejo + "ACME.xls") << "old workbook";
        common::schema::crea_base_dictamen(base, anio);
        // Report 9999 of the old year lives beside it and must survive.
        common::schema::crea_base_dictamen(viejo + "9999.mdb", anio);
        register_row(e.program() + "Master" + nn + ".mdb",
                     {"4", "X", "X", "X", "1", "/x/", "~", "~", "~", "~", "OTRA", "~", "~"});
        mapeo = rows(e.program() + "Trans" + nn + ".mdb",
                     "SELECT TOP 3 anexo, indice, columna FROM Transforma WHERE [Tipo Dictamen] = 1");
        e.services.carga_plano = [this, casos] {
            const std::string t = e.carpeta("dePlano") + "9999.mdb";
            common::schema::crea_base_dictamen(t, anio);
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
    // The report's three people; the taxpayer's row of another kind is no row of this report.
    EXPECT_EQ(rows(m8, "SELECT PER_RFC, PER_TPO FROM PERSONA ORDER BY PER_RFC"),
              (Rows{{"CON010101CC1", "C"}, {"REP010101RR1", "R"}, {"TAX010101TT1", "E"}}));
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

// Another report OTRO of the next year shares the converted report's accountant, whose RFC is
// also OTRO's representative, and its audit firm, which OTRO's user typed under another name;
// its accountant's town (and, from 2008, e-mail) were typed in the next year. Through the
// conversion the program runs, OTRO's people stay as they were in Master<next>, the report's own
// people the next year lacks are added, the closing message names per field where the old year
// differed, and OTRO's package step writes the same people as before.
TEST(GuardarComo, the_next_years_people_keep_their_values_and_the_differences_are_named) {
    for (const int anio : {2004, 2007}) {
        SCOPED_TRACE(anio);
        const std::string N = std::to_string(anio + 1);
        Conversion2007 c("4X", false, anio);
        const std::string mn = c.e.program() + "Master" + c.nn + ".mdb", my = c.e.program() + "Master" + c.yy + ".mdb";
        const bool con_correo = anio + 1 >= 2008;
        run_sql(my, "UPDATE PERSONA SET PER_POB = 'SALTILLO' WHERE PER_TPO = 'C'");
        // OTRO of the old year has the accountant's RFC as its representative: no row of ACME's.
        run_sql(my, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('CON010101CC1', ?, 'R')",
                {Variant("REPRESENTANTE OTRO " + std::to_string(anio))});
        register_row(mn, {"6", "OTR010101AA1", "CON010101CC1", "CON010101CC1", "1", "/x/", "~", "~", "~", "~", "OTRO",
                          "~", "~"});
        run_sql(mn, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('OTR010101AA1', 'Otro', 'E')");
        run_sql(mn,
                "INSERT INTO PERSONA (PER_RFC, DES_DES, PER_NOM, PER_POB, PER_TPO) VALUES ('CON010101CC1', "
                "'DES010101DD1', 'Acc', 'MONTERREY', 'C')");
        if (con_correo) run_sql(mn, "UPDATE PERSONA SET PER_MAIL = 'contador@otro.mx' WHERE PER_TPO = 'C'");
        run_sql(mn, "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('CON010101CC1', ?, 'R')",
                {Variant("REPRESENTANTE OTRO " + N)});
        run_sql(mn, "INSERT INTO ADIREPR (PER_RFC, REPR_NONOTARIA) VALUES ('CON010101CC1', '77')");
        run_sql(mn, "INSERT INTO DESPACHO VALUES (1, 'DES010101DD1', ?, 'COLONIA OTRO', '555')",
                {Variant("DESPACHO OTRO " + N)});
        // What OTRO holds, and what its package step writes of it.
        const struct {
            const char* que;
            std::string sql;
        } de_otro[] = {
            {"people",
             "SELECT * FROM PERSONA WHERE PER_RFC IN ('OTR010101AA1', 'CON010101CC1') ORDER BY PER_RFC, PER_TPO"},
            {"firm", "SELECT * FROM DESPACHO"},
            {"representative's data", "SELECT * FROM ADIREPR WHERE PER_RFC = 'CON010101CC1'"},
        };
        std::vector<Rows> antes;
        for (const auto& d : de_otro) antes.push_back(rows(mn, d.sql));
        const auto paquete_de_otro = [&] {
            common::gsIdDictamen = "6";
            const std::string ejercicio = common::gsEjercicio;
            common::gsEjercicio = N;
            package::clsGeneraDic dic;
            const std::string planos = c.e.carpeta("planos");
            EXPECT_TRUE(dic.SalvaDeMaster(planos, true)) << c.e.log();
            common::gsEjercicio = ejercicio;
            std::string t;
            for (const auto plano : {common::kPlanoPersona, common::kPlanoDespacho, common::kPlanoAdirepr})
                t += testing::flat_table_text(planos + std::string(plano));
            fs::remove_all(planos);
            return t;
        };
        const std::string paquete_antes = paquete_de_otro();
        ASSERT_NE(paquete_antes.find("MONTERREY"), std::string::npos) << paquete_antes;

        c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "con éxito");
        std::string ruta = c.base;
        common::giTipoDictamen = 1;
        ASSERT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 0) << c.e.log();
        EXPECT_EQ(common::gsEjercicio, N);
        for (size_t k = 0; k < std::size(de_otro); ++k) EXPECT_EQ(rows(mn, de_otro[k].sql), antes[k]) << de_otro[k].que;
        EXPECT_EQ(paquete_de_otro(), paquete_antes);
        // ACME's own people the next year lacked come with their values.
        EXPECT_EQ(rows(mn,
                       "SELECT PER_RFC, PER_TPO, PER_NOM, PER_EXT FROM PERSONA WHERE PER_RFC IN ('TAX010101TT1', "
                       "'REP010101RR1') ORDER BY PER_RFC"),
                  (Rows{{"REP010101RR1", "R", "Rep", "~"}, {"TAX010101TT1", "E", "Tax", "4X"}}));
        EXPECT_EQ(rows(mn, "SELECT REPR_NONOTARIA FROM ADIREPR WHERE PER_RFC = 'REP010101RR1'"), (Rows{{"12"}}));
        EXPECT_EQ(rows(mn, "SELECT CONTRI_RAZON FROM ADICONTRI").size(), anio > 2004 ? 1u : 0u);
        const std::string& cierre = c.e.user.boxes().back().prompt;
        ASSERT_NE(cierre.find("\r\r"), std::string::npos) << cierre;
        EXPECT_EQ(cierre.substr(cierre.find("\r\r")),
                  "\r\rEstas personas ya estaban registradas en el ejercicio " + N +
                      " con otros datos; se conservan los de ese ejercicio, que los demás dictámenes del ejercicio "
                      "también presentan, y el dictamen convertido los muestra:\r"
                      "Contador CON010101CC1: PER_POB \"MONTERREY\" se conserva; el dictamen convertido traía "
                      "\"SALTILLO\".\r"
                      "Despacho DES010101DD1: DES_NOM \"DESPACHO OTRO " +
                      N +
                      "\" se conserva; el dictamen convertido traía \"Firm\"; DES_COL \"COLONIA OTRO\" se conserva; "
                      "el dictamen convertido traía \"Col\".");
    }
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

// A build of the new workbook that fails and tells why itself (its save on a full disk) is the one
// box the user meets: no second, vaguer box follows it, and nothing of the new report stays.
TEST(GuardarComo, a_build_that_told_its_failure_is_not_told_again) {
    Conversion2007 c;
    c.e.services.al_construir = [] {
        MsgBox("No se pudo guardar el libro NUEVO.xls: el disco está lleno, no queda espacio para el archivo.",
               vbCritical, common::gsTitulo);
        throw VbError(61, "Disk full");
    };
    c.e.user.answer_message(vbYes).answer_input("NUEVO").answer_message(vbOK, "el disco está lleno");
    std::string ruta = c.base;
    common::giTipoDictamen = 1;
    EXPECT_EQ(pfGuardarComo(ruta, 1, c.viejo, "ACME.xls"), 1);
    EXPECT_EQ(c.e.user.pending(), 0u);
    EXPECT_EQ(rows(c.e.program() + "Master08.mdb", "SELECT EMP_ID FROM EMPRESA"), (Rows{{"4"}}));
    for (const auto& f : fs::directory_iterator(c.e.path() / "Bases08")) ADD_FAILURE() << "left " << f.path();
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
