#include "package/window/envio_recepcion.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/turno.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/loader/flat_loader.h"
#include "package/signature/credenciales.h"
#include "package/signature/firmante.h"
#include "package/signature/nombre_sb2.h"
#include "package/window/file_helpers.h"
#include "package/window/submission_databases.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/process/process.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "validation/validacion.h"

// The tables in this file are laid out by hand, one row to a line.
// clang-format off

namespace korvel::package {

namespace fs = std::filesystem;

std::string gsRutaCertificado, gsRutaCertificado1, gsRutaLlave, gsRutaLlave1, gsRutaDestinatario;
std::string gsFiltroSalida;

const std::array<std::string, 8> kAcciones = {
    "Especificar y preparar dictamen fiscal para envío",
    "1ra Firma y Ensobretado Digital (Contribuyente o C.P.R.)",
    "2da Firma y Ensobretado Digital (Contribuyente o C.P.R.)",
    std::string(102, '-'),
    "Preparar, Firmar y Ensobretar dictamen fiscal para envío al NUR",
    std::string(102, '-'),
    "Previsualizar el archivo DIC para verificación",
    "Verificar Llave Privada, Certificado y Contraseña",
};

namespace {

const char* const kXls = "(*.xls)|*.xls";
const char* const kDic = "Dictamenes (*.dic)|*.dic";
const char* const kSb1 = "Dictamenes (*.sb1)|*.sb1";
const char* const kSb2 = "Dictamenes (*.sb2)|*.sb2";
const char* const kFr1 = "Dictamenes (*.fr1)|*.fr1";

// What choosing each action does to the window (the action-to-group table).
struct GrupoAccion {
    bool habilitado;
    const char* titulo;
    bool vaciar;
};
struct Accion {
    bool ejecutar;
    const char* filtro_entrada;
    const char* filtro_salida;
    const char* titulo_salida;
    bool propuesta;
    GrupoAccion firma, firma1;
    GrupoAccion entrada, salida;  // vaciar unused: the boxes are always emptied
    GrupoAccion destinatario;     // titulo unused
};
const Accion kTablaAcciones[8] = {
    {true, kXls, kDic, "Archivo de salida de Dictamenes", false, {false, "", true}, {false, "", true},
     {true, "Archivo EXCEL a preparar", true}, {true, "Archivo de salida", true}, {false, "", true}},
    {true, kDic, kSb1, "Archivo de salida firmado", true, {true, "Primera Firma", true}, {false, "", true},
     {true, "Archivo original a firmar", true}, {true, "Archivo de salida", true}, {true, "", false}},
    {true, kSb1, kSb2, "Archivo de salida de segunda firma", true, {false, "", true}, {true, "Segunda Firma", false},
     {true, "Archivo a firmar previamente firmado", true}, {true, "Archivo de salida", true}, {true, "", false}},
    {false, "", "", "", false, {false, "", true}, {false, "", true}, {false, "Archivo de Entrada", true},
     {false, "Archivo de Salida", true}, {false, "", true}},
    {true, kDic, kSb2, "Archivo de salida del dictamen", true, {true, "Primera Firma", false},
     {true, "Segunda Firma", false}, {true, "Archivo Original a firmar", true}, {true, "Archivo de salida", true},
     {true, "", false}},
    {false, "", "", "", false, {false, "", true}, {false, "", true}, {false, "Archivo de Entrada", true},
     {false, "Archivo de Salida", true}, {false, "", true}},
    {true, kDic, kXls, "Archivo de salida de Dictamenes", false, {false, "", true}, {false, "", true},
     {true, "Archivo del Dictamen a restaurar", true}, {false, "Archivo de salida", true}, {false, "", true}},
    {true, kDic, kFr1, "Archivo de salida del dictamen", false, {true, "", true}, {false, "", true},
     {false, "Archivo temporal a validar", true}, {false, "Archivo de salida", true}, {false, "", true}},
};

const char* const kAtencion =
    "ATENCIÓN: \r\n\r\n1. Antes de continuar con este proceso, recuerde que debe respaldar el dictamen por si requiere "
    "hacer cambios posteriores.\r\n\r\n2. Al finalizar este proceso su dictamen se bloqueará (si requiere hacer "
    "cambios, deberá utilizar el respaldo generado).\r\n\r\n3. Mientras se lleva a cabo este proceso, no deberá abrir "
    "archivos de Excel, ya que podrian causar inconsistencias con el mismo.\r\n\r\n¿ Desea continuar ?";

bool existe(const std::string& ruta) { return fnExisteArchivoFso(text::trim(ruta)); }

// The file a key or certificate box names: a full path typed into it as it stands, a name (or
// a relative path) in the folder remembered for the box, where its picker left it.
std::string ruta_de_caja(const std::string& carpeta, const std::string& caja) {
    const std::string t = text::trim(caja);
    return !t.empty() && t.front() == '/' ? t : carpeta + t;
}

void vacia_carpeta(const std::string& carpeta) {
    std::error_code ec;
    const fs::path p = common::resolve_path(carpeta);
    if (!fs::is_directory(p, ec)) return;
    for (const auto& e : fs::directory_iterator(p, ec))
        if (e.is_regular_file()) fs::remove(e.path(), ec);
}

// Overwrites a text holding a secret, then empties it.
void borra_secreto(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// The typed password as the key's protection takes it, its Windows-1252 bytes, wiped when it
// goes.
struct ClaveAnsi {
    std::string bytes;
    explicit ClaveAnsi(const std::string& tecleada) : bytes(text::utf8_to_cp1252(tecleada)) {}
    ~ClaveAnsi() { borra_secreto(bytes); }
    ClaveAnsi(const ClaveAnsi&) = delete;
    ClaveAnsi& operator=(const ClaveAnsi&) = delete;
};

// What a failed operation of the signature component tells: its cause when it names one, else
// `texto`.
std::string causa_o(const FirmaAvanzada& firma, const std::string& texto) {
    std::string motivo = firma.Motivo();
    return motivo.empty() ? texto : motivo;
}

// The end of the message of a preparation whose relation of files was not printed.
const char* const kSinRelacion =
    "no fue posible imprimir la Relación de Archivos. Verifique la impresora y el archivo Korvel.Log.";

// The second-signature file cannot be named (the record's period end is no date).
const char* const kSinNombreSb2 =
    "No fue posible formar el nombre del archivo de segunda firma; verifique el periodo del dictamen.";

// Ends an action early; the end steps follow.
struct Alto {};

// While it lives, every message box, those of the layers below too, first runs `antes` with
// its style.
class CajasSinTurno final : public MessageBoxes {
public:
    explicit CajasSinTurno(std::function<void(int)> antes) : antes_(std::move(antes)), previas_(interaction()) {
        if (previas_.messages) alcance_.emplace(con_estas(previas_, this));
    }
    CajasSinTurno(const CajasSinTurno&) = delete;
    CajasSinTurno& operator=(const CajasSinTurno&) = delete;
    int16_t show(const std::string& prompt, int style, const std::string& title) override {
        antes_(style);
        return previas_.messages->show(prompt, style, title);
    }

private:
    static Interaction con_estas(Interaction i, MessageBoxes* cajas) {
        i.messages = cajas;
        return i;
    }
    std::function<void(int)> antes_;
    Interaction previas_;
    std::optional<InteractionScope> alcance_;
};

}  // namespace

EnvioRecepcion::EnvioRecepcion() = default;
EnvioRecepcion::~EnvioRecepcion() {
    borra_secreto(txtPassword);
    borra_secreto(txtPassword1);
}

// A name of the program folder as found on disk, or in the one spelling when new.
std::string EnvioRecepcion::ruta(std::string_view nombre) const { return common::program_path(nombre); }

void EnvioRecepcion::llenaComboAccion() {
    for (const auto& a : kAcciones) cmbAccion.push_back(a);
}

void EnvioRecepcion::Form_Load() {
    for (const std::string_view c :
         {common::kCarpetaPlano, common::kCarpetaDeplano, common::kCarpetaAplano, common::kCarpetaTmpImp,
          common::kCarpetaTmpWeb, common::kCarpetaEntrada, common::kCarpetaSalida, common::kCarpetaCertificados,
          common::kCarpetaLlaves, common::kCarpetaDestinatario, common::kCarpetaConsulta}) {
        files::create_private_folders(common::program_folder(c));
    }
    // Every opening starts from the default folders; a pick moves them within the opening.
    gsRutaCertificado = gsRutaCertificado1 = common::program_folder(common::kCarpetaCertificados);
    gsRutaLlave = gsRutaLlave1 = common::program_folder(common::kCarpetaLlaves);
    try {
        SaveSetting("KorvelExcel", "Config", "RutaKey", gsRutaLlave);
        SaveSetting("KorvelExcel", "Config", "RutaCer", gsRutaCertificado);
    } catch (const VbError& e) {
        common::log_error("frmEnvioRecepcionKorvel:Form_Load", e);
    }
    if (const std::string motivo = creaDirectoriosdelSistema(); !motivo.empty()) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El sistema no pudo ser configurado para su funcionamiento: " + motivo + ".", vbCritical,
               common::gsTitulo);
    }
    gsRutaDestinatario = common::program_folder(common::kCarpetaDestinatario);
    cmbAccion.clear();
    llenaComboAccion();
    ListIndex = -1;
}

