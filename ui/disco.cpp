/*
 * Builds a report's diskette. After the user picks a saved report, it checks the required
 * free-text files and copies them, with a stripped copy of the report database, into an empty
 * chosen folder. It then fills that copy with the report's company, people and audit-firm rows
 * from the master database, and can print three labels and the list of the folder's files through
 * the printer service. GeneraDisco runs in a loop so that error 61 can hand the database to
 * copia_base and resume at the filling step, keeping the values the first pass set. Other VbError
 * and std::exception failures end with a message.
 */
#include "ui/disco.h"

#include <array>
#include <ctime>
#include <filesystem>
#include <memory>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/text_utils.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "ui/configuracion.h"

namespace korvel::ui {
namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 12> kMeses{"ENERO", "FEBRERO", "MARZO",      "ABRIL",   "MAYO",      "JUNIO",
                                             "JULIO", "AGOSTO",  "SEPTIEMBRE", "OCTUBRE", "NOVIEMBRE", "DICIEMBRE"};

// Month number 1 to 12 to its name, with a fractional value truncated. Anything outside the range
// gives a single blank, so a bad month still leaves both "DE" separators in place.
std::string mes(double m) { return m >= 1 && m <= 12 ? kMeses[static_cast<size_t>(m) - 1] : " "; }

// Null and empty fields both read as "", so callers test only one kind of emptiness.
std::string campo(const Variant& v) { return v.is_null() || v.is_empty() ? std::string() : text::cstr(v); }

// text::mid counts from 1. A 10-character "05/03/2008" gives "05 DE MARZO DE 2008".
std::string fecha_larga(const std::string& f) {
    if (text::len(f) == 10)
        return text::mid(f, 1, 2) + " DE " + mes(text::val(text::mid(f, 4, 2))) + " DE " + text::mid(f, 7, 4);
    // With one day digit, month and year move one place left: "5/03/2008" gives "5 DE MARZO DE
    // 2008".
    if (text::len(f) == 9)
        return text::mid(f, 1, 1) + " DE " + mes(text::val(text::mid(f, 3, 2))) + " DE " + text::mid(f, 6, 4);
    return "";
}

// Reads the value of the first row of `sql` in the database at `ruta` (column `col`), "" when none.
std::string primero(const std::string& ruta, const std::string& sql, int col, const std::vector<Variant>& p = {}) {
    common::BaseAbierta base(ruta);
    auto rs = base->open_recordset(sql, db::RecordsetType::Snapshot, p);
    // The column is taken by position: callers pass 1 for a Cuantitativos value and 2 for the
    // catalogue's type text.
    return rs.eof() ? std::string() : campo(rs.field(col));
}

struct Persona {
    std::string nom, dom, col, del, pob, edo, cod, ext;
};

// A missing row throws error 3021, which GeneraDisco turns into message 29. Callers skip the call
// for an empty RFC, but a set RFC with no row of that type still throws.
Persona lee_persona(const std::string& master, const std::string& rfc, const char* tipo) {
    Persona p;
    common::BaseAbierta base(master);
    auto rs = base->open_recordset("SELECT TOP 1 * FROM persona WHERE per_rfc=? and per_tpo=?",
                                   db::RecordsetType::Snapshot, std::vector<Variant>{Variant(rfc), Variant(tipo)});
    if (rs.eof()) throw VbError(3021, "No current record");
    p.nom = campo(rs.field("PER_NOM"));
    p.dom = campo(rs.field("PER_DOM"));
    p.col = campo(rs.field("PER_COL"));
    p.del = campo(rs.field("PER_DEL"));
    p.pob = campo(rs.field("PER_POB"));
    p.edo = campo(rs.field("PER_EDO"));
    p.cod = campo(rs.field("PER_COD"));
    p.ext = campo(rs.field("PER_EXT"));
    return p;
}

// The pointer is reset first so that it does not stay an hourglass while catalogue message n is
// shown.
void mensaje(int16_t n) {
    std::string nada;
    set_mouse_pointer(MousePointer::Default);
    common::fnObtenMensaje(n, nada, false);
}

// Five-digit zero-padded number: "123" becomes "00123".
std::string cinco(const std::string& s) { return text::format(Variant(text::val(s)), "00000"); }

// Name split: the first part up to the last blank within `w`, the rest after it.
std::pair<std::string, std::string> corta(std::string texto, int16_t w) {
    texto = text::trim(texto);
    // When the text already fits there is no first part, and callers print the whole text as the
    // second line only.
    if (text::len(texto) <= w) return {"", texto};
    std::string resto = texto;
    try {
        // fnCortaTexto returns the first part and leaves the rest in resto.
        const std::string primera = common::fnCortaTexto(resto, Variant(), w);
        return {primera, resto};
    } catch (const VbError&) {
        // A failed cut falls back to the whole trimmed text as the second part.
        return {"", texto};
    }
}

}  // namespace

