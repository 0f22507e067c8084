#include "ui/buscar.h"

#include <array>
#include <filesystem>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "ui/configuracion.h"
#include "workbook/cls_excel_n.h"

namespace korvel::ui {
namespace {

std::string campo(const Variant& v) { return v.is_null() || v.is_empty() ? std::string() : text::cstr(v); }

std::string master() {
    return common::program_path(common::master_name(text::trim(common::gsEjercicio)));
}

}  // namespace

Acceso valida_clave(const std::string& texto) {
    if (texto == GetSetting(kAplicacion, "Config", "ClaveBusqueda", "kuvDoT48")) return Acceso::Busqueda;
    if (texto == GetSetting(kAplicacion, "Config", "ClaveTotales", "kuvNQ")) return Acceso::Totales;
    return Acceso::Ninguno;
}

std::string LineaBusqueda(const Variant& ncorto, const Variant& folio, const Variant& ruta) {
    const auto ajusta = [](const std::string& s, long n) {
        return text::len(s) >= n ? s : s + text::space(n - text::len(s));
    };
    return ajusta(campo(ncorto), 18) + ajusta(campo(folio), 23) + campo(ruta);
}

BuscarDic::BuscarDic(workbook::clsExcelN& motor) : motor_(motor) {
    cboEjercicio.al_clic = [this] { cboEjercicio_Click(); };
}

void BuscarDic::Form_Load() {
    caption = common::gsTitulo;
    orden = 0;
    modo_folio = true;
    LlenaEjercicios();
}

void BuscarDic::LlenaEjercicios() {
    ejercicio_al_abrir_ = common::gsEjercicio;
    cboEjercicio.Clear();
    std::vector<std::string> nombres;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(common::resolve_path(common::gsRutaInstalacion), ec)) {
        const std::string n = e.path().filename().string();
        const std::string m = text::ucase(n);
        if (!e.is_regular_file() || !m.starts_with("MASTER") || !m.ends_with(".MDB") || n.size() <= 6) continue;
        nombres.push_back(n);
    }
    std::sort(nombres.begin(), nombres.end());
    for (const auto& n : nombres) {
        const double v = text::val(text::right(n, 6));
        if (v >= 1 && v <= 56) cboEjercicio.AddItem("20" + text::format(Variant(v), "00"));
    }
    if (common::gsEjercicio.empty() || cboEjercicio.ListCount() == 0) return;
    int32_t elegido = cboEjercicio.ListCount() - 1;
    for (int32_t i = 0; i < cboEjercicio.ListCount(); ++i)
        if (cboEjercicio.List(i) == ejercicio_al_abrir_) elegido = i;
    cboEjercicio.SetListIndex(elegido);
}

void BuscarDic::cboEjercicio_Click() {
    if (cboEjercicio.ListIndex() < 0) return;
    common::gsEjercicio = cboEjercicio.Text();
    // A year lists its reports once the user has chosen a column to sort them by.
    if (orden > 0) psBuscaDics(orden);
}

void BuscarDic::optFolio_Click() {
    modo_folio = true;
    lblResul.clear();
}

void BuscarDic::optArchivo_Click() {
    modo_folio = false;
    lblResul.clear();
}

void BuscarDic::cmdBuscar_Click() {
    if (cboEjercicio.ListIndex() < 0) {
        MsgBox("Debe seleccionar el ejercicio fiscal", vbInformation, common::gsTitulo);
        foco = "cboEjercicio";
        return;
    }
    if (!modo_folio) {
        if (txtDirTrab.empty()) {
            MsgBox("Debe especificar la ruta y el nombre del archivo", vbInformation, common::gsTitulo);
            foco = "txtDirTrab";
            return;
        }
        std::string folio;
        if (busca_dic(txtDirTrab, folio)) lblResul = folio;
        return;
    }
    if (txtFolio.empty()) {
        MsgBox("Debe especificar el folio a buscar", vbInformation, common::gsTitulo);
        foco = "txtFolio";
        return;
    }
    psBuscaFolio();
}

