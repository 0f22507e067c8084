/*
 * Tests the register of reports kept in the EMPRESA table of each year's master database. It
 * covers numbering, master file names, lookups of a report's database and type, deleting a report
 * with its files and row, copying a person between years, dropping tables, and registration
 * through ValidaRegNuevo. ProgramaPrueba builds a program folder with masters, catalogues and
 * report folders, and most tests end by checking that the master is locked again.
 * reporte_con_archivos registers a report and writes its files, some under another letter case.
 * The Register2008 fixture prepares a 2008 master, a catalogue with one message, a type item and
 * an empty target folder.
 */
#include "common/register.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/catalogue.h"
#include "common/tests/test_program.h"
#include "platform/interaction/scripted_interaction.h"
#include "platform/xl/lock_file.h"
#include "testing/full_disk.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test_support::ScriptedInteraction;
using testing::ProgramaPrueba;

// fnSigIdEmpresa returns the highest id other than 32767, or 0 when no other row exists or the
// file is missing. {32767, 9, 4} gives 9 and {3, 1} gives 3, so neither row order nor a 32767 row
// changes the result.
TEST(Register, next_number_skips_the_scratch_report_whatever_the_row_order) {
    struct Caso {
        std::vector<int> ids;
        int16_t esperado;
    } casos[] = {{{}, 0}, {{1, 2, 5, 32767}, 5}, {{32767}, 0}, {{32767, 9, 4}, 9}, {{3, 1}, 3}, {{32766}, 32766}};
    for (const auto& c : casos) {
        ProgramaPrueba prog;
        const std::string m = prog.maestra(2008);
        for (int id : c.ids) ProgramaPrueba::agrega_reporte(m, id, "/r/", "N" + std::to_string(id));
        EXPECT_EQ(common::fnSigIdEmpresa(m), c.esperado) << ::testing::PrintToString(c.ids);
        EXPECT_TRUE(ProgramaPrueba::bloqueada(m));
    }
    ProgramaPrueba prog;
    EXPECT_EQ(common::fnSigIdEmpresa(prog.path() / "NoHay.mdb"), 0);
}

TEST(Register, master_database_names) {
    ProgramaPrueba prog("2006");
    const std::string p = common::gsRutaInstalacion;
    // Flag 1 prefixes the installation path and flag 0 gives a bare name, with the year trimmed.
    // 1997 names Maestra.mdb with the path but Master97.mdb bare. An empty year or any other flag
    // gives an empty string.
    EXPECT_EQ(common::fnNombreMaster("1997", "1"), p + "Maestra.mdb");
    EXPECT_EQ(common::fnNombreMaster(" 2008 ", "1"), p + "Master08.mdb");
    EXPECT_EQ(common::fnNombreMaster("1997", "0"), "Master97.mdb");
    EXPECT_EQ(common::fnNombreMaster("", "0"), "");
    EXPECT_EQ(common::fnNombreMaster("2008", "2"), "");
    EXPECT_EQ(common::fnRutaMasterActual("1997"), p + "Maestra.mdb");
    // The digits come from the current year, whatever year is asked for.
    EXPECT_EQ(common::fnRutaMasterActual("2008"), p + "Master06.mdb");
}