// Types 1 to 16 index kClaves from 0, so type 3 gives "DFSI", and any other type gives "EXTR". For
// fiscal years up to 1999, type 10 gives "DFUN" instead of "DFIF" and type 14 gives "DFIC" instead
// of "DFCR".
std::string ClaveTipoDic(int tipo, const std::string& ejercicio) {
    static const std::array<const char*, 16> kClaves{"DFEF", "DFDO", "DFSI", "DFBA", "DFGF", "DFCB", "DFCC", "DFEP",
                                                     "DFSF", "DFIF", "DFAL", "DFAR", "DFEM", "DFCR", "DFIN", "DFSC"};
    if (tipo < 1 || tipo > 16) return "EXTR";
    const bool nuevo = text::val(ejercicio) > 1999;
    if (tipo == 10 && !nuevo) return "DFUN";
    if (tipo == 14 && !nuevo) return "DFIC";
    return kClaves[static_cast<size_t>(tipo) - 1];
}

std::string texto_periodo(const std::string& inicio, const std::string& fin) {
    const long lf = text::len(fin);
    // Only the end date's length is checked; a start of another length leaves its part empty.
    // "01/01/2008" to "31/12/2008" gives "01 DE ENERO DE 2008 AL 31 DE DICIEMBRE DE 2008".
    if (lf != 10 && lf != 9) return "";
    return fecha_larga(inicio) + (lf == 10 ? " AL " : " A ") + fecha_larga(fin);
}

