/*
 * ProgramaPrueba points the program-wide install path, fiscal year, title and report base at a
 * fresh temporary folder, and sets KORVEL_HOME to that folder, for as long as the object lives.
 * The destructor puts each of these back. Its helpers build databases inside the folder: maestra
 * makes the master for a year only when the file is absent, and catalogo builds a catalogue and
 * then hands it to pfProtegeBase. agrega_reporte and filas open a database through BaseAbierta to
 * insert a register row or count rows. bloqueada and escribe are plain byte-level file helpers
 * that work on any path.
 */
#pragma once
// A scratch program folder for the register and catalogue tests: the program-wide values point
// at it, and small master and catalogue databases are made in it on demand.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/schema.h"
#include "platform/db/database.h"
#include "testing/temp_dir.h"

namespace korvel::testing {

class ProgramaPrueba {
public:
    // Every old value is saved before any is overwritten, so the destructor restores exactly what
    // was there. giTipoDictamen is saved here but not set, so a test that changes it still gets
    // the old value back.
    explicit ProgramaPrueba(const std::string& ejercicio = "2008") {
        saved_ = {common::gsRutaInstalacion, common::gsEjercicio, common::gsTitulo, common::gsBaseDictamen};
        saved_tipo_ = common::giTipoDictamen;
        const char* home = getenv("KORVEL_HOME");
        // An unset KORVEL_HOME is saved as an empty string, and the destructor treats an empty
        // string as unset, so a variable that held an empty value comes back unset.
        saved_home_ = home ? home : "";
        setenv("KORVEL_HOME", dir_.path().c_str(), 1);
        // The install path ends with a slash, the same form that carpeta returns for its
        // subfolders.
        common::gsRutaInstalacion = dir_.path().string() + "/";
        common::gsEjercicio = ejercicio;
        common::gsTitulo = "Korvel prueba";
        // Emptied so that no report base chosen by an earlier test carries over into this one.
        common::gsBaseDictamen.clear();
    }
    // The destructor body runs before dir_ is destroyed, so the globals are restored while the
    // folder still exists.
    ~ProgramaPrueba() {
        common::gsRutaInstalacion = saved_[0];
        common::gsEjercicio = saved_[1];
        common::gsTitulo = saved_[2];
        common::gsBaseDictamen = saved_[3];
        common::giTipoDictamen = saved_tipo_;
        if (saved_home_.empty())
            unsetenv("KORVEL_HOME");
        else
            setenv("KORVEL_HOME", saved_home_.c_str(), 1);
    }

    std::filesystem::path path() const { return dir_.path(); }
    // create_directories is called on every use and accepts a folder that already exists, so
    // calling carpeta twice with one name is harmless. The result ends with a slash.
    std::string carpeta(const std::string& nombre) const {
        std::filesystem::create_directories(dir_.path() / nombre);
        return (dir_.path() / nombre).string() + "/";
    }

    // Master<yy>.mdb of `anio` (Maestra.mdb for 1997), created locked.
    std::string maestra(int anio) const {
        // An existing file is reused rather than rebuilt. Repeated calls within one test therefore
        // share a single master, and rows added earlier stay in it.
        const std::string ruta = (dir_.path() / common::schema::nombre_maestra(anio)).string();
        if (!std::filesystem::exists(ruta)) common::schema::crea_maestra(ruta, anio);
        return ruta;
    }
    // Adds a register row.
    static void agrega_reporte(const std::string& maestra, int id, const std::string& carpeta,
                               const std::string& nombre, int tipo = 1) {
        common::BaseAbierta base(maestra);
        // id and tipo are stored as 32-bit integers, and the values bind to the placeholders in
        // the order the columns are listed.
        const std::vector<Variant> p{Variant(static_cast<int32_t>(id)), Variant(carpeta), Variant(nombre),
                                     Variant(static_cast<int32_t>(tipo))};
        base->execute("INSERT INTO EMPRESA (EMP_ID, EMP_RUTA, EMP_NCORTO, DIC_TIPO) VALUES (?,?,?,?)", p);
    }
    static long filas(const std::string& ruta, const std::string& sql, const std::vector<Variant>& p = {}) {
        common::BaseAbierta base(ruta);
        // Rows are counted by walking the recordset to its end, so a query that matches nothing
        // returns 0.
        auto rs = base->open_recordset(sql, db::RecordsetType::Dynaset, p);
        long n = 0;
        for (; !rs.eof(); rs.move_next()) ++n;
        return n;
    }
    static bool bloqueada(const std::string& ruta) {
        // A file counts as locked when its first byte is '#'. For a missing or empty file, c keeps
        // its initial 0, so the answer is false.
        std::ifstream in(ruta, std::ios::binary);
        char c = 0;
        in.get(c);
        return c == '#';
    }
    static void escribe(const std::filesystem::path& ruta, const std::string& texto = "x") {
        // The temporary stream truncates the file, so any earlier content is replaced by texto.
        std::ofstream(ruta, std::ios::binary) << texto;
    }

    // Catalo<yy>.mdb with c_Dictamen (types 1, 2, 16) and c_mensajes (the rows given).
    std::string catalogo(int anio, const std::vector<std::tuple<int, std::string, int>>& mensajes = {}) const {
        // yy is the year with its first two characters dropped. For example, 2008 becomes "08",
        // which names Catalo08.mdb.
        const std::string yy = std::to_string(anio).substr(2);
        const std::string ruta = (dir_.path() / ("Catalo" + yy + ".mdb")).string();
        {
            auto base = db::Database::create(ruta);
            // campo fills a FieldDef. The width defaults to 50 and is set for Integer fields as
            // well.
            auto campo = [](const char* nombre, db::FieldType tipo, int ancho = 50) {
                db::FieldDef f;
                f.name = nombre;
                f.type = tipo;
                f.size = ancho;
                return f;
            };
            db::TableDef dic;
            dic.name = "c_Dictamen";
            dic.fields = {campo("Dic_Tipo", db::FieldType::Integer), campo("Dic_Nom", db::FieldType::Text, 100)};
            base.create_table(dic);
            db::TableDef men;
            men.name = "c_mensajes";
            men.fields = {campo("men_num", db::FieldType::Integer), campo("men_des", db::FieldType::Text, 255),
                          campo("men_tipo", db::FieldType::Integer)};
            base.create_table(men);
            // c_Dictamen always receives the same three type rows, while c_mensajes receives only
            // the caller's rows and may stay empty.
            for (auto [t, n] : std::vector<std::pair<int, std::string>>{
                     {1, "ESTADOS FINANCIEROS GENERALES"}, {2, "DONATARIAS"}, {16, "CONSOLIDACION"}}) {
                const std::vector<Variant> p{Variant(static_cast<int32_t>(t)), Variant(n)};
                base.execute("INSERT INTO c_Dictamen (Dic_Tipo, Dic_Nom) VALUES (?,?)", p);
            }
            for (const auto& [num, texto, estilo] : mensajes) {
                const std::vector<Variant> p{Variant(static_cast<int32_t>(num)), Variant(texto),
                                             Variant(static_cast<int32_t>(estilo))};
                base.execute("INSERT INTO c_mensajes (men_num, men_des, men_tipo) VALUES (?,?,?)", p);
            }
        }
        common::pfProtegeBase(ruta, 0);
        return ruta;
    }

private:
    // dir_ is constructed before the constructor body runs, so dir_.path() is already valid when
    // the globals are pointed at it.
    TempDir dir_;
    std::vector<std::string> saved_;
    int16_t saved_tipo_ = 0;
    std::string saved_home_;
};

}  // namespace korvel::testing
