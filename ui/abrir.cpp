#include "ui/abrir.h"

#include <array>
#include <filesystem>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/folio.h"
#include "common/globals.h"
#include "common/register.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "ui/configuracion.h"

namespace korvel::ui {
namespace {

constexpr const char* kTituloBusqueda = "Buscar en Selección de dictamenes";

std::string campo(const Variant& v) {
    if (v.is_null() || v.is_empty()) return "";
    return text::cstr(v);
}

// `s` left-aligned in exactly `n` characters.
std::string ajusta(const std::string& s, long n) { return text::left(s + text::space(n), n); }

}  // namespace

std::string etiqueta_especial(const Variant& esp_tipo) {
    static const std::array<const char*, 6> kEtiquetas{"NINGUNO        ", "FUSIONADA      ", "ESCINDIDA      ",
                                                       "LIQUIDADA      ", "FIDEICOMISO    ", "ASOC EN PARTIC "};
    if (esp_tipo.is_null() || esp_tipo.is_empty() || !text::is_numeric(esp_tipo)) return kEtiquetas[0];
    const double v = text::cdbl(esp_tipo);
    if (v >= 0 && v <= 5 && v == static_cast<int>(v)) return kEtiquetas[static_cast<size_t>(v)];
    return kEtiquetas[0];
}

std::string RenglonDictamen(const Variant& ncorto, const Variant& esp_tipo, const Variant& ruta, const Variant& id) {
    return ajusta(campo(ncorto), 15) + " " + etiqueta_especial(esp_tipo) + " " + ajusta(campo(ruta), 80) + " " +
           text::space(23) + ajusta(campo(id), 8) + " " + text::space(23);
}

std::string eleccion(const std::string& item_tipo, const std::string& renglon) {
    const double codigo = text::val(text::mid(item_tipo, 102, 2));
    return text::format(Variant(codigo), "00") + text::trim(text::mid(renglon, 32, 84)) +
           text::trim(text::mid(renglon, 1, 15)) + ".xls";
}

Abrir::Abrir() {
    cboEjercicio.al_clic = [this] { cboEjercicio_Click(); };
    cboTipDic.al_clic = [this] { BuscaDictamenes(); };
}

void Abrir::Form_Load() {
    caption = common::gsTitulo;
    common::AgregaCamposEmpresa();
    common::gsDictamenElegido.clear();
    oculta = cierra = false;
    cboEjercicio.Clear();
    cboTipDic.Clear();
    txtNomCor.clear();
    lstDictamen.Clear();
    if (common::fnLlenaCboEjercicio(cboEjercicio)) {
        const bool ok = common::fnLlenaCboTipDic(cboTipDic, static_cast<int16_t>(text::val(common::ComandoActual)));
        common::gbTiposCargados = !ok;
    } else {
        common::gbTiposCargados = true;
    }
}

void Abrir::cboEjercicio_Click() {
    if (cboEjercicio.ListIndex() < 0) return;
    SaveSetting(kAplicacion, "Inicio", "Ejercicio", cboEjercicio.Text());
    common::gsEjercicio = GetSetting(kAplicacion, "Inicio", "Ejercicio");
    if (common::fnLlenaCboTipDic(cboTipDic, 0)) {
        BuscaDictamenes();
    } else {
        cboTipDic.Clear();
        lstDictamen.Clear();
    }
}

void Abrir::txtNomCor_Change(const std::string& texto) {
    txtNomCor = texto;
    BuscaDictamenes();
}

std::optional<char32_t> Abrir::txtNomCor_KeyPress(char32_t tecla) {
    if (tecla >= U'a' && tecla <= U'z') return tecla - U'a' + U'A';
    if ((tecla >= U'A' && tecla <= U'Z') || (tecla >= U'0' && tecla <= U'9') || tecla == U'_' || tecla == U' ' ||
        tecla == 8)
        return tecla;
    return std::nullopt;
}

void Abrir::BuscaDictamenes() {
    try {
        if (cboTipDic.ListIndex() < 0 && cboTipDic.ListCount() > 0) {
            // Selecting runs the type's click handling, which builds the list.
            cboTipDic.SetListIndex(0);
            return;
        }
        const std::string yy = text::right(text::trim(common::gsEjercicio), 2);
        const std::string catalogo = common::program_path(common::catalogue_name(yy));
        if (common::fnExisteArchivo(catalogo).empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No se encontro el archivo " + catalogo +
                       ". Verifique que exista y no este protegido contra escritura. Si no lo tiene instalado podrá "
                       "obtenerlo en la página del NUR (" +
                       common::kDireccionNur + ").",
                   vbInformation, common::gsTitulo);
            if (cboEjercicio.ListCount() > 0) cboEjercicio.SetListIndex(0);
            common::gsEjercicio = GetSetting(kAplicacion, "Inicio", "Ejercicio");
            lstDictamen.Clear();
            return;
        }
        if (cboTipDic.ListIndex() < 0) {
            lstDictamen.Clear();
            return;
        }
        // The type is the code of the chosen item itself.
        common::giTipoDictamen = static_cast<int16_t>(text::val(common::fnTipoDeItem(cboTipDic.Text())));
        lista_reportes();
    } catch (const VbError& e) {
        set_mouse_pointer(MousePointer::Default);
        switch (e.number()) {
            case 340:
            case 360:
            case 365:
            case 380: break;
            case 3049: {
                MsgBox(e.description(), vbExclamation, kTituloBusqueda);
                // A damaged register of zero bytes is removed, so that the next start can
                // bring the installation's copy back.
                const std::string d = e.description();
                const auto a = d.find('\'');
                const auto m = a == std::string::npos ? a : text::ucase(d).find(".MDB", a + 1);
                if (m != std::string::npos) {
                    const std::filesystem::path f = common::resolve_path(d.substr(a + 1, m + 4 - a - 1));
                    std::error_code ec;
                    if (std::filesystem::is_regular_file(f, ec) && std::filesystem::file_size(f, ec) == 0)
                        std::filesystem::remove(f, ec);
                }
                if (cboEjercicio.ListCount() > 0) cboEjercicio.SetListIndex(0);
                break;
            }
            case 3061:
                MsgBox(
                    "Debe salir del KORVEL y volver a entrar para que los archivos recientemente instalados sean "
                    "registrados en la aplicación.",
                    vbInformation, common::gsTitulo);
                common::gbTiposCargados = true;
                break;
            case 3075:
                MsgBox("La búsqueda que está usted tratando de realizar no es válida", vbCritical, kTituloBusqueda);
                break;
            default:
                MsgBox("Error número: " + std::to_string(e.number()) + "\r\nDescripción: " + e.description(),
                       vbExclamation, kTituloBusqueda);
        }
    }
}