void GeneraDisco(const ServiciosDisco& s) {
    // These values survive a retry: after error 61 the loop runs again with reanuda set and reuses
    // them without asking the user again.
    std::string base_reporte;
    bool reanuda = false;
    std::string destino, carpeta_disco, clave, tipo_texto, anio_rep, id;
    // Index i holds column PER_RFCi (1 being PER_RFC), so slot 0 stays empty. Slot 2 is read as
    // the accountant and slot 3 as the representative.
    std::string rfc[8];
    std::string des_des;
    int tipo = 0;
    const std::string master = ruta_master(common::gsEjercicio);
    // Resets the pointer; the cancellation paths use it as `return fin();`.
    const auto fin = [] { set_mouse_pointer(MousePointer::Default); };
    while (true) {
        try {
            // The first pass chooses, checks and copies. A resumed pass skips straight to filling
            // destino.
            if (!reanuda) {
                std::string ruta;
                if (s.elige(ruta) != 0) return fin();
                std::string archivo, extension;
                // The chosen path is split at '/' and '.' into a folder and a short name, from
                // which fnTraeMdb fills the report id. An empty id means the report was never
                // saved.
                const std::string carpeta = common::fnBuscaCaracter(ruta, archivo, "/") + "/";
                const std::string corto = common::fnBuscaCaracter(archivo, extension, ".");
                common::fnTraeMdb(carpeta, corto, common::gsEjercicio, id);
                if (text::trim(id).empty()) {
                    set_mouse_pointer(MousePointer::Default);
                    MsgBox("El dictamen que usted selecciono no ha sido guardado.", vbCritical, common::gsTitulo);
                    return;
                }
                set_mouse_pointer(MousePointer::Hourglass);
                const std::vector<Variant> pid{Variant(static_cast<int32_t>(text::val(id)))};
                {
                    common::BaseAbierta m(master);
                    auto rs = m->open_recordset("SELECT TOP 1 * FROM EMPRESA WHERE emp_id=?",
                                                db::RecordsetType::Snapshot, pid);
                    // A missing company row for the id ends the routine with no message.
                    if (rs.eof()) return fin();
                    base_reporte = common::path_in(campo(rs.field("EMP_RUTA")), common::report_db_name(text::cint(rs.field("EMP_ID"))));
                    tipo = static_cast<int>(text::val(campo(rs.field("DIC_TIPO"))));
                    rfc[1] = campo(rs.field("PER_RFC"));
                    // Right-trimming makes an all-blank RFC column count as empty, which the skips
                    // below rely on.
                    for (int i = 2; i <= 7; ++i) rfc[i] = text::rtrim(campo(rs.field("PER_RFC" + std::to_string(i))));
                }
                std::string cua =
                    primero(base_reporte, "SELECT TOP 1 * FROM Cuantitativos WHERE ATRIBUTO='CUA_DICT'", 1);
                // The report's own CUA_DICT value, passed through Cambia2000, picks the catalogue
                // year; a report without one falls back to the session's year.
                anio_rep = cua.empty() ? common::gsEjercicio : Cambia2000(1, cua, 1);
                const std::string catalogo = common::program_path(common::catalogue_name(anio_rep));
                // Without that year's catalogue file, tipo_texto stays empty and the labels print
                // a blank type line.
                if (!common::fnExisteArchivo(catalogo).empty())
                    tipo_texto = primero(catalogo, "SELECT TOP 1 * FROM c_DICTAMEN WHERE DIC_TIPO=?", 2,
                                         {Variant(static_cast<int32_t>(tipo))});
                // The accountant's Persona row supplies DES_DES, which selects the Despacho row
                // copied later. With no accountant it stays empty.
                if (!rfc[2].empty()) {
                    common::BaseAbierta m(master);
                    auto rs = m->open_recordset("SELECT * FROM Persona Where PER_TPO = 'C' AND PER_RFC = ?",
                                                db::RecordsetType::Snapshot, std::vector<Variant>{Variant(rfc[2])});
                    if (!rs.eof()) des_des = campo(rs.field("DES_DES"));
                }
                // The diskette is a folder the user chooses; it must be empty.
                set_mouse_pointer(MousePointer::Default);
                carpeta_disco = s.carpeta();
                if (carpeta_disco.empty()) return fin();
                if (carpeta_disco.back() != '/') carpeta_disco += "/";
                fs::create_directories(carpeta_disco);
                // Any file already in the folder stops the routine with message 51. This keeps the
                // later copy_file calls from meeting an existing name, which std::filesystem
                // treats as an error, and keeps foreign files out of the printed list.
                if (!fs::is_empty(carpeta_disco)) return mensaje(51);
                // Free texts.
                const std::string raiz = base_reporte.substr(0, base_reporte.size() - 4);
                // Size in bytes of the free text with suffix suf, or -1 when fnExisteArchivo does
                // not find it.
                const auto tam = [&](const char* suf) -> long {
                    const std::string f = common::fnExisteArchivo(common::free_text_name(raiz, suf));
                    return f.empty() ? -1 : static_cast<long>(fs::file_size(common::resolve_path(common::free_text_name(raiz, suf))));
                };
                // This threshold starts at 2001, while ClaveTipoDic's starts at 2000.
                const bool nuevo = text::val(common::gsEjercicio) > 2000;
                const std::array<std::pair<const char*, const char*>, 4> textos{{{"N1", "de la nota"},
                                                                                 {"D1", "de la declaratoria"},
                                                                                 {"OP", "de la opinión"},
                                                                                 {"IN", "del informe"}}};
                for (const auto& [suf, que] : textos) {
                    const long t = tam(suf);
                    // N1 must exist in every year. From 2001, each of the four must also reach 100
                    // bytes, with a missing file counting as -1; in 2000 only N1's existence is
                    // checked. The first failing text is named, and nothing has been copied at
                    // that point.
                    const bool falta = std::string(suf) == "N1" ? (t < 0 || (nuevo && t < 100)) : (nuevo && t < 100);
                    if (falta) {
                        set_mouse_pointer(MousePointer::Default);
                        MsgBox(std::string("Necesita capturar previamente la información ") + que +
                                   " para generar el disco",
                               vbCritical, common::gsTitulo);
                        return;
                    }
                }
                set_mouse_pointer(MousePointer::Hourglass);
                clave = ClaveTipoDic(tipo, common::gsEjercicio);
                // IA is copied when present but is never required. Each copy is named from clave
                // instead of the report's root.
                for (const char* suf : {"N1", "D1", "OP", "IN", "IA"}) {
                    if (tam(suf) < 0) continue;
                    fs::copy_file(common::resolve_path(common::free_text_name(raiz, suf)), carpeta_disco + common::free_text_name(clave, suf));
                }
                destino = carpeta_disco + common::disk_package_name(text::trim(anio_rep));
                // The copy gets the report database whole; the register's tables are dropped
                // in the copy, never in the user's own database.
                const fs::path tmp = destino + ".tmp";
                fs::copy_file(common::resolve_path(base_reporte), tmp);
                common::pfProtegeBase(tmp.string(), 1);
                {
                    db::Database d = db::Database::open(tmp);
                    for (const char* t : {"persona", "despacho", "empresa"})
                        if (d.has_table(t)) d.drop_table(t);
                }
                // The rename comes last, so destino appears only after the tables are gone.
                fs::rename(tmp, destino);
            }
            reanuda = false;
            // Resumed after error 61, destino may be missing, so an empty database is created to
            // receive the rows.
            if (!fs::exists(destino)) db::Database::create(destino).close();
            // pfProtegeBase is called with 1 before each write into destino and with 0 once all
            // writes are done.
            common::pfProtegeBase(destino, 1);
            {
                common::BaseAbierta m(master);
                // SELECT ... INTO ... IN creates the table inside destino, which is why these
                // tables were dropped from the copy. Only the report's company and every Persona
                // row with the contributor's RFC go across here.
                m->execute(
                    "SELECT Empresa.* INTO Empresa IN " + db::quote_jet_text(destino) + " FROM Empresa WHERE EMP_ID=?",
                    std::vector<Variant>{Variant(static_cast<int32_t>(text::val(id)))});
                m->execute(
                    "SELECT Persona.* INTO Persona IN " + db::quote_jet_text(destino) + " FROM Persona WHERE Per_rfc=?",
                    std::vector<Variant>{Variant(rfc[1])});
            }
            common::pfProtegeBase(destino, 1);
            // The other people are appended only when the Persona table now exists. Slots map to
            // type letters 2 C, 3 R, 4 A, 5 S, 6 A and 7 S, and empty RFCs are skipped.
            if (common::fnExisteTabla(destino, "persona") == 1) {
                const std::array<std::pair<int, const char*>, 6> otros{
                    {{2, "C"}, {3, "R"}, {4, "A"}, {5, "S"}, {6, "A"}, {7, "S"}}};
                for (const auto& [i, t] : otros)
                    if (!rfc[i].empty()) common::pfCopiaPersona(rfc[i], t, destino);
            }
            common::pfProtegeBase(destino, 1);
            {
                common::BaseAbierta m(master);
                // The audit firm's rows are selected by des_des, which is empty when the report
                // has no accountant.
                m->execute("SELECT Despacho.* INTO Despacho IN " + db::quote_jet_text(destino) +
                               " FROM Despacho WHERE des_RFC =?",
                           std::vector<Variant>{Variant(des_des)});
            }
            common::pfProtegeBase(destino, 0);

            set_mouse_pointer(MousePointer::Default);
            const bool etiquetas = MsgBox("¿Desea imprimir en este momento las etiquetas?", vbYesNo + vbQuestion,
                                          common::gsTitulo) == vbYes;
            long fila = 1;
            if (etiquetas) {
                mensaje(26);
                // This is the label sheet's row; any value below 1, including text that reads as
                // 0, becomes 1.
                fila = std::max(1L, static_cast<long>(
                                        text::val(InputBox("Renglón de la hoja de etiquetas", common::gsTitulo, "1"))));
            }
            set_mouse_pointer(MousePointer::Hourglass);
            // The contributor (type E) must exist, or error 3021 ends the routine with message 29.
            // The accountant and representative are read only when their RFCs are set, and are
            // otherwise left blank.
            const Persona contrib = lee_persona(master, rfc[1], "E");
            const Persona contador = rfc[2].empty() ? Persona{} : lee_persona(master, rfc[2], "C");
            const Persona repre = rfc[3].empty() ? Persona{} : lee_persona(master, rfc[3], "R");
            const std::string inicio =
                primero(base_reporte, "SELECT TOP 1 * FROM Cuantitativos WHERE ATRIBUTO='CUA_FECINI'", 1);
            const std::string final_ =
                primero(base_reporte, "SELECT TOP 1 * FROM Cuantitativos WHERE ATRIBUTO='CUA_FECFIN'", 1);
            const std::string periodo = texto_periodo(inicio, final_);

            // Labels print only when the user asked for them and a printer service exists.
            if (etiquetas && s.impresora) {
                auto p = s.impresora("Etiquetas");
                // Names are cut at 50 characters into an optional first line and a second line.
                const auto [n1, n2] = corta(contrib.nom, 50);
                const auto [c1, c2] = corta(contador.nom, 50);
                const auto [r1, r2] = corta(repre.nom, 50);
                for (int i = 1; i <= 3; ++i) {
                    // Three labels sit across one row at x = 0, 3800 and 7750 twips, the third
                    // shifted by 150. For row 2, y = 4400 + 600 = 5000.
                    const long x = (i - 1) * 3800 + (i == 3 ? 150 : 0);
                    p->posicion(x, (fila - 1) * 4400 + 600);
                    p->fuente("Times New Roman", 12, true);
                    p->imprime(text::space(34) + "KORVEL " + common::gsEjercicio);
                    p->tamano(6);
                    p->negrita(false);
                    p->imprime(text::left(tipo_texto, 45) + " 1/1");
                    p->negrita(true);
                    if (!n1.empty()) p->imprime(n1);
                    p->imprime(text::left(n2, 45));
                    p->negrita(false);
                    // No line end is written, so the CPR number follows on the same line after the
                    // tabs.
                    p->imprime(rfc[1] + "\t\t\t\t\t", false);
                    p->imprime("No CPR: " + cinco(contador.ext));
                    p->imprime("EJERCICIO FISCAL:");
                    p->imprime(periodo);
                    for (int k = 0; k < 4; ++k) p->imprime("");
                    p->imprime(std::string(30, '_'));
                    p->imprime("CONTADOR PÚBLICO:");
                    // A cut name prints as "C.P. " plus its first part, then the rest capped at 45
                    // characters; an uncut name prints whole.
                    if (!c1.empty()) {
                        p->imprime("C.P. " + c1);
                        p->imprime(text::left(c2, 45));
                    } else {
                        p->imprime("C.P. " + contador.nom);
                    }
                    p->imprime("REPRESENTANTE LEGAL:" + text::space(9) + std::string(30, '_'));
                    if (!r1.empty()) p->imprime(r1);
                    p->imprime(r2);
                }
                p->termina();
                mensaje(27);
            }
            set_mouse_pointer(MousePointer::Default);
            if (MsgBox("¿Desea imprimir la Relación de Archivos?", vbYesNo + vbQuestion, common::gsTitulo) == vbYes) {
                auto p = s.impresora ? s.impresora("Relacion de archivos") : nullptr;
                // Paper is asked for only where a printer takes the list: without one it becomes a PDF.
                if (!p || p->al_papel())
                    MsgBox("Inserte las hojas para la impresión de la Relación de Archivos", vbOKOnly + vbQuestion,
                           common::gsTitulo);
                if (p) {
                    const std::string tabs = std::string(15, '\t');
                    p->fuente("Times New Roman", 14, true);
                    p->imprime("\t\t\t\tRELACIÓN DE ARCHIVOS");
                    p->tamano(10);
                    p->negrita(false);
                    const double v = text::val(common::gsEjercicio);
                    // Years 1997 to 1999 print as the session's year after an apostrophe, so 1998
                    // prints as "'1998". Other years print as four digits, so 2008 prints as
                    // "2008".
                    p->imprime(tabs + "KORVEL " +
                               (v >= 1997 && v <= 1999 ? "'" + common::gsEjercicio : text::format(Variant(v), "0000")));
                    const std::time_t ahora = std::time(nullptr);
                    std::tm t{};
                    localtime_r(&ahora, &t);
                    char fecha[32], hora[8];
                    std::strftime(fecha, sizeof fecha, "%d%m%Y", &t);
                    std::strftime(hora, sizeof hora, "%H:%M", &t);
                    // The weekday is numbered from Sunday = 1 and written with two digits, then
                    // come ddmmyyyy and HH:MM. A Tuesday, 5 March 2008 at 14:07 prints
                    // "03-05032008-14:07".
                    p->imprime(tabs + text::format(Variant(static_cast<int32_t>(t.tm_wday + 1)), "00") + "-" + fecha +
                               "-" + hora);
                    p->imprime(tabs + "PAGINA 1/1");
                    p->imprime("");
                    p->imprime("");
                    // Names over 80 characters drop to 8 points. The name and the RFC are centred
                    // on an 11000-twip line at (11000 - width) / 2.
                    p->tamano(text::len(contrib.nom) > 80 ? 8 : 10);
                    p->posicion((11000 - p->ancho(contrib.nom)) / 2, -1);
                    p->imprime(contrib.nom);
                    p->tamano(10);
                    p->imprime("");
                    p->negrita(true);
                    p->posicion((11000 - p->ancho(rfc[1])) / 2, -1);
                    p->imprime(rfc[1]);
                    p->imprime("");
                    p->negrita(false);
                    // One address line: the title in normal weight with n tabs on the same line,
                    // the value in bold, then vacias blank lines.
                    const auto entrada = [&](const std::string& titulo, int n, const std::string& valor, int vacias) {
                        p->negrita(false);
                        p->imprime(titulo + std::string(static_cast<size_t>(n), '\t'), false);
                        p->negrita(true);
                        p->imprime(valor);
                        for (int k = 0; k < vacias; ++k) p->imprime("");
                    };
                    // Addresses over 70 characters continue on a second line at column 31, under
                    // the value. If the cut fails, the whole address goes there.
                    if (text::len(contrib.dom) > 70) {
                        const auto [d1, d2] = corta(contrib.dom, 70);
                        entrada("DOMICILIO:", 3, d1, 0);
                        p->columna(31);
                        p->imprime(text::trim(d2));
                        p->imprime("");
                    } else {
                        entrada("DOMICILIO:", 3, contrib.dom, 1);
                    }
                    entrada("COLONIA:", 3, contrib.col, 1);
                    entrada("DELEG/MUN:  ", 2, contrib.del, 1);
                    entrada("POBLACIÓN:", 3, contrib.pob, 1);
                    // fnNombreEstado is given the stored state code plus one.
                    entrada("ESTADO:", 3, common::fnNombreEstado(static_cast<int16_t>(text::val(contrib.edo) + 1)), 1);
                    entrada("CÓDIGO POSTAL:", 2, cinco(contrib.cod), 3);
                    p->negrita(false);
                    p->imprime("\t\t\t\tNOMBRE\t\t\t\tTAMAÑO BYTES\t\tNÚMERO");
                    p->imprime("");
                    p->negrita(true);
                    // Every regular file in the diskette folder, sorted by path so that the
                    // numbering follows name order.
                    std::vector<fs::path> archivos;
                    for (const auto& e : fs::directory_iterator(carpeta_disco))
                        if (e.is_regular_file()) archivos.push_back(e.path());
                    std::sort(archivos.begin(), archivos.end());
                    uintmax_t total = 0;
                    int n = 0;
                    for (const auto& a : archivos) {
                        const uintmax_t tam_a = fs::file_size(a);
                        total += tam_a;
                        ++n;
                        std::string nombre = "A:\\" + a.filename().string();
                        // Columns: the name is padded to 25, the size right-aligned in 9 and the
                        // running number right-aligned in 14. A third file of 1234 bytes gets 5
                        // spaces before "1234" and 13 before "3". Format "00" writes sizes under
                        // 10 with two digits.
                        nombre += text::space(std::max(0L, 25 - text::len(nombre)));
                        std::string bytes = text::format(Variant(static_cast<double>(tam_a)), "00");
                        std::string num = std::to_string(n);
                        p->imprime(text::space(12) + nombre + text::space(std::max(0L, 9 - text::len(bytes))) + bytes +
                                   text::space(std::max(0L, 14 - text::len(num))) + num);
                    }
                    p->imprime("");
                    p->imprime("\t\t\t\tTOTAL\t" + std::to_string(total) + " BYTES\t" + std::to_string(n) +
                               " ARCHIVOS");
                    p->negrita(false);
                    p->imprime("");
                    p->imprime("");
                    std::string version, build;
                    // fnVersionWindows fills version and build; build is the value printed on the
                    // MS-DOS line.
                    common::fnVersionWindows(version, build);
                    p->imprime("VERSIÓN DE MS-DOS: \t" + build);
                    p->imprime("VERSIÓN DE WINDOWS:\t" + version);
                    for (int k = 0; k < 6; ++k) p->imprime("");
                    p->imprime(std::string(53, '_'));
                    p->imprime("CONTADOR PÚBLICO");
                    p->imprime("C.P.: " + contador.nom);
                    p->imprime("No.CPR: " + cinco(contador.ext));
                    p->termina();
                }
            }
            mensaje(52);
            return;
        } catch (const VbError& e) {
            set_mouse_pointer(MousePointer::Default);
            // The VbError number chooses the message; only 61 can start the loop again.
            switch (e.number()) {
                case 57:
                    MsgBox(
                        "Asegúrese de que la unidad de disco esté funcionando adecuadamente y vuelva a intentar la "
                        "operación",
                        vbCritical, common::gsTitulo);
                    return;
                // Error 61 offers the report database to copia_base. r starts at 1, so a missing
                // service ends the routine here. Only a result of 0 resumes, with reanuda skipping
                // the first pass and keeping the values it set.
                case 61: {
                    long r = 1;
                    if (s.copia_base) s.copia_base(base_reporte, r);
                    if (r != 0) return;
                    reanuda = true;
                    continue;
                }
                case 3044: return mensaje(39);
                case 68:
                case 71: return mensaje(40);
                case 70: return mensaje(41);
                case 76: return mensaje(42);
                case 3078:
                    MsgBox(
                        "El dictamen seleccionado no ha sido guardado previamente, necesita guardarlo y reintentarlo "
                        "nuevamente",
                        vbInformation, common::gsTitulo);
                    return;
                // Also reached when the contributor's Persona row is missing.
                case 3021: return mensaje(29);
                case 3024:
                    MsgBox("El dictamen seleccionado no ha sido guardado.", vbInformation, common::gsTitulo);
                    return;
                default: return mensaje(44);
            }
        } catch (const std::exception&) {
            set_mouse_pointer(MousePointer::Default);
            return mensaje(44);
        }
    }
}

}  // namespace korvel::ui