void EnvioRecepcion::cmbAccion_KeyDown(int KeyCode) {
    constexpr int kTeclaF4 = 115;
    if (KeyCode == kTeclaF4 && muestraLoginFolio) muestraLoginFolio();
}

void EnvioRecepcion::cmbAccion_Click() {
    if (ListIndex < 0 || ListIndex > 7) return;
    const Accion& a = kTablaAcciones[ListIndex];
    cmdEjecutarHabilitado = a.ejecutar;
    msFiltroEntrada = a.filtro_entrada;
    gsFiltroSalida = a.filtro_salida;
    msTituloSalida = a.titulo_salida;
    if (a.propuesta && txtLlavePublicaElejida1.empty() &&
        existe(common::program_folder(common::kCarpetaDestinatario) + std::string(common::kCertificadoServidor)))
        txtLlavePublicaElejida1 = std::string(common::kCertificadoServidor);
    auto firmante = [](Grupo& g, const GrupoAccion& ga, std::string& llave, std::string& cer, std::string& clave) {
        if (ga.vaciar) {
            llave.clear();
            cer.clear();
            borra_secreto(clave);
        }
        g.habilitado = ga.habilitado;
        g.titulo = ga.titulo;
    };
    firmante(firma, a.firma, txtLlave, txtCertificado, txtPassword);
    firmante(firma1, a.firma1, txtLlave1, txtCertificado1, txtPassword1);
    entrada = {a.entrada.habilitado, a.entrada.titulo};
    salida = {a.salida.habilitado, a.salida.titulo};
    txtArchiEntrada.clear();
    txtArchiSalida.clear();
    if (a.destinatario.vaciar) {
        txtLlavePublicaElejida1.clear();
        lstLlavesPublicas.clear();
    }
    destinatario.habilitado = a.destinatario.habilitado;
    if (ListIndex == 1 || ListIndex == 2 || ListIndex == 4) {
        // The box never names a file that the run would not use: a certificate picked in a
        // folder of the user's keeps its folder while its name stands in the box; otherwise
        // the program's recipient folder is back.
        const bool elegido = !text::trim(txtLlavePublicaElejida1).empty() &&
                             existe(ruta_de_caja(gsRutaDestinatario, txtLlavePublicaElejida1));
        if (!elegido) gsRutaDestinatario = common::program_folder(common::kCarpetaDestinatario);
        lstLlavesPublicas = pfLlenaListaArchivos(gsRutaDestinatario);
    }
    if (ListIndex == 3 || ListIndex == 5) ListIndex = -1;
    if (ListIndex == 7) {
        txtArchiEntrada = ruta(common::kPruebaEntrada);
        txtArchiSalida = ruta(common::kPruebaSalida);
    }
}

