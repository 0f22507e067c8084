#include "common/folio.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include "common/base_lock.h"
#include "common/bases_vistas.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/records.h"
#include "platform/text/vb.h"
#include "platform/xl/application.h"
#include "platform/xl/calculation_bound.h"
#include "platform/xl/workbook.h"
#include "platform/xl/worksheet.h"

namespace korvel::common {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHojaFolio = "Contribuyente";
constexpr int32_t kFilaFolio = 8, kColumnaFolio = 8, kFilaMarca = 5;

class AzarDelSistema final : public FuenteAzar {
public:
    float siguiente() override {
        uint32_t bits = 0;
        auto* p = reinterpret_cast<unsigned char*>(&bits);
        size_t hecho = 0;
        while (hecho < sizeof bits) {
            const ssize_t n = getrandom(p + hecho, sizeof bits - hecho, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw vb_error(5);
            }
            hecho += static_cast<size_t>(n);
        }
        // 24 bits are exactly representable in single precision, so the result stays below 1.
        return static_cast<float>(bits & 0xFFFFFFu) / 16777216.0f;
    }
};

// The integer part of r * escala, in single precision, kept inside 0..escala - 1 even for a
// draw at the very edge of [0, 1).
int parte_entera(float r, float escala) {
    const float producto = r * escala;
    const int n = std::isfinite(producto) ? static_cast<int>(std::floor(producto)) : 0;
    return std::clamp(n, 0, static_cast<int>(escala) - 1);
}

std::string cuatro_cifras(int n) {
    std::string s = std::to_string(n);
    return std::string(4 - std::min<size_t>(4, s.size()), '0') + s;
}

// The master database files that the upgrade visits.
std::vector<std::string> maestras() {
    std::vector<std::string> lista;
    for (const auto& entrada : fs::directory_iterator(gsRutaInstalacion)) {
        std::error_code ec;
        if (!entrada.is_regular_file(ec)) continue;
        const std::string nombre = text::ucase(entrada.path().filename().string());
        if (nombre.starts_with("MASTER") && nombre.ends_with("MDB")) lista.push_back(entrada.path().string());
    }
    return lista;
}

bool tiene_columna(const std::vector<db::FieldDef>& campos, std::string_view nombre) {
    return std::any_of(campos.begin(), campos.end(),
                       [&](const db::FieldDef& f) { return text::ucase(f.name) == nombre; });
}

// The record of a pending folio: its mark, then one line of the register row ("folio", the
// master database, the row's number, "N" for a Null folio or "T" and the folio held before,
// the new folio), then, before the workbook is saved with the new folio, one of the workbook
// ("libro", its path, its folio cell and its mark cell as they were), a line where the package
// was made ("paquete", its path, its size and digest) and one for each output it goes to
// ("salida", likewise); tab-parted records, each ended by a line feed, so that a line a kill cut
// short is known and passed over.
constexpr const char* kPrefijoPendiente = ".folio-";
constexpr const char* kExtensionPendiente = ".txt";
constexpr std::string_view kMarcaPendiente = "KORVEL-FOLIO 1";

std::string registro(std::initializer_list<std::string_view> campos) {
    std::string linea;
    for (const std::string_view c : campos) {
        if (!linea.empty()) linea += '\t';
        linea += text::record_field(c);
    }
    return linea + "\n";
}

// Appends `bytes` to the record at `ruta` and flushes it to disk before the step it guards.
void anota(const std::string& ruta, const std::string& bytes) {
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    bool hecho = fd >= 0;
    for (size_t escrito = 0; hecho && escrito < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + escrito, bytes.size() - escrito);
        if (n < 0 && errno == EINTR) continue;
        hecho = n > 0;
        if (hecho) escrito += static_cast<size_t>(n);
    }
    hecho = hecho && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!hecho) throw VbError(75, "Path/File access error");
}

