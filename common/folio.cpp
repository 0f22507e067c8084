#include "common/folio.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/base_lock.h"
#include "common/bases_vistas.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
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

Variant pfRegFolio(MotorLibro& motor, FuenteAzar& azar) {
    const std::string folio = fnGeneraFolio(azar);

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