bool EnvioRecepcion::fnValidaFirmante(int signer) {
    const bool segundo = signer == 2;
    const std::string llave = segundo ? txtLlave1 : txtLlave;
    const std::string cer = segundo ? txtCertificado1 : txtCertificado;
    const std::string& clave = segundo ? txtPassword1 : txtPassword;
    const std::string carpeta_cer = segundo ? gsRutaCertificado1 : gsRutaCertificado;
    const std::string carpeta_llave = segundo ? gsRutaLlave1 : gsRutaLlave;
    auto falla = [this](const std::string& texto, int estilo, const std::string& titulo = common::gsTitulo) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(texto, estilo, titulo);
        return false;
    };
    if (text::trim(llave).empty())
        return falla("La llave privada no se encuentra en el directorio correspondiente", vbInformation);
    if (text::trim(cer).empty())
        return falla("La garantía/certificado no se encuentra en el directorio correspondiente", vbInformation);
    if (text::trim(clave).empty()) return falla("Por favor digite la Contraseña de la llave privada", vbInformation);
    // A key's password is 8-bit Windows-1252 text: a character that has no form there could
    // never match the one the key was protected with.
    if (const std::string fuera = text::cp1252_lacks(clave); !fuera.empty()) {
        // The refusal names the characters as «Ł», «Ω»; the rest of its words speak of files.
        const std::string nombrados = fuera.substr(fuera.find("«"), fuera.rfind("»") + 2 - fuera.find("«"));
        return falla("La Contraseña de la llave privada lleva " +
                         std::string(fuera.starts_with("el ") ? "el carácter " : "los caracteres ") + nombrados +
                         ", que una contraseña no puede llevar (sólo admite los caracteres de Windows-1252). "
                         "Captúrela nuevamente.",
                     vbCritical);
    }
    if (text::trim(txtArchiEntrada).empty())
        return falla("Por favor seleccione un archivo de entrada válido", vbInformation);
    if (text::trim(txtArchiSalida).empty())
        return falla("No existe un archivo de salida, es necesario para continuar con el proceso", vbInformation);
    if (text::trim(txtArchiEntrada) == text::trim(txtArchiSalida))
        return falla("Por favor seleccione el archivo de salida", vbCritical);
    // A key or certificate that is not there is named as missing: the password is not to blame.
    const std::string ruta_llave = ruta_de_caja(carpeta_llave, llave), ruta_cer = ruta_de_caja(carpeta_cer, cer);
    if (!existe(ruta_llave)) return falla("La llave privada " + ruta_llave + " no existe.", vbCritical);
    if (!existe(ruta_cer)) return falla("La garantía/certificado " + ruta_cer + " no existe.", vbCritical);
    std::unique_ptr<FirmaAvanzada> componente = creaFirma();
    // A file the signature cannot use, or a certificate out of its dates, is named with its
    // fault; the password is blamed only when nothing else is.
    if (componente->ValidaCredencial(ruta_cer, ruta_llave, ClaveAnsi(clave).bytes) != 0)
        return falla(causa_o(*componente,
                             "La Contraseña de la Llave Privada es incorrecta. Verifíquela y captúrela nuevamente, o "
                             "bien, la Garantía/Certificado Digital o la Llave Privada no corresponden."),
                     vbCritical, componente->Motivo().empty() ? "" : common::gsTitulo);
    if (!existe(txtArchiEntrada))
        return falla("El archivo " + text::ucase(txtArchiEntrada) + "  que desea procesar no existe", vbCritical);
    if (existe(txtArchiSalida)) {
        set_mouse_pointer(MousePointer::Default);
        if (MsgBox("El archivo de salida ya fue procesado, desea eliminarlo y volver a procesar?", vbYesNo + vbQuestion,
                   common::gsTitulo) != vbYes)
            return false;
        fnEliminaArchivo(txtArchiSalida);
        set_mouse_pointer(MousePointer::Hourglass);
    }
    return true;
}

// The program folder's turn and the flat tables' folders, held together while a run works in
// them: another program starting on this program folder empties those folders only when no run
// holds them.
struct EnvioRecepcion::Turno {
    explicit Turno(files::Turn t)
        : turno(std::move(t)),
          plano(common::program_folder(common::kCarpetaPlano)),
          aplano(common::program_folder(common::kCarpetaAplano)),
          deplano(common::program_folder(common::kCarpetaDeplano)) {}
    files::Turn turno;
    files::FolderUse plano, aplano, deplano;
};