// The size and a 64-bit digest (FNV-1a) of the file at `ruta`, "" when it cannot be read: what
// tells the package a run made from an earlier one at the same path.
std::string huella(const std::string& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    if (!in) return "";
    uint64_t h = 14695981039346656037ull, largo = 0;
    std::vector<char> bloque(1 << 16);
    while (in) {
        in.read(bloque.data(), static_cast<std::streamsize>(bloque.size()));
        const auto n = static_cast<size_t>(in.gcount());
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(bloque[i])) * 1099511628211ull;
        largo += n;
    }
    if (in.bad()) return "";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return std::to_string(largo) + "/" + hex;
}

// Gives row `id` of the master database `master` the folio `anterior` where it still holds
// `nuevo`: a row that another run has changed since keeps what it has.
void devuelve(const std::string& master, const std::string& id, const Variant& anterior, const std::string& nuevo) {
    BaseAbierta base(master);
    const Variant p[] = {anterior, Variant(static_cast<double>(text::val(id))), Variant(nuevo)};
    base->execute("UPDATE EMPRESA SET FOLIO_ENV = ? WHERE EMP_ID = ? AND FOLIO_ENV = ?", p);
    base.close();
}

// A folio cell's value as the record keeps it: "" for an empty cell, "N" and the digits of a
// number, "T" and the text of anything else; and the value it stands for.
std::string valor_anotado(const Variant& v) {
    if (v.is_empty() || v.is_null()) return "";
    if (v.is_number()) return "N" + exact_number_text(v.to_double());
    return "T" + v.text_or_empty();
}

Variant valor_de(const std::string& anotado) {
    if (anotado.empty()) return Variant();
    if (anotado[0] == 'N') return Variant(text::val(anotado.substr(1)));
    return Variant(anotado.substr(1));
}

// A cell of sheet "Contribuyente" and the value (as valor_anotado keeps it) it goes back to.
struct CeldaAnterior {
    int32_t fila, columna;
    std::string valor;
};

// Gives the cells `celdas` of the workbook at `ruta` their earlier values where its cell (fila,
// columna) still holds `ahora` (trimmed, without regard to case), and saves it, through an
// application of its own with no macro or event running. A workbook gone, or replaced since by
// one without that value, stays as it is. Throws the layer's errors when it cannot be opened or
// saved (another program holds it, say).
void devuelve_celdas(const std::string& ruta, int32_t fila, int32_t columna, const std::string& ahora,
                     std::initializer_list<CeldaAnterior> celdas) {
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec)) return;
    xl::CalculationBound acotado;
    auto app = xl::Application::create();
    try {
        app->set_enable_events(false);
        auto libro = app->workbooks().open(ruta);
        xl::Worksheet& hoja = libro->sheet(kHojaFolio);
        if (text::trim(text::ucase(hoja.cells(fila, columna).value().text_or_empty())) == ahora) {
            hoja.unprotect(worksheet_password());
            for (const CeldaAnterior& c : celdas) hoja.cells(c.fila, c.columna).set_value(valor_de(c.valor));
            hoja.protect(worksheet_password());
            libro->save();
        }
        app->quit();
    } catch (...) {
        app->quit();
        throw;
    }
}