void BuscarDic::psBuscaFolio() {
    std::string ruta;
    try {
        BusyPointer ocupado;
        common::BaseAbierta base(master());
        // The package preview's copy carries the folio of its report but is none.
        const std::array<Variant, 2> folio{Variant(text::trim(txtFolio)), Variant(common::kIdVistaPrevia)};
        auto rs = base->open_recordset("SELECT * FROM [EMPRESA] WHERE FOLIO_ENV = ? AND EMP_ID <> ?",
                                       db::RecordsetType::Dynaset, folio);
        if (rs.eof()) {
            lblResul.clear();
            base.close();
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No se encontró ningún archivo con el folio proporcionado", vbInformation, common::gsTitulo);
            return;
        }
        ruta = campo(rs.field("EMP_RUTA")) + campo(rs.field("EMP_NCORTO")) + ".xls";
    } catch (const VbError& e) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(e.description(), vbInformation, common::gsTitulo);
        return;
    }
    std::string folio = txtFolio;
    if (busca_dic(ruta, folio)) lblResul = ruta;
}

bool BuscarDic::busca_dic(const std::string& ruta, std::string& folio) {
    try {
        return motor_.pfBuscaDic(ruta, folio);
    } catch (const VbError& e) {
        // The workbook could not be saved (a full or read-only disk, its folder gone): said in
        // the layer's words, which name the cause; the file stays as it was.
        set_mouse_pointer(MousePointer::Default);
        MsgBox(e.description(), vbCritical, common::gsTitulo);
        return false;
    }
}

void BuscarDic::psBuscaDics(int16_t o) {
    try {
        common::BaseAbierta base(master());
        static const std::array<const char*, 4> kOrden{"", " order by EMP_Ncorto", " order by Folio_env",
                                                       " order by Emp_ruta"};
        const std::string sql =
            std::string("SELECT * FROM [EMPRESA] WHERE EMP_ID <> ?") + (o >= 1 && o <= 3 ? kOrden[o] : "");
        const std::array<Variant, 1> vista{Variant(common::kIdVistaPrevia)};
        auto rs = base->open_recordset(sql, db::RecordsetType::Dynaset, vista);
        if (rs.eof()) {
            lblResul.clear();
            base.close();
            set_mouse_pointer(MousePointer::Default);
            MsgBox("No se encontro información para el ejercicio " + common::gsEjercicio, vbInformation,
                   common::gsTitulo);
            return;
        }
        lstDictamen.Clear();
        for (; !rs.eof(); rs.move_next())
            lstDictamen.AddItem(LineaBusqueda(rs.field("EMP_NCORTO"), rs.field("FOLIO_ENV"), rs.field("EMP_RUTA")));
    } catch (const std::exception&) {
        // The list keeps what it held.
    }
}

void BuscarDic::ordena(int16_t o) {
    orden = o;
    psBuscaDics(orden);
}

void BuscarDic::lstDictamen_DblClick() {
    if (lstDictamen.ListIndex() < 0) return;
    const std::string l = lstDictamen.Text();
    const std::string ruta = text::trim(text::mid(l, 41)) + text::trim(text::left(l, 18)) + ".xls";
    // An engine of its own: the workbook stays open for the user when it goes.
    workbook::clsExcelN abre;
    if (abre.AccesoExcel(ruta, true) != 0) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No fue posible abrir el archivo : " + ruta + ", intentelo nuevamente.", vbInformation,
               common::gsTitulo);
    }
}

void BuscarDic::cmdDirTrab_Click() {
    FileDialogs* dialogos = interaction().files;
    if (!dialogos) return;
    FileDialogRequest pide;
    pide.title = "Especifique el archivo Excel a verificar...";
    pide.filter = "Excel |*.Xls";
    pide.initial_folder = common::program_path(common::year_folder_name(common::gsEjercicio));
    const std::string ruta = dialogos->open_file(pide);
    // Only a full path names a workbook.
    if (!ruta.empty() && ruta.front() == '/') txtDirTrab = ruta;
}

std::optional<char32_t> BuscarDic::txtDirTrab_KeyPress(char32_t tecla) {
    if (tecla >= U'a' && tecla <= U'z') return tecla - U'a' + U'A';
    if ((tecla >= U'A' && tecla <= U'Z') || (tecla >= U'0' && tecla <= U'9') || tecla == U'/' || tecla == U':' ||
        tecla == 8)
        return tecla;
    return std::nullopt;
}

}  // namespace korvel::ui