void EnvioRecepcion::TomaTurno() {
    if (turno_) return;
    const std::string accion =
        ListIndex >= 0 && ListIndex < static_cast<int>(kAcciones.size()) ? kAcciones[ListIndex] : "";
    files::Turn turno = common::toma_turno(
        "ejecuta «" + accion + "» en la ventana de envío" +
            (text::trim(txtArchiEntrada).empty() ? "" : " con el archivo " + text::trim(txtArchiEntrada)),
        "ejecutar «" + accion + "»");
    if (!turno) throw Alto{};
    turno_ = std::make_unique<Turno>(std::move(turno));
    set_mouse_pointer(MousePointer::Hourglass);
    if (!std::exchange(carpetas_vaciadas_, true)) {
        vacia_carpeta(ruta(common::kCarpetaDeplano));
        vacia_carpeta(ruta(common::kCarpetaTmpWeb));
    }
}

void EnvioRecepcion::SueltaTurno() {
    if (!turno_) return;
    for (const std::string_view f : {common::kTemporalFirma, common::kTemporalFirma2, common::kCopiaFirma})
        fnEliminaArchivo(ruta(f));
    turno_.reset();
}

int16_t EnvioRecepcion::MsgBox(const std::string& texto, int estilo, const std::string& titulo) {
    AntesDeCaja(estilo);
    return korvel::MsgBox(texto, estilo, titulo);
}

void EnvioRecepcion::AntesDeCaja(int estilo) {
    SueltaTurno();
    if ((estilo & 7) == vbOKOnly) process::return_freed_memory();
    if (antesDeCaja) antesDeCaja();
}

void EnvioRecepcion::cmdEjecutar_Click() {
    firma_.reset();
    carpetas_vaciadas_ = false;
    // End steps, whatever the action did.
    struct Fin {
        EnvioRecepcion& w;
        ~Fin() {
            w.SueltaTurno();
            w.firma_.reset();
            set_mouse_pointer(MousePointer::Default);
            w.dic_.reset();
            // What the run freed goes back to the system while the user reads its outcome.
            process::return_freed_memory();
            w.habilitada = true;
            common::HabilitaClick();
        }
    } fin{*this};
    try {
        firma_ = creaFirma();
        set_mouse_pointer(MousePointer::Hourglass);
        switch (ListIndex) {
            case 0: Prepara(); break;
            case 1: PrimeraFirma(); break;
            case 2: SegundaFirma(); break;
            case 4: TodoEnUno(); break;
            case 6: Previsualiza(); break;
            case 7: PruebaCredencial(); break;
            default: break;
        }
    } catch (const Alto&) {
    } catch (const std::exception& e) {
        // One trap for the whole run: the log gets the error (never a control's text), the
        // user a message.
        const auto err = common::caught_error(e);
        common::log_error("frmEnvioRecepcionKorvel:cmdEjecutar_Click", err.number, err.description);
        set_mouse_pointer(MousePointer::Default);
        // A disk that cannot take a file (full, read-only) is named in its own words.
        const std::string disco = common::falla_de_disco(e);
        MsgBox("Ocurrió un error al ejecutar la acción: " +
                   (disco.empty() ? std::to_string(err.number) + " - " + err.description : disco + "."),
               vbCritical, common::gsTitulo);
    }
}

bool EnvioRecepcion::ConDictamenOCausa() {
    // A report without an identity whose register cannot be written (the master database, its
    // folder or disk read-only) is named once, as at the choice of the report, rather than
    // blamed on a report never chosen; any other case goes on to the generation's own word.
    if (!common::gsIdDictamen.empty()) return true;
    const std::string maestra = ArmaMaster(common::gsEjercicio, "1");
    if (::access(maestra.c_str(), W_OK) == 0 ? !files::is_read_only(maestra) : errno == ENOENT) return true;
    set_mouse_pointer(MousePointer::Default);
    return revisa_bases_envio() == FallaBases::Ninguna;
}

bool EnvioRecepcion::DestinatarioElegido() {
    if (text::trim(txtLlavePublicaElejida1).empty()) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("Por favor seleccione una garantía/certificado del destinatario", vbInformation, common::gsTitulo);
        return false;
    }
    // A recipient certificate the signature cannot use is named before any work starts.
    std::string bytes;
    const std::string falla =
        LeeCredencial(ruta_de_caja(gsRutaDestinatario, txtLlavePublicaElejida1), Credencial::Destinatario, bytes);
    if (falla.empty()) return true;
    set_mouse_pointer(MousePointer::Default);
    MsgBox(falla, vbCritical, common::gsTitulo);
    return false;
}

int32_t EnvioRecepcion::Firma(bool segundo, const std::string& de, const std::string& a) {
    const ClaveAnsi clave(segundo ? txtPassword1 : txtPassword);
    return firma_->FirmaEnsobreta(
        segundo ? ruta_de_caja(gsRutaCertificado1, txtCertificado1) : ruta_de_caja(gsRutaCertificado, txtCertificado),
        segundo ? ruta_de_caja(gsRutaLlave1, txtLlave1) : ruta_de_caja(gsRutaLlave, txtLlave), clave.bytes, de, 3, a,
        1, ruta_de_caja(gsRutaDestinatario, txtLlavePublicaElejida1));
}