TEST(Register, database_and_type_of_a_report_found_by_folder_and_bound_name) {
    ScriptedInteraction usuario;
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    const std::string a = prog.carpeta("a");
    ProgramaPrueba::agrega_reporte(m, 7, a, "SIETE", 16);
    // A quote inside the name must not break the lookup.
    ProgramaPrueba::agrega_reporte(m, 12345, a, "O'BRIEN", 2);
    // Same name, other folder: lookups go by folder and name together, so folder a still finds id
    // 7.
    ProgramaPrueba::agrega_reporte(m, 8, prog.carpeta("b"), "SIETE", 3);

    std::string numero = "x";
    // The database name is the id padded to four digits, so 7 gives 0007.mdb, while 12345 keeps
    // all five digits. numero receives the same digits.
    EXPECT_EQ(common::fnTraeMdb(a, "SIETE", "2008", numero), a + "0007.mdb");
    EXPECT_EQ(numero, "0007");
    EXPECT_EQ(common::fnTraeMdb(a, "O'BRIEN", "2008", numero), a + "12345.mdb");
    EXPECT_EQ(numero, "12345");
    numero = "sin cambio";
    // When no row matches the folder and name, the result is empty and numero is left as it was.
    EXPECT_EQ(common::fnTraeMdb(a, "OTRO", "2008", numero), "");
    EXPECT_EQ(numero, "sin cambio");
    EXPECT_EQ(common::fnTraeMdb("", "SIETE", "2008", numero), "");
    EXPECT_EQ(common::fnTraeTipoDic(a, "SIETE", "2008"), "16");
    EXPECT_EQ(common::fnTraeTipoDic(a, "O'BRIEN", "2008"), "2");
    EXPECT_EQ(common::fnTraeTipoDic(a, "", "2008"), "");
    // fnTipoDicPorId looks up by id alone; 0 matches no row and gives an empty string.
    EXPECT_EQ(common::fnTipoDicPorId(8, "2008"), "3");
    EXPECT_EQ(common::fnTipoDicPorId(0, "2008"), "");
    EXPECT_TRUE(ProgramaPrueba::bloqueada(m));
}

TEST(Register, missing_master_database_is_shown_and_logged) {
    ScriptedInteraction usuario;
    usuario.answer_message(vbOK, "Se genero el error");
    ProgramaPrueba prog;
    std::string numero;
    // With no master file the lookup fails. An information box titled gsTitulo is shown, and the
    // first log line names ModCompara:fnTraeMdb with 3024.
    EXPECT_EQ(common::fnTraeMdb("/r/", "X", "2008", numero), "");
    EXPECT_EQ(usuario.boxes().at(0).icon, MsgIcon::Information);
    EXPECT_EQ(usuario.boxes().at(0).title, common::gsTitulo);
    std::ifstream log(prog.path() / "Korvel.Log");
    std::string linea;
    std::getline(log, linea);
    EXPECT_NE(linea.find("ModCompara:fnTraeMdb\t3024"), std::string::npos) << linea;
}

struct Reporte {
    std::string carpeta, base, libro;
};

Reporte reporte_con_archivos(ProgramaPrueba& prog, const std::string& m, int id, const std::string& sub,
                             const std::string& nombre, bool con_libro = true) {
    const std::string c = prog.carpeta(sub);
    ProgramaPrueba::agrega_reporte(m, id, c, nombre);
    // Room for a padded id of up to seven digits plus the terminator.
    char digitos[8];
    std::snprintf(digitos, sizeof digitos, "%04d", id);
    Reporte r{c, c + digitos + ".MDB", c + nombre + ".xls"};
    ProgramaPrueba::escribe(c + digitos + ".Mdb");  // created under another letter case
    // The text files start with the id's four digits and are expected to go with the report.
    ProgramaPrueba::escribe(c + digitos + "N1.TXT");
    ProgramaPrueba::escribe(c + digitos + "OP.txt");
    if (con_libro) ProgramaPrueba::escribe(r.libro);
    return r;
}

