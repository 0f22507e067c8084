// The submission window's pickers, recipient list and report choice, and the file helpers they
// use.
#include <algorithm>
#include <filesystem>

#include "common/base_lock.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/text_utils.h"
#include "package/generation/binary_files.h"
#include "package/signature/firmante.h"
#include "package/signature/nombre_sb2.h"
#include "package/window/envio_recepcion.h"
#include "package/window/file_helpers.h"
#include "package/window/submission_databases.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"

namespace korvel::package {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFiltroCer = "Certificados (*.cer)|*.cer";
constexpr const char* kFiltroKey = "Llave Privada (*.key)|*.key";
constexpr const char* kTituloCertificado = "Archivo de salida de Ensobretado";

std::string carpeta_inicial(const std::string& filtro) {
    return common::program_path(filtro == "Dictamenes (*.dic)|*.dic" ? common::kCarpetaEntrada : common::kCarpetaConsulta);
}

std::string dialogo(bool abrir, const std::string& titulo, const std::string& filtro, const std::string& carpeta) {
    const FileDialogs* f = interaction().files;
    if (!f) return "";
    FileDialogRequest r;
    r.title = titulo;
    r.filter = filtro;
    r.initial_folder = carpeta;
    return abrir ? const_cast<FileDialogs*>(f)->open_file(r) : const_cast<FileDialogs*>(f)->save_file(r);
}

// The output proposed from an input: its name up to the first ".", with the extension; "" when
// the name has no "." or the file does not exist.
std::string nombre_derivado(const std::string& entrada, const std::string& extension) {
    const std::string nombre = fnNombreArchivo(entrada);
    const auto punto = nombre.find('.');
    if (nombre.empty() || punto == std::string::npos || !fnExisteArchivoFso(entrada)) return {};
    return nombre.substr(0, punto) + extension;
}

// The name the second signature gives the file it makes from the first-signature file at
// `entrada`: the one its record names once the second mark is set; "" when the file holds no
// record as the first signature writes it.
std::string nombre_segunda_firma(const std::string& entrada) {
    if (!fnExisteArchivoFso(entrada)) return {};
    std::string folio = ObtenFolio(common::resolve_path(entrada).string());
    if (text::len(folio) != kLargoFolioFirma || !FallaFolioFirma(folio).empty()) return {};
    folio = text::left(folio, 27) + "2" + text::mid(folio, 29);
    return ObtenNombreSB2(folio);
}

void escribe_linea(std::string_view archivo, const std::string& linea) {
    try {
        binary_files::escribe_archivo(common::program_path(archivo), text::utf8_to_cp1252(linea) + "\r\n");
    } catch (const std::exception& e) {
        common::log_error("frmEnvioRecepcionKorvel:psEligeDictamen", e);
    }
}

}  // namespace

std::string EnvioRecepcion::creaDirectoriosdelSistema() {
    for (const std::string_view c : {common::kCarpetaRemitente, common::kCarpetaCertificados, common::kCarpetaLlaves,
                                     common::kCarpetaDestinatario, common::kCarpetaEntrada, common::kCarpetaConsulta}) {
        const std::string carpeta = common::program_folder(c);
        if (fnExisteCarpeta(carpeta)) continue;
        const fs::path real = common::resolve_path(carpeta);
        std::error_code ec;
        if (fs::create_directory(real, ec) && !ec) continue;
        std::error_code ec2;
        if (fs::exists(fs::symlink_status(real.has_filename() ? real : real.parent_path(), ec2)))
            return "no se puede crear la carpeta " + carpeta + ": en su lugar hay un archivo que no es una carpeta";
        const std::string causa = common::falla_de_disco(ec.value(), carpeta);
        return causa.empty() ? "no se puede crear la carpeta " + carpeta + " (error " + std::to_string(ec.value()) + ")"
                             : causa;
    }
    return "";
}

std::vector<std::string> pfLlenaListaArchivos(const std::string& carpeta) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(common::resolve_path(carpeta), ec)) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && !n.empty() && n[0] != '.') out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool EnvioRecepcion::fnBuscaDic(std::string& caja, std::string& derivado, const std::string& filtro,
                                const std::string& extension) {
    const std::string elegido = dialogo(true, "Búqueda de archivo a procesar", filtro, carpeta_inicial(filtro));
    if (elegido.empty()) return false;  // cancelled: the box and its proposed output stay
    caja = elegido;
    derivado = nombre_derivado(caja, extension);
    return true;
}

void EnvioRecepcion::fnBuscaDicSalida(std::string& caja, std::string& derivado, const std::string& filtro,
                                      const std::string& titulo) {
    const std::string elegido = dialogo(false, titulo, filtro, carpeta_inicial(filtro));
    if (elegido.empty()) return;  // cancelled: the box stays
    caja = elegido;
    derivado.clear();
}

std::string EnvioRecepcion::extensionSalida() const {
    return text::ucase(text::len(gsFiltroSalida) >= 5 ? text::right(gsFiltroSalida, 4) : gsFiltroSalida);
}