void EnvioRecepcion::nuevoDic() {
    dic_ = creaDic ? creaDic() : std::make_unique<clsGeneraDic>();
    // The folio stays only once the package stands at its output (MuevePaquete); a run that
    // ends before gives it back as its report object goes.
    dic_->folio_hasta_la_salida = true;
    dic_->plano_en_turno = [this] { return turno_ != nullptr; };
    if (!dic_->validacion) dic_->validacion = validacion;
    if (!dic_->impresora) dic_->impresora = impresora;
}

bool EnvioRecepcion::GeneraPaquete() {
    // The generation's own boxes (its validation's, its closing failure's) let the turn go as
    // the window's do; the tables are written after the validation, under the turn taken again.
    CajasSinTurno cajas([this](int estilo) { AntesDeCaja(estilo); });
    nuevoDic();
    dic_->validacion = [this, propia = dic_->validacion](clsGeneraDic& d, const std::string& libro) {
        std::string ruta_libro = libro;
        const bool valido = propia ? propia(d, libro) : validation::ValidaDictamen(d.objExcelN(), ruta_libro);
        if (valido) TomaTurno();
        return valido;
    };
    const bool hecho = dic_->GeneraDic(msRutaDictamen, msArchivoDictamen);
    if (hecho) TomaTurno();
    return hecho;
}

void EnvioRecepcion::Prepara() {
    auto critico = [this](const std::string& t) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(t, vbCritical, common::gsTitulo);
        throw Alto{};
    };
    if (text::trim(txtArchiEntrada).empty()) critico("Necesita especificar un Archivo de Entrada");
    if (text::trim(txtArchiSalida).empty()) critico("Necesita especificar un Archivo de Salida");
    if (!ConDictamenOCausa()) throw Alto{};
    // An earlier package stays until the new one is whole and takes its place.
    if (existe(txtArchiSalida) && MsgBox("El archivo " + txtArchiSalida + " ya existe, desea sobre escribirlo?",
                                         vbYesNo + vbQuestion, common::gsTitulo) != vbYes)
        throw Alto{};
    set_mouse_pointer(MousePointer::Default);
    if (MsgBox(kAtencion, vbYesNo + vbQuestion, common::gsTitulo) != vbYes) throw Alto{};
    TomaTurno();
    fnEliminaArchivo(ruta(common::kPaqueteEnPlano));
    habilitada = visible = false;
    if (ocultaYMuestraProgreso) ocultaYMuestraProgreso();
    if (!GeneraPaquete()) {
        common::pfEscribeLog("La generación del dictamen no fue exitosa.", false);
        throw Alto{};
    }
    files::checkpoint("package: generated");
    const std::string paquete = ruta(common::kPaqueteEnPlano);
    // Success is reported only for a package that stands at the output path.
    if (!existe(paquete)) {
        common::pfEscribeLog("La generación del dictamen no fue exitosa.", false);
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No se generó el archivo del dictamen.", vbCritical, common::gsTitulo);
        throw Alto{};
    }
    MuevePaquete(txtArchiSalida);
    files::checkpoint("package: at its output");
    const bool impresas = ImprimeRelaciones();
    common::pfEscribeLog("La generación del dictamen fue exitosa.", false);
    set_mouse_pointer(MousePointer::Default);
    // Success is not reported over a relation that was not printed.
    if (impresas)
        MsgBox("El guardado del dictamen se realizó con éxito.", vbInformation, common::gsTitulo);
    else
        MsgBox("El dictamen se guardó en " + txtArchiSalida + ", pero " + kSinRelacion, vbExclamation,
               common::gsTitulo);
}

void EnvioRecepcion::MuevePaquete(const std::string& salida) {
    dic_->PaqueteVaA(fs::absolute(salida).string());
    files::checkpoint("package: going to its output");
    mueve_reemplazando(common::resolve_path(ruta(common::kPaqueteEnPlano)).string(), salida);
    dic_->FolioConSuPaquete();
}

bool EnvioRecepcion::ImprimeRelaciones(const std::string& sin_firma) {
    // The flat tables leave the shared Plano/ while the turn is held: deleted, or for the years
    // before 2008 (the relations are offered) kept in a folder of this run's, from which the
    // relation prints them under Plano/'s name whoever works in Plano/ while the question waits.
    const bool ofrecidas = text::val(common::gsEjercicio) < 2008;
    std::optional<files::TempFolder> planos;
    if (ofrecidas) planos.emplace(ruta(""), ".relacion-");
    for (const auto& e : fs::directory_iterator(common::resolve_path(common::gsRutaPlano))) {
        if (!e.is_regular_file() || text::ucase(e.path().extension().string()) != ".TXT") continue;
        if (planos)
            mueve_reemplazando(e.path().string(), (*planos / e.path().filename().string()).string());
        else
            fs::remove(e.path());
    }
    if (!ofrecidas) return true;
    set_mouse_pointer(MousePointer::Default);
    if (MsgBox("¿Desea imprimir la Relación de Archivos?", vbYesNo + vbQuestion, common::gsTitulo) != vbYes)
        return true;
    // Paper is asked for only where a printer takes the relations: without one they become PDFs.
    if (!dic_->impresora || dic_->impresora->AlPapel())
        MsgBox("Inserte las hojas para la impresión de la Relación de Archivos", vbInformation, common::gsTitulo);
    const bool planos_impresos = dic_->ImprimeRelacion("RELACIÓN DE ARCHIVOS PLANOS", planos->path().string() + "/",
                                                       "*.*", common::gsRutaPlano);
    // The package's folder serves this relation only: the report's folder stays for the
    // next run of the window.
    const fs::path paquete(sin_firma.empty() ? txtArchiSalida : sin_firma);
    const bool sin_firmar =
        dic_->ImprimeRelacion("ARCHIVOS SIN FIRMA", paquete.parent_path().string() + "/", paquete.filename().string());
    return planos_impresos && sin_firmar;
}

