/*
 * Start-up configuration for the main window. Configura reads sections "Inicio" and "Settings"
 * once each, writes only the missing or damaged values in one write per section, forces the
 * default fiscal year, places the window and sets gsEjercicio through Cambia2000. fConfig_Inter
 * rewrites the regional entries only when one of them differs. Cambia2000 widens two-digit years
 * through parte_anio and then pulls years above 2056 back a century. Construye and AgregaCurp wrap
 * register helpers: folder creation, and the CURP column added to the master database when it
 * lacks it.
 */
#include "ui/configuracion.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::ui {
namespace {

// One key of a settings section with its default text.
struct Omision {
    const char* clave;
    const char* valor;
};

// Section "Inicio" in the order its keys are given their defaults.
constexpr std::array<Omision, 10> kInicio{{
    {"UltimoAutomatico", "1"},
    {"FontName", "MS Sans Serif"},
    {"FontSize", "8"},
    {"Home", "C:\\KorvelExcel"},
    {"Estado", "9"},
    {"CatalogoGiro", "1000"},
    {"AltoHeight", "300"},
    {"AdondeEnter", "1"},
    {"AnchoConcepto", "3800"},
    {"FactordeAncho", "2000"},
}};

// A stored placement value: whole number text, or nothing.
std::optional<long> numero_guardado(const std::string& texto) {
    // Blanks are trimmed first: " 1200 " gives 1200, while "" and "abc" give nothing.
    const std::string t = text::trim(texto);
    if (t.empty() || !text::is_numeric(Variant(t))) return std::nullopt;
    return static_cast<long>(text::val(t));
}

// The year of a date text read day first, widened into 1957..2056.
std::string parte_anio(const std::string& fecha) {
    const auto d = text::parse_date(fecha);
    if (!d) throw vb_error(kErrTypeMismatch);
    int y = text::date_parts(*d).year;
    // Whatever century the parser gives, a year up to 1956 gets 100 added, so a parsed 1945
    // becomes 2045.
    if (y <= 1956) y += 100;
    return std::to_string(y);
}

}  // namespace

std::string ruta_master(const std::string& ejercicio) {
    const std::string t = text::trim(ejercicio);
    // The year is trimmed before it is compared with 1997.
    return common::program_path(text::val(t) == 1997 ? std::string(common::kBaseMaestra) : common::master_name(t));
}

bool Configura(VentanaColocable& ventana) {
    // A settings folder that cannot be written (another program holding it, no room) does not
    // stop the start: the user is told once, and this session works with the values it has.
    bool guardada = true;
    // After the first failed write no other section is written, so the user sees one message; an
    // empty list writes nothing.
    const auto guarda = [&guardada](const char* seccion, const std::vector<std::pair<std::string, std::string>>& v) {
        if (!guardada || v.empty()) return;
        try {
            SaveSettings(kAplicacion, seccion, v);
        } catch (const VbError& e) {
            guardada = false;
            common::log_error("FrmPrincipal:Configura", e);
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No se pudo guardar la configuración del programa en " + settings_folder().string() + ":\n" +
                       e.description() + "\nEl programa trabajará en esta sesión con los valores que tiene.",
                   vbExclamation, common::gsTitulo);
        }
    };
    // The keys that need a value are written together, in their order, in one rewrite. Each
    // section is read once.
    const auto leido_inicio = GetAllSettings(kAplicacion, "Inicio");
    std::vector<std::pair<std::string, std::string>> inicio;
    // Only keys without a value get their default; stored values are kept.
    for (const auto& o : kInicio)
        if (setting_in(leido_inicio, o.clave).empty()) inicio.emplace_back(o.clave, o.valor);
    // Every start works on the default year, whatever was chosen in the last run.
    std::string ejercicio = setting_in(leido_inicio, "Ejercicio");
    // The stored year is written only when it differs from the default, but the default is used in
    // every case.
    if (ejercicio != kEjercicioPorOmision) {
        inicio.emplace_back("Ejercicio", kEjercicioPorOmision);
        ejercicio = kEjercicioPorOmision;
    }
    if (setting_in(leido_inicio, "Dictamen").empty()) inicio.emplace_back("Dictamen", "2");
    guarda("Inicio", inicio);

    // The window's current placement is the fallback for each unreadable stored value.
    const Colocacion actual = ventana.colocacion();
    const std::array<std::pair<const char*, long>, 4> claves{{{"MainLeft", actual.left},
                                                              {"MainTop", actual.top},
                                                              {"MainWidth", actual.width},
                                                              {"MainHeight", actual.height}}};
    const auto leido_settings = GetAllSettings(kAplicacion, "Settings");
    std::array<long, 4> valores{};
    std::vector<std::pair<std::string, std::string>> repara;
    for (size_t i = 0; i < claves.size(); ++i) {
        // An empty or unreadable value takes the window's own, so that a damaged settings file
        // never stops the start.
        const auto leido = numero_guardado(setting_in(leido_settings, claves[i].first));
        // A damaged value is rewritten with the window's own: "MainLeft" holding "x" gets the
        // current left, which is also used now.
        if (!leido) repara.emplace_back(claves[i].first, std::to_string(claves[i].second));
        valores[i] = leido.value_or(claves[i].second);
    }
    guarda("Settings", repara);
    ventana.coloca({valores[0], valores[1], valores[2], valores[3]});

    // Kind 1 widens the year text: "2008" is parsed as "01/01/2008" and gives "2008".
    common::gsEjercicio = Cambia2000(1, ejercicio, 1);
    return guardada;
}