// Handles the record at `ruta`: the earlier folio goes back unless `por_paquete` and the last
// output the record names holds the package whole; then the record goes.
void atiende_pendiente(const fs::path& ruta, bool por_paquete) {
    std::ifstream in(ruta, std::ios::binary);
    std::string linea;
    // A file without the whole mark is not known for ours (a user's file of such a name, say):
    // it stays. (A record cut before its mark was whole was cut before the register was touched.)
    if (!std::getline(in, linea) || linea != kMarcaPendiente) return;
    std::vector<std::string> fila, libro;
    std::string paquete, huella_paquete;
    bool primera = true;
    while (std::getline(in, linea)) {
        if (in.eof()) break;  // a line a kill cut short
        const auto campos = text::record_fields(linea);
        if (primera) {
            primera = false;
            if (campos.size() != 6 || campos[0] != "folio") return;
            fila = campos;
        } else if (campos.size() == 4 && campos[0] == "libro") {
            libro = campos;
        } else if (campos.size() == 3 && campos[0] == "salida") {
            paquete = campos[1];
            huella_paquete = campos[2];
        }
    }
    in.close();
    // Without its row the record was cut before the register was touched.
    const bool hecho = por_paquete && !fila.empty() && !paquete.empty() && huella(paquete) == huella_paquete;
    if (!fila.empty() && !hecho) {
        // The workbook first: a kill between the two leaves the record, and the register's folio
        // then still names what the workbook held.
        if (!libro.empty())
            devuelve_celdas(libro[1], kFilaFolio, kColumnaFolio, fila[5],
                            {{kFilaFolio, kColumnaFolio, libro[2]}, {kFilaMarca, kColumnaFolio, libro[3]}});
        const Variant anterior = fila[3] == "N" ? Variant::null() : Variant(fila[4]);
        devuelve(fila[1], fila[2], anterior, fila[5]);
    }
    std::error_code ec;
    fs::remove(ruta, ec);
}

// Applications let go of by an engine while they show a workbook to the user; each ends when
// its workbook is closed or left.
std::vector<std::shared_ptr<xl::Application>>& sueltas() {
    static std::vector<std::shared_ptr<xl::Application>> lista;
    return lista;
}

// The default pointer when a procedure ends, also when it throws.
struct PunteroNormal {
    ~PunteroNormal() { set_mouse_pointer(MousePointer::Default); }
};

}  // namespace

FuenteAzar& azar_del_sistema() {
    static AzarDelSistema azar;
    return azar;
}

std::string fnGeneraFolio(FuenteAzar& azar) {
    std::string folio;
    for (int grupo = 0; grupo < 4; ++grupo) {
        const int numero = parte_entera(azar.siguiente(), 3200.0f) + 1;
        const char letra = static_cast<char>(65 + parte_entera(azar.siguiente(), 25.0f) + 1);
        folio += cuatro_cifras(numero);
        folio += letra;
    }
    return folio;
}

Variant pfRegFolio(MotorLibro& motor, FuenteAzar& azar) { return pfRegFolio(motor, fnGeneraFolio(azar)); }

Variant pfRegFolio(MotorLibro& motor, const std::string& folio) {
    motor.PonHoja(kHojaFolio);
    motor.DesProtege(kHojaFolio);
    const bool escrito = motor.AsignaTexto(kFilaFolio, kColumnaFolio, folio) == 0 &&
                         motor.AsignaTexto(kFilaMarca, kColumnaFolio, "1") == 0;
    motor.Protege(kHojaFolio);
    // The register never gets a folio that the workbook does not carry.
    if (!escrito) throw VbError(1004, "Application-defined or object-defined error");

    registra_folio(Variant(folio));
    return Variant();
}

Variant folio_registrado() {
    BaseAbierta base(program_path(master_name(gsEjercicio)));
    const std::vector<Variant> p{Variant(static_cast<double>(gnIdDictamen))};
    auto rs = base->open_recordset("Select Folio_env From empresa Where emp_id = ?", db::RecordsetType::Snapshot, p);
    if (rs.eof()) throw vb_error(3021);
    Variant folio = rs.field(0);
    rs.close();
    base.close();
    return folio;
}

void registra_folio(const Variant& folio) {
    BaseAbierta base(program_path(master_name(gsEjercicio)));
    const std::vector<Variant> p{Variant(static_cast<double>(gnIdDictamen))};
    auto rs = base->open_recordset("Select * From empresa Where emp_id = ?", db::RecordsetType::Dynaset, p);
    rs.edit();
    rs.set_field("Folio_env", folio);
    rs.update();
    rs.close();
    base.close();
}