void EnvioRecepcion::PrimeraFirma() {
    if (!fnValidaFirmante(0) || !DestinatarioElegido()) throw Alto{};
    TomaTurno();
    const std::string copia = ruta(common::kCopiaFirma);
    fnEliminaArchivo(copia);
    files::copy_file(common::resolve_path(text::trim(txtArchiEntrada)), copia);
    auto critico = [this](const std::string& t, const std::string& titulo = common::gsTitulo) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(t, vbCritical, titulo);
        throw Alto{};
    };
    if (!ValidaEncabezado(copia))
        critico("El archivo " + txtArchiEntrada + " no es de formato válido para ser firmado");
    const std::string parte = ObtenFirmante(ruta_de_caja(gsRutaCertificado, txtCertificado), copia, "");
    if (parte == "0000000")
        critico("El firmante no puede ser identificado como un Contribuyente o CPR del Dictamen Fiscal especificado o "
                "la garantía/certificado no corresponde con el CPR/Contribuyente");
    std::string folio = fnArmaFolioFirma(ObtenEncabezadoF(copia));
    // The checked copy is what gets signed, so that what was checked is what is sent.
    if (Firma(false, copia, txtArchiSalida) != 0)
        critico(causa_o(*firma_, "Ocurrio un error al intentar firmar el archivo. Favor de volverlo a intentar."));
    folio = text::left(folio, 26) + "2" + text::mid(folio, 28, 2) + parte.substr(6, 1) + text::mid(folio, 31);
    // A signed file without its record is no first-signature file: it goes.
    if (std::string disco; !AgregaFolio(txtArchiSalida, folio, &disco)) {
        fnEliminaArchivo(txtArchiSalida);
        critico(disco.empty() ? "Ocurrio un error al intentar firmar el archivo. Favor de volverlo a intentar."
                              : "Ocurrió un error al ejecutar la acción: " + disco + ".");
    }
    set_mouse_pointer(MousePointer::Default);
    MsgBox("El archivo ha sido correctamente procesado", vbInformation, common::gsTitulo);
}

void EnvioRecepcion::SegundaFirma() {
    if (!fnValidaFirmante(2) || !DestinatarioElegido()) throw Alto{};
    auto critico = [this](const std::string& t, const std::string& titulo = common::gsTitulo) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(t, vbCritical, titulo);
        throw Alto{};
    };
    TomaTurno();
    const std::string copia = ruta(common::kCopiaFirma);
    fnEliminaArchivo(copia);
    files::copy_file(common::resolve_path(text::trim(txtArchiEntrada)), copia);
    std::string folio = ObtenFolio(copia);
    if (text::len(folio) != 46 || text::mid(folio, 34, 1) != "1")
        critico("El archivo " + txtArchiEntrada + " no es de formato válido para ser ensobretado");
    // A signed part that is cut, grown or damaged inside would be enveloped as it stands and
    // refused by the authority: it is read whole first.
    if (const std::string falla = FallaPrimeraFirma(copia); !falla.empty())
        critico("El archivo " + txtArchiEntrada + " no es de formato válido para ser ensobretado: " + falla);
    if (text::val(text::mid(folio, 30, 1)) == 0)
        critico("A este archivo no le ha sido aplicada la primera firma. Favor de verificar!");
    // The record names the .sb2 and its signers: each field must be as the first signature wrote it.
    if (const std::string falla = FallaFolioFirma(folio); !falla.empty())
        critico("El archivo " + txtArchiEntrada + " no es de formato válido para ser ensobretado: " + falla);
    // A record whose RFC changed to another valid one would name the .sb2 for someone else: its
    // first signer must be the one whose certificate signed.
    if (const std::string falla = FallaFirmanteDelRegistro(copia, folio); !falla.empty())
        critico("El archivo " + txtArchiEntrada + " no es de formato válido para ser ensobretado: " + falla);
    const std::string tipo = ObtenTipoFirmante(ruta_de_caja(gsRutaCertificado1, txtCertificado1), folio, "");
    if (tipo == "0" || tipo.empty())
        critico("La Garantía/Certificado digital del firmante no corresponde al Contribuyente o C.P.R. capturados en el "
                "dictamen");
    if (tipo == text::mid(folio, 30, 1))
        critico("La Garantía/Certificado digital del firmante no corresponde al Contribuyente o C.P.R. faltante de firmar");
    // The copy is signed without its record: one that keeps it is never signed.
    if (std::string disco; QuitaFolio(copia, &disco).empty())
        critico(disco.empty() ? "Ocurrio un error al intentar firmar el archivo. Favor de volverlo a intentar."
                              : "Ocurrió un error al ejecutar la acción: " + disco + ".");
    const std::string temporal = ruta(common::kTemporalFirma);
    if (Firma(true, copia, temporal) != 0)
        critico(causa_o(*firma_, "Ocurrio un error al intentar firmar el archivo. Favor de volverlo a intentar."));
    folio = text::left(folio, 27) + "2" + text::mid(folio, 29, 2) + tipo + text::mid(folio, 32);
    const std::string nombre = ObtenNombreSB2(folio);
    if (nombre.empty()) critico(kSinNombreSb2);
    // The box names the file once it stands there.
    const std::string sb2 = common::program_folder(common::kCarpetaConsulta) + nombre;
    mueve_reemplazando(temporal, sb2);
    txtArchiSalida = sb2;
    set_mouse_pointer(MousePointer::Default);
    MsgBox("Se ha generado con éxito el archivo " + txtArchiSalida +
               ". Proceda a enviarlo vía internet a través de la página " + kPaginaEnvio,
           vbInformation, common::gsTitulo);
}