void fConfig_Inter() {
    try {
        const auto intl = GetAllSettings("win", "intl");
        const auto lee = [&intl](const char* clave) { return setting_in(intl, clave); };
        // Both "DD/MM/YY" and "DD/MM/AA" are accepted as short date, compared after upper-casing.
        const bool bien =
            lee("sDecimal") == "." && lee("sThousand") == "," && lee("sDate") == "/" &&
            (text::ucase(lee("sShortDate")) == "DD/MM/YY" || text::ucase(lee("sShortDate")) == "DD/MM/AA");
        if (bien) return;
        set_mouse_pointer(MousePointer::Default);
        SaveSettings("win", "intl",
                     {{"sDecimal", "."}, {"sThousand", ","}, {"sDate", "/"}, {"sShortDate", "dd/mm/yy"}});
        set_mouse_pointer(MousePointer::Default);
    } catch (const std::exception& e) {
        common::log_error("FrmPrincipal:fConfig_Inter", e);
    }
}

std::string Cambia2000(int16_t tipo, std::string& texto, int16_t ampliar) {
    // A blank masked date comes back unchanged, even when `ampliar` asks for widening.
    if (text::trim(texto) == "/  /") return texto;
    if (ampliar != 1) return texto;
    std::string r;
    switch (tipo) {
        case 1: r = parte_anio("01/01/" + texto); break;
        case 2:
            if (text::trim(texto).empty()) return texto;
            // Kind 2 keeps the month and its separator: "03/08" is parsed as "01/03/08" and gives
            // "03/2008".
            r = text::left(texto, 3) + parte_anio("01/" + texto);
            break;
        case 3: {
            if (text::trim(texto).empty()) return texto;
            const auto d = text::parse_date(texto);
            if (!d) throw vb_error(kErrTypeMismatch);
            // The date is rewritten as dd/mm/yy first, so its first six characters are the day and
            // month: "25/12/08" gives "25/12/" + "2008".
            texto = text::format(Variant(*d), "dd/mm/yy");
            r = text::left(texto, 6) + parte_anio(texto);
            break;
        }
        default: return "";
    }
    if (text::len(r) >= 4) {
        const double anio = text::val(text::right(r, 4));
        // A year above 2056 moves back a century: "2099" becomes "1999".
        if (anio > 2056) r = text::left(r, text::len(r) - 4) + std::to_string(static_cast<long>(anio) - 100);
    }
    return r;
}

int16_t Construye(const std::string& ruta) {
    const Variant r = common::pfCreaRuta(text::trim(ruta));
    // The helper's answer becomes the 0 or 1 result.
    return static_cast<int16_t>(text::cint(r));
}

void AgregaCurp(const std::string& ejercicio) {
    try {
        const std::string ruta = ruta_master(ejercicio);
        if (!common::fnExisteArchivo(ruta).empty()) {
            common::BaseAbierta base(ruta);
            // A register that has the column answers a query on it, which costs less than
            // reading the table's definition.
            try {
                // The query returns no rows; it succeeding means the column exists, while a
                // failure falls through to reading the table's fields.
                base->open_recordset("SELECT PER_CURP FROM Persona WHERE 1 = 0", db::RecordsetType::Snapshot);
                return;
            } catch (const VbError&) {
            }
            // The field list is the second test, so the column is never added twice.
            for (const auto& campo : base->table_fields("Persona"))
                if (campo.name == "PER_CURP") return;
            db::FieldDef curp;
            curp.name = "PER_CURP";
            curp.type = db::FieldType::Text;
            curp.size = 20;
            curp.allow_zero_length = true;
            base->add_field("Persona", curp);
            return;
        }
        MsgBox("No se encuentra la base de datos " + ruta + "\r\n" +
                   "Para trabajar con el ejercicio configurado como actual es necesario copiar las bases de datos "
                   "de Catálogos y Maestras al subdirectorio " +
                   common::gsRutaInstalacion,
               vbCritical, common::gsTitulo);
        // The next year is the numeric year plus one: "2007" gives "2008".
        const long anio = static_cast<long>(text::val(ejercicio));
        const std::string siguiente = std::to_string(anio + 1);
        if (!common::fnExisteArchivo(common::program_path(common::master_name(siguiente))).empty()) {
            std::string t = siguiente;
            // Only the stored setting changes, not gsEjercicio; Configura puts the default year
            // back at the next start.
            SaveSetting(kAplicacion, "Inicio", "Ejercicio", Cambia2000(1, t, 1));
            MsgBox("Se detectó información del ejercicio Fiscal de " + siguiente + ", se tomará por defecto este año.",
                   vbInformation, common::gsTitulo);
        } else {
            MsgBox("Para trabajar el ejercicio físcal de  " + ejercicio +
                       " basta con copiar de la página del NUR los archivos Master??.mdb, Catalo??.mdb, Trans??.mdb y "
                       "Plantillas??.mdb correspondientes. (" +
                       common::kDireccionNur + ")",
                   vbInformation, common::gsTitulo);
        }
    } catch (const std::exception& e) {
        common::log_error("FrmPrincipal:AgregaCurp", e);
    }
}

}  // namespace korvel::ui