TEST(Register, deleting_a_report_removes_its_files_and_row_and_says_what_went) {
    ScriptedInteraction usuario;
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    Reporte r = reporte_con_archivos(prog, m, 3, "a", "UNO");
    // The reports of the workbook's last validation.
    for (const char* reporte : {"UNO.cru", "UNO.min", "UNO.err"}) ProgramaPrueba::escribe(r.carpeta + reporte);
    std::string nombre = "UNO ", mensaje = "previo";
    // The trailing space is trimmed for the files, so the workbook, database, text files and the
    // three validation reports all go. nombre comes back as UNO.xls.
    EXPECT_TRUE(common::pfBorraDictamen(r.base, r.carpeta, nombre, "2008", mensaje));
    EXPECT_EQ(nombre, "UNO.xls");
    EXPECT_FALSE(fs::exists(r.libro));
    EXPECT_TRUE(fs::is_empty(r.carpeta)) << "database, text files and validation reports go too";
    // The message opens with the workbook's sentence, and each deleted file adds a sentence of its
    // own.
    EXPECT_EQ(mensaje.rfind("El archivo: " + r.libro + ", se elimino correctamente. ", 0), 0u) << mensaje;
    EXPECT_NE(mensaje.find("0003N1.TXT, se elimino"), std::string::npos);
    EXPECT_NE(mensaje.find("0003OP.txt, se elimino"), std::string::npos);
    // "UNO " was registered as "UNO": the register step uses the name as received.
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 1);

    nombre = "UNO";
    mensaje.clear();
    EXPECT_TRUE(common::pfBorraDictamen(r.base, r.carpeta, nombre, "2008", mensaje));
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 0);
    // Nothing was left to delete but the row: the message says so and claims no file.
    EXPECT_EQ(mensaje, " El archivo: " + r.libro + ", no existe, no se puede eliminar. El archivo: " + r.base +
                           ", no existe, no se puede eliminar. ");
    mensaje.clear();
    // A third call finds neither row nor files and returns false.
    EXPECT_FALSE(common::pfBorraDictamen(r.base, r.carpeta, nombre = "UNO", "2008", mensaje));
    EXPECT_TRUE(ProgramaPrueba::bloqueada(m));
}

TEST(Register, deleting_a_report_without_its_workbook_still_deletes_the_rest) {
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    Reporte r = reporte_con_archivos(prog, m, 4, "a", "DOS", false);
    std::string nombre = "DOS", mensaje;
    EXPECT_TRUE(common::pfBorraDictamen(r.base, r.carpeta, nombre, "2008", mensaje));
    // The missing workbook is reported first, and the database, text files and row are still
    // deleted.
    EXPECT_EQ(mensaje.rfind(" El archivo: " + r.libro + ", no existe", 0), 0u) << mensaje;
    EXPECT_TRUE(fs::is_empty(r.carpeta));
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 0);
}

TEST(Register, blank_names_and_open_workbooks_delete_nothing) {
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    Reporte r = reporte_con_archivos(prog, m, 5, "a", "TRES");
    std::string nombre = "   ", mensaje;
    // A name made only of spaces is refused before anything is touched.
    EXPECT_FALSE(common::pfBorraDictamen(r.base, r.carpeta, nombre, "2008", mensaje));
    EXPECT_EQ(mensaje,
              "Los nombres de los archivos no pueden ser espacios en blanco, verifique y vuelva a intentar la "
              "operación. ");

    // A spreadsheet program holds the workbook open.
    xl::LockFile abierto(fs::path(r.libro));
    nombre = "TRES";
    mensaje.clear();
    EXPECT_FALSE(common::pfBorraDictamen(r.base, r.carpeta, nombre, "2008", mensaje));
    EXPECT_EQ(mensaje, "El archivo seleccionado esta en uso, Intentelo mas tarde. ");
    EXPECT_TRUE(fs::exists(r.libro));
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 1);
}

// On a full disk no lock file can be placed beside the workbook, which says nothing about
// anybody holding it: the report is deleted, which is also how the user makes room.
TEST(Register, a_report_on_a_full_disk_is_deleted) {
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    testing::DiscoLleno disco(prog.carpeta("lleno"));
    if (!disco.montado()) GTEST_SKIP() << "this process cannot mount a small disk";
    Reporte r = reporte_con_archivos(prog, m, 6, "lleno", "LLENO");
    // Filling comes after the report's files are written, so only the lock file fails to fit.
    disco.llena();
    std::string nombre = "LLENO", mensaje;
    EXPECT_TRUE(common::pfBorraDictamen(r.base, r.carpeta, nombre, "2008", mensaje));
    EXPECT_FALSE(fs::exists(r.libro)) << mensaje;
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 0);
}

TEST(Register, before_2003_a_deletion_takes_the_short_name_in_every_folder) {
    // Two rows share the short name MISMO, in folders a and b. In 2002 the deletion removes both
    // rows; in 2003 only the row of folder a goes.
    for (const char* anio : {"2002", "2003"}) {
        ProgramaPrueba prog(anio);
        const std::string m = prog.maestra(std::stoi(anio));
        Reporte r = reporte_con_archivos(prog, m, 1, "a", "MISMO");
        ProgramaPrueba::agrega_reporte(m, 2, prog.carpeta("b"), "MISMO");
        std::string nombre = "MISMO", mensaje;
        EXPECT_TRUE(common::pfBorraDictamen(r.base, r.carpeta, nombre, anio, mensaje));
        EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), std::string(anio) == "2002" ? 0 : 1) << anio;
    }
}

