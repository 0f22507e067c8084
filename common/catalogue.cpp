#include "common/catalogue.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/base_lock.h"
#include "common/equery.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/text_utils.h"
#include "platform/components/components.h"
#include "platform/db/database.h"
#include "platform/process/process.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"

namespace korvel::common {

namespace fs = std::filesystem;
using db::RecordsetType;

namespace {

constexpr const char* kClaseConsulta = "Tessar.clsEQuery";

std::string yy() { return text::right(gsEjercicio, 2); }

std::string catalogo() { return program_path(catalogue_name(gsEjercicio)); }

std::string conexion(const std::string& ruta) {
    return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + resolve_path(ruta).string() +
           ";Persist Security Info=False";
}

// The query object, created by its class name as every caller of the library does.
struct Consulta {
    std::unique_ptr<Component> objeto;
    EQuery* q = nullptr;
    Consulta() : objeto(create_object(kClaseConsulta)), q(dynamic_cast<EQuery*>(objeto.get())) {
        if (!q) throw vb_error(429);
    }
};

// Text padded with blanks or cut to `ancho` characters.
std::string ajusta(const std::string& s, long ancho) { return text::left(s + text::space(ancho), ancho); }

struct Especial {
    const char* nombre;
    int32_t valor;
};
constexpr Especial kEspeciales[] = {{"NINGUNO", 0},   {"FUSIONADA", 1},   {"ESCINDIDA", 2},
                                    {"LIQUIDADA", 3}, {"FIDEICOMISO", 4}, {"ASOC. EN PARTICIPACION", 5}};

constexpr const char* kClaves[] = {"DFEF", "DFDO", "DFSI", "DFBA", "DFGF", "DFCB", "DFCC", "DFEP",
                                   "DFSF", "DFIF", "DFAL", "DFAR", "DFEM", "DFCR", "DFIN", "DFSC"};

struct Orden {
    int codigo;
    const char* orden;
};
constexpr Orden kOrdenes[] = {
    {61, "1"},  {41, "2"},  {42, "2"},  {47, "2"},  {43, "3"},  {72, "4"},  {51, "5"},  {52, "5"},  {57, "5"},
    {62, "6"},  {76, "7"},  {78, "7"},  {53, "8"},  {54, "8"},  {11, "9"},  {12, "9"},  {13, "9"},  {14, "9"},
    {81, "9"},  {82, "9"},  {55, "10"}, {1, "11"},  {2, "11"},  {7, "11"},  {27, "12"}, {30, "12"}, {5, "13"},
    {63, "14"}, {65, "14"}, {66, "14"}, {67, "14"}, {68, "14"}, {15, "15"}, {16, "15"}, {3, "16"},  {8, "16"},
    {28, "17"}, {64, "18"}, {31, "19"}, {35, "19"}, {36, "19"}, {71, "20"}, {21, "21"}, {23, "21"}, {4, "22"},
    {73, "23"}, {77, "23"}, {6, "24"},  {44, "25"}, {48, "25"}, {49, "25"}, {45, "26"}, {46, "26"}, {50, "26"},
    {74, "27"}, {32, "28"}, {33, "28"}, {37, "28"}, {38, "28"}, {39, "28"}, {22, "29"}, {24, "30"}, {25, "30"},
    {26, "30"}, {29, "30"}, {34, "30"}, {75, "31"}, {56, "32"},
};

ListControl* g_lstDictamen = nullptr;

}  // namespace

std::string ItemTipoDic(const std::string& nombre, int tipo) {
    if (text::len(nombre) > 100) throw vb_error(5);
    return ajusta(nombre, 100) + "|" + std::to_string(tipo);
}

std::string fnTipoDeItem(const std::string& item) {
    if (text::len(item) < 102) return "";
    return text::trim(text::mid(item, 102, 2));
}

int16_t fnObtenMensaje(int16_t numero, std::string& sComplemento, bool bSoloTexto) {
    int16_t resultado = 0;
    try {
        std::string texto;
        int16_t estilo = 0;
        {
            BusyPointer ocupado;
            BaseAbierta base(catalogo());
            const Variant p(numero);
            auto rs = base->open_recordset("SELECT TOP 1 * FROM c_mensajes WHERE men_num=?", RecordsetType::Dynaset,
                                           std::span<const Variant>(&p, 1));
            if (!rs.eof()) {
                texto = QuitaCadena(QuitaCadena(rs.field(1).text_or_empty(), "_", "\n"), "Cuantitativos", "Generales");
                estilo = text::cint(rs.field(2));
            }
        }
        if (bSoloTexto) {
            sComplemento = texto;
            return estilo;
        }
        std::string prompt = texto + sComplemento;
        const std::string mayus = text::ucase(sComplemento);
        if (mayus.find("REPRESENTANTE") != std::string::npos &&
            text::instr(mayus, "REPRESENTANTE LEGAL") + 22 >= text::len(sComplemento))
            prompt +=
                ", en el caso de residentes en el extranjero que no cuenten con este dato, se anotará lo "
                "siguiente: REXT990101XXX.";
        resultado = MsgBox(prompt, estilo, gsTitulo);
    } catch (const std::exception&) {
        set_mouse_pointer(MousePointer::Default);
    }
    return resultado;
}

void registra_lstDictamen(ListControl* lista) { g_lstDictamen = lista; }
ListControl* lstDictamen() { return g_lstDictamen; }

void fnLlenaListaDictamenes(ListControl& lista) {
    if (fnExisteArchivo(program_path(master_name(gsEjercicio))).empty()) {
        std::string sufijo = " actual no existe, consulte con el proveedor para obtener una actualización de catálogos";
        fnObtenMensaje(14, sufijo, false);
        return;
    }
    BaseAbierta base(program_path(master_name(gsEjercicio)));
    // The package preview's copy is no report of the user's.
    const Variant p[] = {Variant(giTipoDictamen), Variant(kIdVistaPrevia)};
    auto rs = base->open_recordset(
        "SELECT Emp1.[Emp_Ruta], Emp1.[Emp_Ncorto], Emp1.[Emp_Id] FROM [Empresa] AS Emp1 WHERE (Emp1.[Dic_Tipo] = ?) "
        "AND Emp1.[Emp_Id] <> ? ORDER BY Emp1.[Emp_Id]",
        RecordsetType::Snapshot, p);
    lista.Clear();
    for (; !rs.eof(); rs.move_next()) {
        lista.AddItem(ajusta(rs["Emp_Ncorto"].text_or_empty(), 15) + " " + ajusta(rs["Emp_Ruta"].text_or_empty(), 60) +
                      " " + text::space(23) + ajusta(rs["Emp_Id"].text_or_empty(), 8));
    }
}

void fnLlenaListaDictamenes() {
    if (g_lstDictamen) fnLlenaListaDictamenes(*g_lstDictamen);
}

int16_t fnSeleccionaDictamen(std::string& sArchivo, HostedWindow& frmAbrir) {
    WindowHost* host = interaction().windows;
    if (!host) throw std::logic_error("no window host installed");
    host->show(frmAbrir, ShowMode::Modal);
    int16_t resultado = 1;
    if (!gsDictamenElegido.empty()) {
        sArchivo = text::trim(text::mid(gsDictamenElegido, 3, 100));
        resultado = 0;
    } else {
        sArchivo.clear();
    }
    host->hide(frmAbrir);
    return resultado;
}

bool fnLlenaCboTipDic(ListControl& cbo, int16_t modo) {
    const std::string ruta = catalogo();
    if (!exists_nocase(ruta)) {
        MsgBox("No se encontro el archivo " + ruta +
                   ". Verifique que exista y no este protegido contra escritura. Si no lo tiene instalado podrá "
                   "obtenerlo en la página del NUR (" +
                   kDireccionNur + ").",
               vbInformation, gsTitulo);
        gsEjercicio = "2004";
        return false;
    }
    cbo.Clear();
    std::unique_ptr<Consulta> consulta;
    try {
        CabeceraAbierta cabecera(ruta);
        consulta = std::make_unique<Consulta>();
        consulta->q->set_msConn(conexion(ruta));
        const std::string sql = text::val(gsEjercicio) == 2007 && modo == 1
                                    ? "SELECT * FROM c_Dictamen where Dic_Tipo in (1,2,3,8,16) "
                                    : "SELECT * FROM c_Dictamen ";
        auto rs = consulta->q->EjecutaQuery(sql);
        if (!rs) throw vb_error(91);
        for (; !rs->eof(); rs->move_next())
            cbo.AddItem(ItemTipoDic(rs->field(1).text_or_empty(), text::cint(rs->field(0))));
        cbo.SetListIndex(-1);
        return true;
    } catch (const std::exception& e) {
        if (consulta && !consulta->q->sError.empty())
            log_error("ModFunciones:fnLlenaCboTipDic", consulta->q->sError, "");
        else
            log_error("ModFunciones:fnLlenaCboTipDic", e);
        MsgBox("Ocurrio un error al obtener la información de la BD", vbExclamation, kTituloAplicacion);
        return false;
    }
}

int16_t fnLlenaCboEspecial(ListControl& cbo) {
    for (const auto& e : kEspeciales) {
        cbo.AddItem(e.nombre);
        cbo.SetItemData(cbo.ListCount() - 1, e.valor);
    }
    return 0;
}

bool fnLlenaCboEjercicio(ListControl& cbo) {
    const std::string aviso =
        "Se ha presentado un error al obtener el ejercicio del dictamen, por favor intente verifique que tenga los "
        "archivos MASTER.MDB adecuados.";
    cbo.Clear();
    std::vector<std::string> nombres;
    try {
        for (const auto& e : fs::directory_iterator(resolve_path(gsRutaInstalacion))) {
            const std::string n = e.path().filename().string();
            const std::string m = text::ucase(n);
            if (e.is_regular_file() && m.size() >= 10 && m.rfind("MASTER", 0) == 0 && m.ends_with(".MDB"))
                nombres.push_back(n);
        }
        std::sort(nombres.begin(), nombres.end());
    } catch (const std::exception&) {
        MsgBox(aviso, vbInformation, kTituloAplicacion);
    }
    for (const auto& n : nombres) {
        try {
            if (text::len(text::trim(n)) <= 6) continue;
            const std::string resto = QuitaCadena(text::ucase(text::right(n, 6)), ".MDB", "");
            const double v = text::val(resto);
            if (v < 57) cbo.AddItem("20" + text::format(Variant(v), "00"));
        } catch (const std::exception&) {
            MsgBox(aviso, vbInformation, kTituloAplicacion);
        }
    }
    for (int32_t i = 0; i < cbo.ListCount(); ++i) {
        const std::string e = cbo.List(i);
        if (e == text::left(e, 2) + yy()) {
            cbo.SetListIndex(i);
            break;
        }
    }
    return true;
}

bool VerificaPlantilla(int16_t tipo) {
    const std::string ruta = program_path(templates_name(gsEjercicio));
    try {
        Consulta consulta;
        CabeceraAbierta cabecera(ruta);
        consulta.q->set_msConn(conexion(ruta));
        auto rs = consulta.q->EjecutaQuery(
            "Select * from plantilla where ejercicio = " + format_vb_number(text::val(gsEjercicio)) +
            " and dic_tipo =" + std::to_string(tipo) + " and tipo = 0");
        if (!rs) throw VbError(91, consulta.q->sError);
        return !rs->eof();
    } catch (const VbError& e) {
        log_error("clsExcelN:VerificaPlantilla", e);
    } catch (const std::exception& e) {
        log_error("clsExcelN:VerificaPlantilla", e);
    }
    return false;
}

Variant pfExisteFormato(int16_t iTipo, const std::string& sArgs) {
    int16_t resultado = 1;
    try {
        if (VerificaPlantilla(iTipo)) return Variant(static_cast<int16_t>(0));
        set_mouse_pointer(MousePointer::Default);
        if (text::val(gsEjercicio) >= 2004) {
            MsgBox("No se encuentra actualizado el archivo Plantillas" + text::mid(gsEjercicio, 3, 2) +
                       ".mdb. Favor de copiarlo de la página del NUR (" + kDireccionNur + ").",
                   vbInformation, gsTitulo);
        } else if (MsgBox("El formato del ejercicio fiscal requerido no existe. Desea generarlo?", vbYesNo + vbQuestion,
                          gsTitulo) == vbYes) {
            // The generator runs on its own; the user retries once it has written the template.
            process::Process::start(
                {program_path(kProgramaPlantillas), std::to_string(iTipo) + "|" + sArgs});
        }
    } catch (const VbError& e) {
        log_error("ModFunciones:pfExisteFormato", e);
    } catch (const std::exception& e) {
        log_error("ModFunciones:pfExisteFormato", e);
    }
    return Variant(resultado);
}

std::string fnClaveTipoDic(const std::string& sTipo) {
    const double v = text::val(sTipo);
    if (v >= 1 && v <= 16 && v == static_cast<int>(v)) return kClaves[static_cast<int>(v) - 1];
    return "EXTR";
}

std::string fnOrdenIndice(const std::string& sCodigo) {
    const double v = text::val(sCodigo);
    for (const auto& o : kOrdenes)
        if (o.codigo == v) return o.orden;
    return "9";
}

namespace {

std::string consulta_nombre_tipo(const std::string& sTipo) {
    return "SELECT Dic_Nom FROM c_Dictamen WHERE Dic_Tipo = " + format_vb_number(text::val(sTipo));
}

}  // namespace

std::string fnNombreTipoDic(const std::string& sTipo) {
    if (sTipo.empty() || text::len(gsEjercicio) != 4) return "";
    try {
        Consulta consulta;
        const std::string ruta = catalogo();
        CabeceraAbierta cabecera(ruta);
        consulta.q->set_msConn(conexion(ruta));
        auto rs = consulta.q->EjecutaQuery(consulta_nombre_tipo(sTipo));
        if (rs && !rs->eof()) return rs->field(0).text_or_empty();
    } catch (const std::exception&) {
    }
    return "";
}

std::string fnNombreTipoDic(db::Database& catalogo, const std::string& sTipo) {
    if (sTipo.empty() || text::len(gsEjercicio) != 4) return "";
    try {
        db::Recordset rs = catalogo.open_recordset(consulta_nombre_tipo(sTipo), db::RecordsetType::Snapshot);
        if (!rs.eof()) return rs.field(0).text_or_empty();
    } catch (const std::exception&) {
    }
    return "";
}

}  // namespace korvel::common