void EnvioRecepcion::proponeSalida() {
    if (text::trim(tagArchiEntrada).empty())
        txtArchiSalida.clear();
    else if (ListIndex == 6)
        txtArchiSalida = common::program_folder(common::kCarpetaVistaPrevia) + std::string(common::kLibroVistaPrevia);
    else if (const std::string sb2 = ListIndex == 2 ? nombre_segunda_firma(text::trim(txtArchiEntrada)) : "";
             !sb2.empty())
        txtArchiSalida = common::program_folder(common::kCarpetaConsulta) + sb2;
    else
        txtArchiSalida = common::program_folder(common::kCarpetaConsulta) + tagArchiEntrada;
}

void EnvioRecepcion::txtArchiEntrada_DblClick() {
    if (ListIndex == 0 || ListIndex == 4) {
        psEligeDictamen();
        return;
    }
    if (!fnBuscaDic(txtArchiEntrada, tagArchiEntrada, msFiltroEntrada, extensionSalida())) return;
    proponeSalida();
}

void EnvioRecepcion::txtArchiEntrada_Validate() {
    const std::string escrito = text::trim(txtArchiEntrada);
    if (ListIndex == 0 || ListIndex == 4) {
        if (escrito.empty()) {
            txtArchiSalida.clear();
            return;
        }
        // The workbook typed stands for the report, as a chosen one does; one the register
        // does not hold is no report to prepare.
        const fs::path libro = fs::absolute(common::resolve_path(escrito)).lexically_normal();
        const std::string corto = common::QuitaCadena(libro.filename().string(), ".xls", "");
        if (fnTraeMdb(libro.parent_path().string() + "/", corto, common::gsEjercicio).empty()) {
            txtArchiSalida.clear();
            set_mouse_pointer(MousePointer::Default);
            MsgBox("El archivo " + escrito + " no es un dictamen registrado del ejercicio " + common::gsEjercicio +
                       "; elíjalo con el botón \"...\".",
                   vbInformation, common::gsTitulo);
            return;
        }
        tomaDictamen(0, libro.string());
        return;
    }
    tagArchiEntrada = nombre_derivado(escrito, extensionSalida());
    proponeSalida();
}

void EnvioRecepcion::txtArchiSalida_DblClick() {
    std::string sin_derivado;
    fnBuscaDicSalida(txtArchiSalida, sin_derivado, gsFiltroSalida, msTituloSalida);
}

void EnvioRecepcion::fnBuscaCertificado(std::string& caja, bool certificado, std::string& carpetaCer,
                                        std::string& carpetaLlave) {
    const char* clave = certificado ? "RutaCer" : "RutaKey";
    std::string carpeta = GetSetting(kAplicacion, "Config", clave, "");
    if (carpeta.empty()) {
        carpeta = common::program_folder(certificado ? common::kCarpetaCertificados : common::kCarpetaLlaves);
        SaveSetting(kAplicacion, "Config", clave, carpeta);
    }
    // The folder a signer or the recipient uses moves only with a file chosen: the remembered
    // folder may be another signer's, and a cancel must leave the run as it was.
    const std::string elegido = dialogo(true, kTituloCertificado, certificado ? kFiltroCer : kFiltroKey, carpeta);
    if (elegido.empty()) return;  // cancelled: everything stays
    const fs::path p(elegido);
    const std::string elegida = p.parent_path().string() + "/";
    SaveSetting(kAplicacion, "Config", clave, elegida);
    (certificado ? carpetaCer : carpetaLlave) = elegida;
    caja = fnNombreArchivo(elegido);
}

void EnvioRecepcion::txtCertificado_DblClick() {
    fnBuscaCertificado(txtCertificado, true, gsRutaCertificado, gsRutaLlave);
}
void EnvioRecepcion::txtLlave_DblClick() { fnBuscaCertificado(txtLlave, false, gsRutaCertificado, gsRutaLlave); }
void EnvioRecepcion::txtCertificado1_DblClick() {
    fnBuscaCertificado(txtCertificado1, true, gsRutaCertificado1, gsRutaLlave1);
}
void EnvioRecepcion::txtLlave1_DblClick() { fnBuscaCertificado(txtLlave1, false, gsRutaCertificado1, gsRutaLlave1); }

void EnvioRecepcion::cmdCertificadoDes_Click() {
    std::string sin_llave;
    fnBuscaCertificado(txtLlavePublicaElejida1, true, gsRutaDestinatario, sin_llave);
    lstLlavesPublicas = pfLlenaListaArchivos(gsRutaDestinatario);
}

void EnvioRecepcion::cmdSeleccionar_Click() {
    if (!destinatario.habilitado || lstLlavesPublicas.empty()) return;
    if (lstLlavesPublicasIndex >= 0 && lstLlavesPublicasIndex < static_cast<int>(lstLlavesPublicas.size()))
        txtLlavePublicaElejida1 = lstLlavesPublicas[static_cast<std::size_t>(lstLlavesPublicasIndex)];
}