TEST(Register, a_deletion_finds_a_renamed_folder_but_never_guesses_between_two_names) {
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    // Registered in "Clientes/", which the user renamed "CLIENTES/": every file of the report goes.
    Reporte otro = reporte_con_archivos(prog, m, 3, "CLIENTES", "UNO");
    // prog.carpeta gives a path ending in CLIENTES/, nine characters, which are swapped for
    // Clientes/ to get the folder as registered.
    const std::string registrada = otro.carpeta.substr(0, otro.carpeta.size() - 9) + "Clientes/";
    std::string nombre = "UNO", mensaje;
    EXPECT_TRUE(common::pfBorraDictamen(registrada + "0003.MDB", registrada, nombre, "2008", mensaje));
    EXPECT_FALSE(fs::exists(otro.libro)) << mensaje;
    EXPECT_FALSE(fs::exists(otro.carpeta + "0003.Mdb"));
    EXPECT_FALSE(fs::exists(otro.carpeta + "0003N1.TXT"));

    // A second folder, clientes, now sits beside CLIENTES, and this time the exact folder is
    // passed.
    otro = reporte_con_archivos(prog, m, 3, "clientes", "UNO");
    // Two files whose names differ only in case: which one is meant is unknown, so neither goes.
    ProgramaPrueba::escribe(otro.carpeta + "0003ia.txt");
    ProgramaPrueba::escribe(otro.carpeta + "0003Ia.Txt");
    nombre = "UNO";
    // The result and message are not checked here; only which files remain matters.
    common::pfBorraDictamen(otro.carpeta + "0003.MDB", otro.carpeta, nombre, "2008", mensaje);
    EXPECT_TRUE(fs::exists(otro.carpeta + "0003ia.txt"));
    EXPECT_TRUE(fs::exists(otro.carpeta + "0003Ia.Txt"));
    EXPECT_FALSE(fs::exists(otro.carpeta + "0003.Mdb")) << "a single match in the exact folder is deleted";
    EXPECT_FALSE(fs::exists(otro.carpeta + "0003N1.TXT"));
}

TEST(Register, short_names_that_are_not_plain_file_names_are_refused) {
    ScriptedInteraction usuario;
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    prog.catalogo(2008, {});
    const std::string c = prog.carpeta("a");
    const std::string victima = prog.carpeta("b") + "victim.xls";
    ProgramaPrueba::escribe(victima);
    // Each name either climbs out of the folder or contains a separator. Registration, deletion
    // and creation must all refuse it.
    for (const char* nombre : {"../b/victim", "a/b", "..", "x\\y"}) {
        usuario.answer_message(vbOK, "El nombre corto del dictamen no puede contener");
        EXPECT_EQ(common::ValidaRegNuevo(c, nombre, "2008", common::ItemTipoDic("ESTADOS FINANCIEROS GENERALES", 1)), 0)
            << nombre;
        std::string n = nombre, mensaje;
        EXPECT_FALSE(common::pfBorraDictamen(c + "0001.MDB", c, n, "2008", mensaje)) << nombre;
        EXPECT_FALSE(common::pfCreaDictamen(c, nombre, "2008", common::ItemTipoDic("ESTADOS FINANCIEROS GENERALES", 1)))
            << nombre;
    }
    // The file the first name points at survives, and no row was added.
    EXPECT_TRUE(fs::exists(victima));
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 0);
}