FolioPendiente::Libro FolioPendiente::libro_de(MotorLibro& motor) {
    const std::shared_ptr<xl::Application> app = motor.Aplicacion();
    const auto libro = app ? app->active_workbook() : nullptr;
    if (!libro) throw vb_error(91);
    xl::Worksheet& hoja = libro->sheet(kHojaFolio);
    return {libro->full_name(), valor_anotado(hoja.cells(kFilaFolio, kColumnaFolio).value()),
            valor_anotado(hoja.cells(kFilaMarca, kColumnaFolio).value())};
}

FolioPendiente::FolioPendiente(const std::string& nuevo, Libro libro) : libro_(std::move(libro)) {
    const std::string master = program_path(master_name(gsEjercicio));
    const Variant anterior = folio_registrado();
    auto [ruta, tenido] = files::make_held_file(resolve_path(gsRutaInstalacion), kPrefijoPendiente, kExtensionPendiente);
    ruta_ = ruta.string();
    tenido_ = std::move(tenido);
    try {
        anota(ruta_, std::string(kMarcaPendiente) + "\n" +
                         registro({"folio", master, std::to_string(gnIdDictamen), anterior.is_null() ? "N" : "T",
                                   anterior.text_or_empty(), nuevo}));
    } catch (...) {
        std::error_code ec;
        fs::remove(ruta_, ec);
        throw;
    }
}

FolioPendiente::~FolioPendiente() {
    if (!hecho_) {
        try {
            atiende_pendiente(ruta_, false);
        } catch (const std::exception& e) {
            // The record stays for the next start, which tries again.
            log_error("FolioPendiente", e);
            return;
        }
    }
    std::error_code ec;
    fs::remove(ruta_, ec);
}

void FolioPendiente::libro_por_guardar() {
    if (libro_.ruta.empty()) return;
    anota(ruta_, registro({"libro", libro_.ruta, libro_.folio, libro_.marca}));
}

void FolioPendiente::paquete_en(const std::string& ruta) {
    huella_ = huella(ruta);
    if (huella_.empty()) throw VbError(75, "Path/File access error");
    anota(ruta_, registro({"paquete", ruta, huella_}));
}

void FolioPendiente::paquete_ira_a(const std::string& destino) {
    if (huella_.empty()) throw VbError(5, "Invalid procedure call or argument");
    anota(ruta_, registro({"salida", destino, huella_}));
}

void FolioPendiente::hecho() { hecho_ = true; }

namespace {

// Hands each record of the program folder `programa` named `prefijo` + six characters + ".txt"
// that no live program holds to `atiende`. Never throws.
void atiende_registros(const std::string& programa, const char* prefijo, const char* etiqueta,
                       void (*atiende)(const fs::path&)) {
    const std::regex forma(std::string("\\") + prefijo + "[A-Za-z0-9]{6}\\" + kExtensionPendiente);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(resolve_path(programa), ec)) {
        if (!std::regex_match(e.path().filename().string(), forma) || !e.is_regular_file(ec) ||
            fs::is_symlink(e.symlink_status(ec)))
            continue;
        const files::Hold tenido = files::Hold::take(e.path());
        if (!tenido) continue;
        try {
            atiende(e.path());
        } catch (const std::exception& x) {
            log_error(etiqueta, x);
        }
    }
}

// The record of a pending backup mark: its mark line, then one line ("marca", the workbook, its
// mark cell's value as it was), ended by a line feed.
constexpr const char* kPrefijoMarca = ".marca-";
constexpr std::string_view kMarcaDeMarca = "KORVEL-MARCA 1";
constexpr int32_t kFilaRespaldo = 1, kColumnaRespaldo = 9;