void EnvioRecepcion::TodoEnUno() {
    if (!fnValidaFirmante(0) || !fnValidaFirmante(2) || !DestinatarioElegido() || !ConDictamenOCausa()) throw Alto{};
    auto critico = [this](const std::string& t, const std::string& titulo = common::gsTitulo) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(t, vbCritical, titulo);
        throw Alto{};
    };
    auto fallido = [this](const std::string& t, const std::string& titulo = common::gsTitulo) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox(t, vbCritical, titulo);
        common::pfEscribeLog("La generación del archivo del dictamen no fue exitosa.", false);
        throw Alto{};
    };
    // The package is named after the workbook's file name, cut at its first ".".
    const std::string archivo = fnNombreArchivo(text::trim(txtArchiEntrada));
    const auto punto = archivo.find('.');
    if (punto == std::string::npos || punto == 0) critico("El archivo de entrada posee un nombre no válido");
    const std::string paquete = common::program_folder(common::kCarpetaEntrada) + archivo.substr(0, punto) + ".dic";
    if (existe(paquete) && MsgBox("El archivo " + paquete + " ya existe, desea sobre escribirlo?",
                                  vbYesNo + vbQuestion, common::gsTitulo) != vbYes)
        throw Alto{};
    habilitada = visible = false;
    if (ocultaYMuestraProgreso) ocultaYMuestraProgreso();
    set_mouse_pointer(MousePointer::Default);
    if (MsgBox(kAtencion, vbYesNo + vbQuestion, common::gsTitulo) != vbYes) throw Alto{};
    TomaTurno();
    fnEliminaArchivo(ruta(common::kPaqueteEnPlano));
    if (!GeneraPaquete() || !existe(ruta(common::kPaqueteEnPlano))) {
        common::pfEscribeLog("La generación del archivo del dictamen no fue exitosa.", false);
        throw Alto{};
    }
    MuevePaquete(paquete);
    common::pfEscribeLog(" ", false);
    if (!ImprimeRelaciones(paquete)) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El dictamen se guardó en " + paquete + ", pero " + kSinRelacion, vbExclamation, common::gsTitulo);
    }
    // The signatures work in the program folder again.
    TomaTurno();
    if (!ValidaEncabezado(paquete)) fallido("El archivo " + txtArchiEntrada + " no es de formato válido para ser firmado");
    const std::string parte1 = ObtenFirmante(ruta_de_caja(gsRutaCertificado, txtCertificado), paquete, "");
    const std::string parte2 = ObtenFirmante(ruta_de_caja(gsRutaCertificado1, txtCertificado1), paquete, "");
    if (parte1 == "0000000")
        fallido("El firmante de la primer firma no puede ser identificado como un Contribuyente o CPR del Dictamen "
                "Fiscal especificado o la garantía/certificado no corresponde con el CPR/Contribuyente");
    if (parte2 == "0000000")
        fallido("El firmante de la segunda firma no puede ser identificado como un Contribuyente o CPR del Dictamen "
                "Fiscal especificado o la garantía/certificado no corresponde con el CPR/Contribuyente");
    if (parte1 == parte2) fallido("La Garantía/Certificado digital no puede ser la misma en la primer y segunda firma");
    std::string folio = fnArmaFolioFirma(ObtenEncabezadoF(paquete));

    // A re-check that fails stops the run: no signature is skipped. A re-check may ask about
    // the output: the turn is taken again after it.
    if (!fnValidaFirmante(0)) throw Alto{};
    TomaTurno();
    common::pfEscribeLog("Procesando la primer firma y ensobretando el dictamen", false);
    folio = text::left(folio, 26) + "2" + text::mid(folio, 28);
    const std::string temporal = ruta(common::kTemporalFirma), temporal2 = ruta(common::kTemporalFirma2);
    if (Firma(false, paquete, temporal) != 0)
        critico(causa_o(*firma_, "Ocurrio un error al procesar la primer firma. Favor de volverlo a intentar."));
    common::pfEscribeLog("..... Ok", true);
    common::pfEscribeLog(" ", false);
    if (!fnValidaFirmante(2)) throw Alto{};
    TomaTurno();
    common::pfEscribeLog("Procesando la segunda firma y ensobretando el dictamen", false);
    if (Firma(true, temporal, temporal2) != 0)
        critico(causa_o(*firma_, "Ocurrio un error al intentar firmar el archivo. Favor de volverlo a intentar."));
    folio = text::left(folio, 27) + "2" + text::mid(folio, 29, 2) + parte2.substr(6, 1) + text::mid(folio, 32);
    const std::string nombre = ObtenNombreSB2(folio);
    if (nombre.empty()) fallido(kSinNombreSb2);
    txtArchiSalida = common::program_folder(common::kCarpetaConsulta) + nombre;
    fnEliminaArchivo(txtArchiSalida);
    mueve_reemplazando(temporal2, txtArchiSalida);
    common::pfEscribeLog("..... Ok", true);
    common::pfEscribeLog(" ", false);
    set_mouse_pointer(MousePointer::Default);
    MsgBox("Se ha generado con éxito el archivo " + txtArchiSalida +
               ". Proceda a enviarlo vía internet a través de la página " + kPaginaEnvio,
           vbInformation, common::gsTitulo);
    common::pfEscribeLog("Se ha generado con éxito el archivo " + txtArchiSalida, false);
}