TEST(Register, a_person_is_copied_between_two_years_master_databases) {
    ProgramaPrueba prog("2007");
    const std::string m07 = prog.maestra(2007);
    const std::string m08 = prog.maestra(2008);
    {
        common::BaseAbierta base(m07);
        base->execute(
            "INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO, PER_EDO, PER_DES) VALUES "
            "('AAA010101AAA', 'ANA', 'R', 9, 'viejo')");
        // Same RFC with type C: the copy asked for R must take the ANA row, not this one.
        base->execute("INSERT INTO PERSONA (PER_RFC, PER_NOM, PER_TPO) VALUES ('AAA010101AAA', 'ANA C', 'C')");
    }
    // The person exists only in the 2007 master, the program's year here, and pfCopiaPersona
    // returns 1 once the copy reaches m08. Type E matches nobody and gives 0. The second call
    // edits the row already copied rather than adding another. PER_DES is replaced by
    // version_programa(), and a Null PER_DOM arrives as an empty string.
    EXPECT_EQ(common::pfCopiaPersona("AAA010101AAA", "R", m08), "1");
    EXPECT_EQ(common::pfCopiaPersona("AAA010101AAA", "R", m08), "1") << "a second copy edits the row";
    EXPECT_EQ(common::pfCopiaPersona("AAA010101AAA", "E", m08), "0");
    common::BaseAbierta base(m08);
    auto rs = base->open_recordset("SELECT * FROM PERSONA");
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs["PER_NOM"], Variant("ANA"));
    EXPECT_EQ(rs["PER_EDO"].to_double(), 9);
    EXPECT_EQ(rs["PER_DES"], Variant(common::version_programa()));
    EXPECT_EQ(rs["PER_DOM"], Variant(""));
    rs.move_next();
    EXPECT_TRUE(rs.eof());
}

TEST(Register, dropping_a_table_ignores_unknown_tables_and_missing_files) {
    ProgramaPrueba prog;
    const std::string m = prog.maestra(2008);
    common::pfBorraTabla(m, "DESPACHO");
    // The whole string is taken as one table name that does not exist, so PERSONA and EMPRESA both
    // survive.
    common::pfBorraTabla(m, "EMPRESA; DROP TABLE PERSONA");
    // A missing file raises nothing.
    common::pfBorraTabla((prog.path() / "NoHay.mdb").string(), "EMPRESA");
    common::BaseAbierta base(m);
    EXPECT_FALSE(base->has_table("DESPACHO"));
    EXPECT_TRUE(base->has_table("PERSONA"));
    EXPECT_TRUE(base->has_table("EMPRESA"));
}

// ---- registration --------------------------------------------------------------------------

class Register2008 : public ::testing::Test {
protected:
    // Members initialise in declaration order, and m, cat and nueva read prog, so prog must stay
    // first.
    ProgramaPrueba prog;
    ScriptedInteraction usuario;
    std::string m = prog.maestra(2008);
    // Catalogue message 10 holds an underscore; refusals_register_nothing expects it to arrive as
    // a line break, shown with the Exclamation icon.
    std::string cat = prog.catalogo(2008, {{10, "El tipo no existe._Verifique", 48}});
    std::string item = common::ItemTipoDic("ESTADOS FINANCIEROS GENERALES", 1);
    std::string nueva = prog.carpeta("nueva");
};

TEST_F(Register2008, a_new_report_is_registered_with_the_next_number) {
    // The 32767 row is skipped, so the new report takes number 1 and the database 0001.mdb.
    ProgramaPrueba::agrega_reporte(m, 32767, "/respaldo/", "TEMPORAL");
    ProgramaPrueba::escribe(nueva + "OTRO.xls", "ajeno");
    // giContribEspecial becomes the new row's ESP_TIPO; it is reset straight after the call so it
    // does not reach other tests.
    common::giContribEspecial = 4;
    EXPECT_EQ(common::ValidaRegNuevo(nueva, "ACME", "2008", common::ItemTipoDic("CONSOLIDACION", 16)), 1);
    common::giContribEspecial = 0;
    EXPECT_EQ(common::gsBaseDictamen, nueva + "0001.mdb");
    EXPECT_EQ(common::giTipoDictamen, 16);
    common::BaseAbierta base(m);
    auto rs = base->open_recordset("SELECT * FROM EMPRESA WHERE EMP_ID = 1");
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs["EMP_NCORTO"], Variant("ACME"));
    EXPECT_EQ(rs["EMP_RUTA"], Variant(nueva));
    EXPECT_EQ(rs["DIC_TIPO"].to_double(), 16);
    // An unset RFC is stored as one space, while PER_RFC2 stays Null.
    EXPECT_EQ(rs["PER_RFC"], Variant(" "));
    EXPECT_EQ(rs["ESP_TIPO"].to_double(), 4);
    EXPECT_TRUE(rs["PER_RFC2"].is_null());
    base.close();
    // The write test used a probe of its own and left the folder as it was.
    std::vector<std::string> archivos;
    for (const auto& e : fs::directory_iterator(nueva)) archivos.push_back(e.path().filename().string());
    EXPECT_EQ(archivos, std::vector<std::string>{"OTRO.xls"});
    EXPECT_TRUE(ProgramaPrueba::bloqueada(m));
    EXPECT_TRUE(ProgramaPrueba::bloqueada(cat));
}