// Handles the record at `ruta` of a backup whose archive never came: the workbook's mark cell
// gets its earlier value back where it still holds the mark; then the record goes. A file
// without the record's mark is not ours and stays.
void atiende_marca(const fs::path& ruta) {
    std::ifstream in(ruta, std::ios::binary);
    std::string linea;
    if (!std::getline(in, linea) || linea != kMarcaDeMarca) return;
    if (std::getline(in, linea) && !in.eof()) {
        const auto campos = text::record_fields(linea);
        // A workbook marked before keeps its mark.
        if (campos.size() == 3 && campos[0] == "marca" && campos[2] != "T1" && campos[2] != "N1")
            devuelve_celdas(campos[1], kFilaRespaldo, kColumnaRespaldo, "1",
                            {{kFilaRespaldo, kColumnaRespaldo, campos[2]}});
    }
    in.close();
    std::error_code ec;
    fs::remove(ruta, ec);
}

void atiende_folio(const fs::path& ruta) { atiende_pendiente(ruta, true); }

}  // namespace

void devuelve_folios_pendientes(const std::string& programa) {
    atiende_registros(programa, kPrefijoPendiente, "devuelve_folios_pendientes", atiende_folio);
    atiende_registros(programa, kPrefijoMarca, "devuelve_marcas_pendientes", atiende_marca);
}

MarcaPendiente::MarcaPendiente(const std::string& libro, const Variant& antes) {
    auto [ruta, tenido] = files::make_held_file(resolve_path(gsRutaInstalacion), kPrefijoMarca, kExtensionPendiente);
    ruta_ = ruta.string();
    tenido_ = std::move(tenido);
    try {
        anota(ruta_, std::string(kMarcaDeMarca) + "\n" + registro({"marca", libro, valor_anotado(antes)}));
    } catch (...) {
        std::error_code ec;
        fs::remove(ruta_, ec);
        throw;
    }
}

MarcaPendiente::~MarcaPendiente() {
    if (!hecho_) {
        try {
            atiende_marca(ruta_);
        } catch (const std::exception& e) {
            // The record stays for the next start, which tries again.
            log_error("MarcaPendiente", e);
            return;
        }
    }
    std::error_code ec;
    fs::remove(ruta_, ec);
}

void MarcaPendiente::hecho() { hecho_ = true; }

bool pfBuscaDic(MotorLibro& motor, const std::string& ruta, std::string& folio) {
    PunteroNormal al_salir;
    set_mouse_pointer(MousePointer::Hourglass);
    if (motor.AccesoExcel(ruta, false) != 0) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No se pudo abrir el archivo " + ruta, vbInformation, gsTitulo);
        return false;
    }
    motor.PonHoja(kHojaFolio);
    // Held here too: closing the workbook ends the engine's application inside the call.
    const std::shared_ptr<xl::Application> app = motor.Aplicacion();
    if (!app) throw vb_error(91);
    const std::string valor =
        text::ucase(app->worksheets(kHojaFolio).cells(kFilaFolio, kColumnaFolio).value().text_or_empty());

    if (folio.empty()) {
        if (valor.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("El archivo proporcionado no tiene folio de envio", vbInformation, gsTitulo);
            set_mouse_pointer(MousePointer::Hourglass);
            if (auto libro = app->active_workbook()) libro->close(false);
        } else {
            folio = valor;
            app->set_visible(true);
        }
    } else if (text::trim(valor) != text::trim(text::ucase(folio))) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El folio proporcionado no corresponde al archivo encontrado " + ruta, vbInformation, gsTitulo);
        set_mouse_pointer(MousePointer::Hourglass);
        if (auto libro = app->active_workbook()) {
            try {
                libro->save();
            } catch (...) {
                // The workbook goes as it would have gone; why it was not saved goes to the caller.
                libro->close(false);
                throw;
            }
            libro->close(false);
        }
    } else {
        app->set_visible(true);
    }
    SueltaAplicacion(motor.Aplicacion());
    return true;
}