void Abrir::lista_reportes() {
    const std::string registro = ruta_master(common::gsEjercicio);
    if (common::fnExisteArchivo(registro).empty()) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(
            "Al parecer no existe el archivo " + registro + " contacte con su provedor para recibir una actualización",
            vbCritical, common::gsTitulo);
        if (cboEjercicio.ListCount() > 0) cboEjercicio.SetListIndex(0);
        common::gsEjercicio = GetSetting(kAplicacion, "Inicio", "Ejercicio");
        return;
    }
    std::vector<std::string> lineas;
    {
        // Only read: a register on a read-only disk still lists its reports.
        common::BaseAbierta base(registro, {.read_only = true});
        // The package preview's copy of a report is none of the user's reports.
        const std::array<Variant, 2> tipo{Variant(static_cast<int32_t>(common::giTipoDictamen)),
                                          Variant(common::kIdVistaPrevia)};
        auto rs = base->open_recordset(
            "SELECT Emp1.[Emp_Ruta], Emp1.[Emp_Ncorto], Emp1.[Emp_Id], Emp1.[Esp_Tipo] FROM [Empresa] AS Emp1 "
            "WHERE (Emp1.[Dic_Tipo] = ?) AND Emp1.[Emp_Id] <> ? ORDER BY Emp1.[Emp_Id]",
            db::RecordsetType::Snapshot, tipo);
        // The prefix is compared as text, without regard to case: no character of it has a
        // meaning of its own.
        const std::string prefijo = text::ucase(txtNomCor);
        for (; !rs.eof(); rs.move_next()) {
            const std::string nombre = campo(rs.field("Emp_Ncorto"));
            if (text::ucase(text::left(nombre, text::len(prefijo))) != prefijo) continue;
            lineas.push_back(RenglonDictamen(rs.field("Emp_Ncorto"), rs.field("Esp_Tipo"), rs.field("Emp_Ruta"),
                                             rs.field("Emp_Id")));
        }
    }
    lstDictamen.Clear();
    for (const auto& l : lineas) lstDictamen.AddItem(l);
    set_mouse_pointer(MousePointer::Default);
}

void Abrir::lstDictamen_Click() {
    if (lstDictamen.ListIndex() < 0 || cboTipDic.ListIndex() < 0) return;
    common::gsBaseDictamen.clear();
    common::gsDictamenElegido = eleccion(cboTipDic.Text(), lstDictamen.Text());
    oculta = true;
}

void Abrir::cmdSalir_Click() {
    common::gsDictamenElegido.clear();
    cierra = true;
}

}  // namespace korvel::ui