TEST_F(Register2008, a_short_name_used_in_another_folder_and_case_is_replaced_on_yes) {
    Reporte viejo = reporte_con_archivos(prog, m, 6, "vieja", "acme");
    common::MemoryList lista;
    // The list is local, so it is unregistered with nullptr before it goes out of scope.
    common::registra_lstDictamen(&lista);
    common::giTipoDictamen = 1;
    // The stored name acme matches ACME regardless of case, in another folder; answering yes
    // replaces the old report.
    usuario.answer_message(vbYes, "Ya existe el dictamen  ACME,  desea reemplazarlo?");
    EXPECT_EQ(common::ValidaRegNuevo(nueva, "ACME", "2008", item), 1);
    common::registra_lstDictamen(nullptr);
    EXPECT_EQ(usuario.boxes().at(0).title, common::kTituloAplicacion);
    // Replacing deletes a report: an Enter keeps it.
    EXPECT_EQ(default_answer_of(usuario.boxes().at(0).style), vbNo);
    EXPECT_TRUE(fs::is_empty(viejo.carpeta)) << "the old report's files went";
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA WHERE EMP_RUTA = ?", {Variant(viejo.carpeta)}), 0);
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA WHERE EMP_RUTA = ?", {Variant(nueva)}), 1);
    // The open-report list was refilled with the register as it stood after the deletion.
    EXPECT_EQ(lista.ListCount(), 0);
}

TEST_F(Register2008, answering_no_changes_nothing) {
    Reporte viejo = reporte_con_archivos(prog, m, 6, "vieja", "ACME");
    usuario.answer_message(vbNo, "Ya existe el dictamen");
    // Acme against ACME is still a duplicate. Answering No returns 0 and leaves the old report
    // untouched.
    EXPECT_EQ(common::ValidaRegNuevo(nueva, "Acme", "2008", item), 0);
    EXPECT_TRUE(fs::exists(viejo.libro));
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 1);
    EXPECT_TRUE(ProgramaPrueba::bloqueada(m));
}

TEST_F(Register2008, refusals_register_nothing) {
    // A type the catalogue does not list: catalogue message 10, then the dialog's message.
    usuario.answer_message(vbOK, "El tipo no existe.\nVerifique").answer_message(vbOK, "Por el momento no fue posible");
    EXPECT_EQ(common::ValidaRegNuevo(nueva, "ACME", "2008", common::ItemTipoDic("OTRO", 9)), 0);
    EXPECT_EQ(usuario.boxes().at(0).icon, MsgIcon::Exclamation);

    // A folder that does not exist: logged only.
    EXPECT_EQ(common::ValidaRegNuevo(nueva + "falta/", "ACME", "2008", item), 0);
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 0);
    std::ifstream log(prog.path() / "Korvel.Log");
    std::string linea;
    std::getline(log, linea);
    EXPECT_NE(linea.find("ModFunciones:ValidaRegNuevo\t76"), std::string::npos) << linea;
}