void SueltaAplicacion(std::shared_ptr<xl::Application>& ExcApp) {
    std::shared_ptr<xl::Application> app = std::move(ExcApp);
    ExcApp.reset();
    std::erase_if(sueltas(), [](const auto& a) { return a->has_quit(); });
    if (!app || app->has_quit()) return;
    if (!app->visible() || app->workbooks().count() == 0) {
        app->quit();
        return;
    }
    xl::Application* propia = app.get();
    app->on_workbook_before_close([propia](xl::Workbook&, bool&) { propia->quit(); });
    app->on_workbook_deactivate([propia](xl::Workbook&) { propia->quit(); });
    sueltas().push_back(std::move(app));
}

void AgregaCamposEmpresa() {
    static constexpr const char* kMejoras[] = {"ALTER TABLE Empresa ADD FOLIO_ENV VARCHAR(20) NULL",
                                               "ALTER TABLE Empresa ADD ESP_TIPO smallint NULL Default 0",
                                               "UPDATE Empresa set ESP_TIPO = 0 where ESP_TIPO IS NULL"};
    // A file unchanged since it was last found up to date has both columns and no Null
    // ESP_TIPO: it is neither opened nor rewritten. A file that cannot be written goes the
    // whole way, so that its failure is logged as before.
    BasesVistas vistas("registro");
    try {
        for (const std::string& ruta : maestras()) {
            if (::access(ruta.c_str(), W_OK) == 0 && vistas.al_dia(ruta)) continue;
            db::OpenOptions ado;
            ado.ado_errors = true;
            BaseAbierta base(ruta, ado);
            // A register already upgraded answers a query on both columns, which costs less
            // than reading the table's definition.
            bool al_dia = true;
            try {
                base->open_recordset("SELECT FOLIO_ENV, ESP_TIPO FROM Empresa WHERE 1 = 0",
                                     db::RecordsetType::Snapshot);
            } catch (const VbError&) {
                al_dia = false;
            }
            // Otherwise the table's definition, read once, spares the statements it does not
            // need: a column already there is not added again (and no error is raised and
            // caught for it). A table that cannot be read runs every statement, so its error
            // is the one the statement gives.
            std::vector<db::FieldDef> campos;
            bool leida = true;
            if (!al_dia) {
                try {
                    campos = base->table_fields("Empresa");
                } catch (const VbError&) {
                    leida = false;
                }
            }
            const bool tiene[] = {al_dia || (leida && tiene_columna(campos, "FOLIO_ENV")),
                                  al_dia || (leida && tiene_columna(campos, "ESP_TIPO"))};
            for (int i = 0; i < 2; ++i) {
                if (tiene[i]) continue;
                try {
                    base->execute(kMejoras[i]);
                } catch (const VbError& e) {
                    // A column the table already has.
                    if (e.number() != db::kErrAdoColumnExists) throw;
                }
            }
            base->execute(kMejoras[2]);
            // Taken while the file is still open here, as the statements left it; its inode and
            // change time once it is locked again.
            const auto h = BasesVistas::toma(ruta);
            base.close();
            if (h) vistas.anota(ruta, *h);
        }
    } catch (const std::exception& e) {
        log_error("clsExcelN:AgregaCamposEmpresa", e);
    }
    vistas.guarda();
}

void AgregaCamposEmpresaDAO() {
    try {
        for (const std::string& ruta : maestras()) {
            BaseAbierta base(ruta);
            const auto campos = base->table_fields("Empresa");
            if (!tiene_columna(campos, "FOLIO_ENV")) {
                db::FieldDef f;
                f.name = "FOLIO_ENV";
                f.type = db::FieldType::Text;
                f.size = 20;
                f.allow_zero_length = true;
                base->add_field("Empresa", f);
            }
            if (!tiene_columna(campos, "ESP_TIPO")) {
                db::FieldDef f;
                f.name = "ESP_TIPO";
                f.type = db::FieldType::Integer;
                f.default_value = "0";
                base->add_field("Empresa", f);
            }
            base.close();
        }
    } catch (const std::exception& e) {
        log_error("clsExcelN:AgregaCamposEmpresa", e);
    }
}

}  // namespace korvel::common