void EnvioRecepcion::txtLlavePublicaElejida1_DragDrop() {
    if (lstLlavesPublicas.empty()) return;
    if (lstLlavesPublicasIndex >= 0 && lstLlavesPublicasIndex < static_cast<int>(lstLlavesPublicas.size()))
        txtLlavePublicaElejida1 = lstLlavesPublicas[static_cast<std::size_t>(lstLlavesPublicasIndex)];
}

std::string EnvioRecepcion::ArmaMaster(const std::string& anio, const std::string& tipo) {
    const std::string a = text::trim(anio);
    if (tipo == "1") return common::program_path(text::val(a) == 1997 ? std::string(common::kBaseMaestra) : common::master_name(a));
    if (tipo == "0") return a.empty() ? "" : common::master_name(a);
    return "";
}

std::string EnvioRecepcion::fnTraeMdb(const std::string& carpeta, const std::string& corto, const std::string& anio) {
    std::string resultado;
    if (carpeta.empty() || corto.empty()) return resultado;
    try {
        common::BaseAbierta base(ArmaMaster(anio, "1"));
        const Variant p[] = {Variant(carpeta), Variant(corto)};
        for (auto rs = base->open_recordset("select * from [EMPRESA] WHERE EMP_RUTA = ? AND EMP_NCORTO = ?",
                                            db::RecordsetType::Snapshot, p);
             !rs.eof(); rs.move_next())
            resultado = common::report_db_name(text::cint(rs.field("EMP_ID")));
    } catch (const VbError& e) {
        MsgBox(e.number() == 13 ? std::string("Se genero un error en el cerrado de la base de datos.")
                                : "Se genero el error: " + e.description() + ".",
               vbInformation, common::gsTitulo);
    }
    return resultado;
}

void EnvioRecepcion::psEligeDictamen() {
    // The check has named what is wrong; an installation is blamed only where one would mend it,
    // never for a database, folder or disk that cannot be written.
    if (const FallaBases falla = revisa_bases_envio(); falla != FallaBases::Ninguna) {
        set_mouse_pointer(MousePointer::Default);
        if (falla == FallaBases::Instalacion)
            MsgBox("Necesita estar instalado correctamente el KORVEL para poder especificar envíos", vbCritical,
                   common::gsTitulo);
        return;
    }
    set_mouse_pointer(MousePointer::Default);
    std::string eleccion;
    const int16_t r = fnSeleccionaDictamen ? fnSeleccionaDictamen(eleccion) : int16_t{1};
    tomaDictamen(r, eleccion);
}

void EnvioRecepcion::tomaDictamen(int16_t r, const std::string& eleccion) {
    std::string corto_salida = msArchivoDictamen.empty() ? "" : text::replace_all(msArchivoDictamen, ".xls", "");
    std::string base_libro = msRutaDictamen + corto_salida;
    if (r == 0 && !eleccion.empty()) {
        // The report's identity goes with the workbook the run will use: a workbook without a
        // register row (or refused below) has none, never the one chosen before it.
        common::gsIdDictamen.clear();
        msArchivoDictamen = fs::path(eleccion).filename().string();
        msRutaDictamen = eleccion.substr(0, eleccion.size() - msArchivoDictamen.size());
        const std::string corto = common::QuitaCadena(msArchivoDictamen, ".xls", "");
        const long p = text::instr(text::ucase(corto), ".MDB");
        if (p > 0) {
            msBaseDictamen = msRutaDictamen + text::left(corto, p) + "mdb";
            const long m = text::instr(corto, "mdb");
            corto_salida = m > 0 ? text::mid(corto, m + 3) : text::mid(corto, 3);
        } else {
            msBaseDictamen = fnTraeMdb(msRutaDictamen, corto, common::gsEjercicio);
            corto_salida = corto;
        }
        base_libro = msRutaDictamen + corto_salida;
        common::gnIdDictamen = static_cast<float>(text::val(common::QuitaCadena(msBaseDictamen, msRutaDictamen, "")));
    }
    if (text::val(msBaseDictamen) == 32767) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No es posible generar para envío por Internet un disco previamente enviado manualmente.", vbCritical,
               common::gsTitulo);
        escribe_linea(common::kArchivoKorvelTmp, "");
        return;
    }
    escribe_linea(common::kArchivoDictamenElegido, msBaseDictamen);
    escribe_linea(common::kArchivoKorvelTmp, msBaseDictamen);
    if (msBaseDictamen.empty()) {
        txtArchiEntrada.clear();
        return;
    }
    // The workbook's real path: the file system is case-sensitive.
    txtArchiEntrada = base_libro + ".xls";
    txtArchiSalida = common::program_folder(ListIndex == 4 ? common::kCarpetaConsulta : common::kCarpetaEntrada) +
                     text::ucase(corto_salida) + text::right(gsFiltroSalida, 4);
    const std::string id = text::cstr(Variant(static_cast<double>(common::gnIdDictamen)));
    escribe_linea(common::kArchivoKorvelTmp, id);
    common::gsIdDictamen = id;
}

}  // namespace korvel::package