void EnvioRecepcion::Previsualiza() {
    set_mouse_pointer(MousePointer::Default);
    if (text::trim(txtArchiEntrada).empty()) {
        MsgBox("Necesita especificar un Archivo de Entrada", vbCritical, common::gsTitulo);
        throw Alto{};
    }
    const std::string entrada = text::trim(txtArchiEntrada);
    // A file that is no package (no header or trailer, or larger than one) is refused before it
    // is copied or read.
    if (const std::string falla = FallaMarcoPaquete(entrada); !falla.empty()) {
        MsgBox("El archivo " + entrada + " no se puede cargar: " + falla, vbCritical, common::gsTitulo);
        common::pfEscribeLog("El proceso no se concluyo exitosamente", false);
        return;
    }
    // The preview is installed in the preview folder: one the register cannot hold is refused
    // before the package is copied or loaded.
    if (const std::string larga =
            common::carpeta_fuera_del_registro(common::program_folder(common::kCarpetaVistaPrevia));
        !larga.empty()) {
        MsgBox("No se puede visualizar el archivo " + entrada + ": " + larga + " Sus archivos no se modificaron.",
               vbCritical, common::gsTitulo);
        common::pfEscribeLog("El proceso no se concluyo exitosamente", false);
        return;
    }
    files::checkpoint("preview: package checked");
    TomaTurno();
    // The closing box, shown once the preview's files are gone and the turn let go.
    std::string cierre;
    int estilo = vbCritical;
    {
        vacia_carpeta(ruta(common::kCarpetaDeplano));
        // The preview's copy of the package and the loader's scratch files go with the preview,
        // also when the package is refused.
        struct Vacia {
            std::string deplano, aplano, paquete;
            ~Vacia() {
                try {
                    vacia_carpeta(deplano);
                    if (fs::is_directory(aplano)) vacia_carpeta(aplano);
                    fnEliminaArchivo(paquete);
                } catch (...) {
                }
            }
        } vacia{ruta(common::kCarpetaDeplano), common::program_folder(common::kCarpetaAplano),
                ruta(common::kPaqueteEnPlano)};
        fnEliminaArchivo(ruta(common::kPaqueteEnPlano));
        fs::create_directories(common::program_folder(common::kCarpetaPlano));
        fs::copy_file(common::resolve_path(entrada), ruta(common::kPaqueteEnPlano));
        std::string carpeta;
        const std::string base = pfCargaDePlano(std::string(common::kArchivoPaquete), carpeta, 1, entrada);
        if (common::gsEjercicio.empty()) common::gsEjercicio = GetSetting(kAplicacion, "Inicio", "Ejercicio", "");
        const std::string deplano = common::program_folder(common::kCarpetaDeplano);
        const std::string cargada =
            base.empty() ? std::string() : common::path_in(deplano, base + std::string(common::kExtensionBase));
        if (base.empty() || !existe(cargada)) {
            common::pfEscribeLog("El proceso no se concluyo exitosamente", false);
            set_mouse_pointer(MousePointer::Default);
            // A package the loader refused was named there, with its fault: no second box.
            if (!base.empty() && !fnCargaRechazada())
                cierre = "No se pudo visualizar el archivo " + entrada +
                         ": no contiene un dictamen que se pueda cargar (le falta la tabla Empresa o alguna de sus "
                         "tablas no es válida).";
        } else {
            fs::rename(cargada, common::path_in(deplano, common::preview_package_name(common::gsEjercicio)));
            if (pfRestauraDictamen && pfRestauraDictamen(1, "")) {
                cierre = "Terminó el proceso de la generación del dictamen a visualizar ";
                estilo = vbInformation;
            } else {
                common::pfEscribeLog("El proceso no se concluyo exitosamente", false);
            }
        }
    }
    if (!cierre.empty()) MsgBox(cierre, estilo, common::gsTitulo);
}

void EnvioRecepcion::PruebaCredencial() {
    // The test seals a file of its own, in a private folder that goes with everything in it:
    // whatever the boxes name (a user's package, picked or typed) is never written nor removed.
    files::TempFolder carpeta(ruta(common::kCarpetaEntrada), ".prueba-");
    const std::string entrada = (carpeta / "Prueba.dic").string();
    binary_files::escribe_archivo(entrada, "Prueba\r\n");
    // The boxes keep showing what the user put there while the test's own files stand in them.
    struct Cajas {
        EnvioRecepcion& w;
        std::string entrada, salida;
        std::function<void()> antes_de_caja;
        ~Cajas() {
            w.txtArchiEntrada = entrada;
            w.txtArchiSalida = salida;
            w.antesDeCaja = std::move(antes_de_caja);
        }
    } cajas{*this, txtArchiEntrada, txtArchiSalida, std::exchange(antesDeCaja, nullptr)};
    txtArchiEntrada = entrada;
    txtArchiSalida = (carpeta / "Prueba.fr1").string();
    if (fnValidaFirmante(0)) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("La Contraseña y/o Garantía proporcionada es correcta", vbInformation, common::gsTitulo);
    }
}

}  // namespace korvel::package