// Rows 32767 and 1 give 2 as the next number. Once 32766 exists no number is left, since 32767 is
// never given. The refusal shows a Critical box and then the general one, and the four rows stay.
TEST_F(Register2008, the_number_32767_is_never_given_and_a_high_first_row_does_not_block) {
    ProgramaPrueba::agrega_reporte(m, 32767, "/respaldo/", "TEMPORAL");
    ProgramaPrueba::agrega_reporte(m, 1, "/otra/", "PRIMERO");
    EXPECT_EQ(common::ValidaRegNuevo(nueva, "SEGUNDO", "2008", item), 1);
    EXPECT_EQ(common::gsBaseDictamen, nueva + "0002.mdb");

    ProgramaPrueba::agrega_reporte(m, 32766, "/otra/", "LLENO");
    usuario.answer_message(vbOK, "No se puede generar el nuevo dictamen")
        .answer_message(vbOK, "Por el momento no fue posible");
    EXPECT_EQ(common::ValidaRegNuevo(nueva, "TERCERO", "2008", item), 0);
    EXPECT_EQ(usuario.boxes().at(0).icon, MsgIcon::Critical);
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 4);
}

TEST_F(Register2008, a_report_database_of_another_year_in_the_folder_is_not_shared) {
    // An existing 0001.mdb with other content blocks registration, and that file is left as it
    // was.
    ProgramaPrueba::escribe(nueva + "0001.mdb", "report of 2007");
    usuario.answer_message(vbOK, "Por el momento no fue posible");
    EXPECT_EQ(common::ValidaRegNuevo(nueva, "ACME", "2008", item), 0);
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 0);
    std::ifstream in(nueva + "0001.mdb");
    std::string contenido;
    std::getline(in, contenido);
    EXPECT_EQ(contenido, "report of 2007");
}

// Widths are counted in characters: sixteen Ñ are refused just like sixteen plain letters,
// although each Ñ is two bytes in UTF-8.
TEST_F(Register2008, the_register_widths_are_checked_first_and_named_to_the_user) {
    struct Caso {
        std::string carpeta, nombre, mensaje;
    };
    // Eighty-one letters plus the folder path and slash push the path past the 80 characters the
    // register admits.
    const std::string larga = nueva + std::string(81, 'c') + "/";
    const Caso casos[] = {
        {nueva, "ABCDEFGHIJKLMNOP", "El nombre corto del dictamen no puede tener más de 15 caracteres."},
        {nueva, "ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ", "El nombre corto del dictamen no puede tener más de 15 caracteres."},
        {larga, "ACME",
         "La ruta de la carpeta " + larga + " tiene " + std::to_string(larga.size()) +
             " caracteres y el registro de dictámenes admite carpetas de hasta 80 caracteres."},
    };
    // The long folder exists, so only its width can cause the refusal.
    fs::create_directories(larga);
    for (const auto& c : casos) {
        usuario.answer_message(vbOK, c.mensaje);
        EXPECT_EQ(common::ValidaRegNuevo(c.carpeta, c.nombre, "2008", item), 0) << c.nombre;
        // boxes().back() is the box shown for the current case.
        EXPECT_EQ(usuario.boxes().back().prompt, c.mensaje);
    }
    EXPECT_EQ(ProgramaPrueba::filas(m, "SELECT * FROM EMPRESA"), 0);
    EXPECT_TRUE(fs::is_empty(nueva + std::string(81, 'c')));
    // Fifteen characters, accented ones counted as one each, are accepted.
    EXPECT_EQ(common::ValidaRegNuevo(nueva, "ÑÑÑÑÑÑÑÑÑÑÑÑÑÑÑ", "2008", item), 1);
}

TEST(Register1997, the_duplicate_check_needs_master97) {
    ProgramaPrueba prog("1997");
    prog.maestra(1997);  // Maestra.mdb only
    const std::string c = prog.carpeta("c");
    // Without Master97.mdb, the file fnNombreMaster names for 1997, the duplicate check fails. The
    // attempt is logged under ModFunciones:ValidaRegNuevo with 3024.
    EXPECT_EQ(common::ValidaRegNuevo(c, "X", "1997", common::ItemTipoDic("T", 1)), 0);
    std::ifstream log(prog.path() / "Korvel.Log");
    std::string linea;
    std::getline(log, linea);
    EXPECT_NE(linea.find("ModFunciones:ValidaRegNuevo\t3024"), std::string::npos) << linea;
}

}  // namespace
}  // namespace korvel
