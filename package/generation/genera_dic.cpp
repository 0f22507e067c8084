#include "package/generation/genera_dic.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/register.h"
#include "common/text_utils.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/detail.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/workbook.h"
#include "platform/zip/zip_archive.h"
#include "validation/validacion.h"

namespace korvel::package {

namespace fs = std::filesystem;
using detail::agrega;
using detail::linea;

namespace detail {

int16_t entero_de(xl::Worksheet& hoja, int32_t fila, int32_t col) { return text::cint(hoja.cells(fila, col).value()); }
int32_t entero_largo_de(xl::Worksheet& hoja, int32_t fila, int32_t col) {
    return text::clng(hoja.cells(fila, col).value());
}

}  // namespace detail

clsGeneraDic::clsGeneraDic() = default;

clsGeneraDic::~clsGeneraDic() { SueltaMotor(); }

workbook::clsExcelN& clsGeneraDic::objExcelN() {
    if (!motor_) motor_ = std::make_unique<workbook::clsExcelN>();
    return *motor_;
}

void clsGeneraDic::SueltaMotor() {
    if (!motor_) return;
    if (motor_->ExcApp) motor_->CierraExcel();
    motor_.reset();
}

xl::Worksheet& clsGeneraDic::hoja(const std::string& nombre) {
    auto& app = objExcelN().ExcApp;
    if (!app || !app->active_workbook()) throw vb_error(91);
    return app->active_workbook()->sheet(nombre);
}

namespace {

// Numbered messages of a trapped error of GeneraDic, by error number (0: none).
struct MensajeError {
    long numero;
    int16_t mensaje;
};
constexpr MensajeError kMensajesGeneraDic[] = {
    {3044, 39}, {68, 40}, {71, 40}, {70, 41}, {76, 42}, {3078, 43}, {3021, 29},
};

void muestra_error_genera(long numero) {
    if (numero == 61) return;
    if (numero == 57) {
        MsgBox("Asegúrese de que la unidad de disco esté funcionando adecuadamente y vuelva a intentar la operación",
               vbCritical, common::gsTitulo);
        return;
    }
    int16_t mensaje = 44;
    for (const auto& m : kMensajesGeneraDic)
        if (m.numero == numero) mensaje = m.mensaje;
    std::string vacio;
    common::fnObtenMensaje(mensaje, vacio, false);
}

}  // namespace

bool clsGeneraDic::GeneraDic(const std::string& carpeta, const std::string& archivo) {
    linea("El proceso puede tardar varios minutos, por favor espere");
    bool resultado = true;
    // The folio the package registered stays only with the package made and the workbook saved
    // with it: a run that fails after it gives the register its folio back.
    folio_pendiente_.reset();
    struct Devuelve {
        std::unique_ptr<common::FolioPendiente>& pendiente;
        const bool& hecho;
        bool hasta_la_salida;
        ~Devuelve() {
            if (!pendiente) return;
            if (hecho && !hasta_la_salida) pendiente->hecho();
            if (hecho && hasta_la_salida) {
                try {
                    pendiente->paquete_en(
                        common::resolve_path(common::gsRutaPlano + std::string(common::kArchivoPaquete)));
                    return;
                } catch (const std::exception& e) {
                    common::log_error("clsGeneraDic:GeneraDic", e);
                }
            }
            pendiente.reset();
        }
    } devuelve{folio_pendiente_, resultado, folio_hasta_la_salida};
    // What a run that fails wrote in Plano/ goes before its user is told, while the run still
    // holds the folder: no table of a package that was not made is left there.
    bool plano_escrito = false;
    auto vacia_si_fallo = [&] {
        if (!plano_escrito || (plano_en_turno && !plano_en_turno())) return;
        try {
            VaciaPlano();
        } catch (const std::exception& x) {
            common::log_error("clsGeneraDic:GeneraDic", x);
        }
    };
    const std::string libro = carpeta + archivo;
    nombre_dictamen_ = text::trim(common::sin_xls(archivo).value_or(archivo)) + " " + common::gsEjercicio + " " +
                       text::format(Variant(text::val(common::gsIdDictamen)), "0000");
    try {
        common::gsRutaPlano = common::program_folder(common::kCarpetaPlano);
        fs::create_directories(common::gsRutaPlano);
        set_mouse_pointer(MousePointer::Hourglass);
        if (common::gsIdDictamen.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("Es necesario especificar un Dictamen fiscal para iniciar el envío.", vbCritical, common::gsTitulo);
            return false;
        }
        // The generation saves the workbook at its end: a read-only one is named before any work.
        if (const std::string motivo = common::libro_solo_lectura(common::resolve_path(libro).string());
            !motivo.empty()) {
            set_mouse_pointer(MousePointer::Default);
            MsgBox("La generación del dictamen no fue exitosa: " + motivo + ", y la generación lo guarda al terminar.",
                   vbCritical, common::gsTitulo);
            return false;
        }
        linea("Abriendo el archivo de excel para validar la información");
        if (objExcelN().AccesoExcel(libro, false) != 0) {
            resultado = false;
        } else {
            agrega("..... Ok");
        }
        // Nothing is validated or written for a package that would carry what the sheets do not show.
        bool dicho = false;  // the refusal was told in its own box: no second, general one
        if (resultado)
            if (const std::string negativa = RevisaLoQueSeFirma(); !negativa.empty()) {
                linea("El paquete no se generó: lo que llevaría no es lo que muestran las hojas del dictamen.");
                MsgBox(negativa, vbExclamation, common::gsTitulo);
                resultado = false;
                dicho = true;
            }
        if (resultado) {
            objExcelN().ExcApp->run("LlenadoExterno");
            linea("Empezando proceso de validación del dictamen");
            std::string ruta = libro;
            const bool valido = validacion ? validacion(*this, libro) : validation::ValidaDictamen(objExcelN(), ruta);
            if (!valido) {
                resultado = false;
            } else {
                linea("Empezando proceso de generación del archivo a enviar");
                plano_escrito = true;
                if (!GuardaDictamen(libro)) {
                    resultado = false;
                } else {
                    // The workbook takes the new folio to disk here: the pending folio notes it
                    // first, so that a put-back gives the workbook its earlier folio too.
                    if (folio_pendiente_) folio_pendiente_->libro_por_guardar();
                    objExcelN().BloqueaExcel();
                    files::checkpoint("package: workbook saved");
                }
            }
        }
        linea("Cerrando el archivo de excel...");
        objExcelN().CierraExcel();
        SueltaMotor();
        set_mouse_pointer(MousePointer::Default);
        if (resultado) {
            linea("El guardado del dictamen se realizó con éxito.");
        } else {
            vacia_si_fallo();
            if (!dicho)
                MsgBox("La generación del dictamen no fue exitosa.", vbInformation, common::gsTitulo);
        }
        return resultado;
    } catch (const std::exception& e) {
        resultado = false;
        const auto err = common::caught_error(e);
        // The general message sends the user to the log: the error is there.
        common::log_error("clsGeneraDic:GeneraDic", e);
        set_mouse_pointer(MousePointer::Default);
        SueltaMotor();
        vacia_si_fallo();
        // A disk that cannot take a file (the workbook's save at the end, say) is told with its
        // cause, which the user can mend.
        if (const std::string motivo = common::falla_de_disco(e); !motivo.empty())
            MsgBox("La generación del dictamen no fue exitosa: " + motivo + ".", vbCritical, common::gsTitulo);
        else
            muestra_error_genera(err.number);
        return false;
    }
}

void clsGeneraDic::PaqueteVaA(const std::string& salida) {
    if (folio_pendiente_) folio_pendiente_->paquete_ira_a(salida);
}

void clsGeneraDic::FolioConSuPaquete() {
    if (folio_pendiente_) folio_pendiente_->hecho();
    folio_pendiente_.reset();
}

void clsGeneraDic::SueltaFolio() { folio_pendiente_.reset(); }

namespace {

// The questionnaire sheets, saved as annexes.
constexpr const char* kCuestionarios[] = {"CDF", "CMPT",   "CPRMPT", "Cuestionario DF", "Cuestionario PT",
                                          "MPT", "RCPRMPT"};
// The free-text sheets and their kind letters.
struct HojaTexto {
    const char* hoja;
    const char* tipo;
};
constexpr HojaTexto kHojasTexto[] = {
    {"Notas", "N"}, {"Declaratoria", "L"}, {"Opinion", "O"}, {"Informe", "I"}, {"Información Adicional", "A"},
};

// The flat files of `carpeta` that go into the package: every "*.txt" (any case), ordered by
// name without regard to case, so that the same report always gives the same archive.
std::vector<fs::path> archivos_del_paquete(const std::string& carpeta) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(carpeta)) {
        if (!e.is_regular_file()) continue;
        const std::string nombre = e.path().filename().string();
        if (nombre.size() >= 4 && text::ucase(nombre.substr(nombre.size() - 4)) == ".TXT") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        const std::string x = text::ucase(a.filename().string()), y = text::ucase(b.filename().string());
        return x != y ? x < y : a.filename().string() < b.filename().string();
    });
    return out;
}

}  // namespace

void clsGeneraDic::PreparaPlano() {
    common::gsRutaPlano = common::program_folder(common::kCarpetaPlano);
    fs::create_directories(common::gsRutaPlano);
    VaciaPlano();
}

void clsGeneraDic::VaciaPlano() {
    for (const auto& e : fs::directory_iterator(common::gsRutaPlano))
        if (e.is_regular_file() || e.is_symlink()) fs::remove(e.path());
}

bool clsGeneraDic::LibroEnSuSitio(const std::string& libro) {
    auto& app = objExcelN().ExcApp;
    if (app && !app->has_quit() && app->active_workbook() &&
        text::same_name(app->active_workbook()->name(), workbook::clsExcelN::fcnSoloArchivo(libro)))
        return true;
    linea("Se detectó otro archivo de excel interfiriendo con el proceso de guardado, favor de verificar");
    return false;
}

std::string clsGeneraDic::LeeContribuyente(xl::Worksheet& h, const std::string& tipo_registrado) {
    sEjercicio = detail::celda(h, 1, 8);
    // One type throughout: the register's, which the validation went by; H2 only stands in for
    // a report that the register does not hold.
    const std::string h2 = detail::celda(h, 2, 8);
    const std::string registrado = text::trim(tipo_registrado);
    sTipoDictamen = registrado.empty() ? h2 : registrado;
    std::string aviso;
    if (text::trim(sTipoDictamen).empty())
        aviso = "La celda H2 de la hoja Contribuyente no contiene el tipo de dictamen.";
    else if (!registrado.empty() && text::val(h2) != text::val(registrado))
        aviso = "La celda H2 de la hoja Contribuyente (" + h2 + ") no contiene el tipo de dictamen registrado (" +
                registrado + "); el dictamen se genera como tipo " + registrado + ".";
    sContribEspecial = detail::celda(h, 9, 8);
    if (text::trim(sContribEspecial).empty()) sContribEspecial = "0";
    return aviso;
}

void clsGeneraDic::ComprimePlano() {
    const auto archivos = archivos_del_paquete(common::gsRutaPlano);
    if (archivos.size() > 201) throw vb_error(9, "more than 201 flat files");
    // The members keep the package format's folder whatever the folder is called on disk.
    zip::write_archive_under(common::gsRutaPlano + std::string(common::kArchivoPaquete), archivos,
                             common::kMiembrosPaquete, kNivelPaquete);
}

std::string clsGeneraDic::ComprimePlanoEnMemoria() {
    const auto archivos = archivos_del_paquete(common::gsRutaPlano);
    if (archivos.size() > 201) throw vb_error(9, "more than 201 flat files");
    if (!adelantados_) return zip::archive_bytes_under(archivos, common::kMiembrosPaquete, kNivelPaquete);
    return zip::archive_bytes_under(archivos, common::kMiembrosPaquete, kNivelPaquete, *adelantados_);
}

bool clsGeneraDic::GuardaDictamen(const std::string& libro) {
    BusyPointer reloj;
    linea("Iniciando proceso de generación del archivo a enviar...");
    bool resultado = true;
    // Gone with this run, whatever becomes of it: what it compressed ahead serves this archive.
    struct Suelta {
        std::unique_ptr<zip::MembersAhead>& p;
        ~Suelta() { p.reset(); }
    } suelta{adelantados_};
    try {
        PreparaPlano();
        adelantados_ = std::make_unique<zip::MembersAhead>(common::kMiembrosPaquete, kNivelPaquete);
        const fs::path ruta_libro(libro);
        const std::string registrado = common::fnTraeTipoDic(ruta_libro.parent_path().string() + "/",
                                                             ruta_libro.stem().string(), common::gsEjercicio);
        std::string nombre_tipo;  // for the trailer, from the catalogue open here
        {
            const std::string catalogo = common::program_path(common::catalogue_name(common::gsEjercicio));
            common::BaseAbierta cat(catalogo, db::OpenOptions{.exclusive = true, .read_only = true});
            std::optional<db::Recordset> repdif;
            const int ejercicio = static_cast<int>(text::val(common::gsEjercicio));
            if (ejercicio > 2004) {
                const Variant params[] = {Variant(common::gsEjercicio),
                                          Variant(static_cast<int32_t>(common::giTipoDictamen))};
                repdif = cat->open_recordset(
                    "SELECT Anexo, IndiceInicial, IndiceFinal, ColInicial, NumOperacion, ColFinal, valor FROM c_repdif "
                    "Where Ejercicio_Fiscal = ? and Dic_Tipo = ? order by anexo, IndiceInicial",
                    db::RecordsetType::Dynaset, params);
            }
            const bool con_totales = ejercicio == 2008 || (ejercicio > 2004 && common::giTipoDictamen < 4);
            auto wb = objExcelN().ExcApp ? objExcelN().ExcApp->active_workbook() : nullptr;
            const int hojas = wb ? wb->sheet_count() : 0;
            for (int i = 1; i <= hojas; ++i) {
                if (!LibroEnSuSitio(libro)) resultado = false;
                if (!resultado) break;
                xl::Worksheet& h = objExcelN().ExcApp->active_workbook()->sheet(i);
                const std::string& n = h.name();
                if (n == "Contribuyente") {
                    linea("Procesando datos de la hoja " + n);
                    agrega(".");
                    const std::string aviso = LeeContribuyente(h, registrado);
                    agrega("..... Ok");
                    if (!aviso.empty()) linea(aviso);
                } else if (n == "Carta") {
                    resultado = SalvaCarta(h) && resultado;
                } else if (n == "Generales") {
                    resultado = SalvaDatGen(h) && resultado;
                } else if (std::find_if(std::begin(kCuestionarios), std::end(kCuestionarios),
                                        [&](const char* c) { return n == c; }) != std::end(kCuestionarios)) {
                    resultado = SalvaAnexo(h) && resultado;
                } else if (auto t = std::find_if(std::begin(kHojasTexto), std::end(kHojasTexto),
                                                 [&](const HojaTexto& x) { return n == x.hoja; });
                           t != std::end(kHojasTexto)) {
                    resultado = SalvaInfAdi(h, t->tipo) && resultado;
                } else if (text::is_numeric(Variant(n))) {
                    resultado = SalvaAnexo(h) && resultado;
                    // Grand totals that could not be made fail the package: it would
                    // otherwise ship without them, reported as done.
                    if (con_totales && repdif && !repdif->eof() && !repdif->bof() &&
                        text::trim(repdif->field(0).text_or_empty()) == text::trim(n))
                        resultado = SalvaGranTotal(libro, h, *repdif) && resultado;
                }
            }
            if (resultado) nombre_tipo = common::fnNombreTipoDic(*cat, sTipoDictamen);
        }

        // The two shared tables get their check lines whatever the walk gave.
        std::string formulas = common::path_in(common::gsRutaPlano, common::kPlanoFormulas);
        std::string repdif = common::path_in(common::gsRutaPlano, common::kPlanoDiferencias);
        if (fs::exists(formulas) && !pfAgregaSuma(formulas)) resultado = false;
        if (fs::exists(repdif) && !pfAgregaSuma(repdif)) resultado = false;

        // A folio is registered only for a report whose tables were all written, and stays only
        // with the package made: a step after it that fails gives the register its folio back.
        // A folio that cannot be recorded (its record, the workbook's cell, the register) refuses
        // the package: none is made without its folio.
        if (resultado) {
            try {
                const std::string folio = common::fnGeneraFolio(*azar);
                common::MotorDe<workbook::clsExcelN> motor(objExcelN());
                auto pendiente =
                    std::make_unique<common::FolioPendiente>(folio, common::FolioPendiente::libro_de(motor));
                pfRegFolio(motor, folio);
                folio_pendiente_ = std::move(pendiente);
                files::checkpoint("package: folio registered");
            } catch (const std::exception& e) {
                common::log_error("clsGeneraDic:pfRegFolio", e);
                linea("El paquete no se generó: no se pudo registrar su folio de envío.");
                resultado = false;
            }
        }
        if (resultado) resultado = SalvaEmpresa();
        if (resultado) resultado = SalvaDeMaster(common::gsRutaPlano, true);
        // The archive is made in memory and written once with its header and trailer.
        if (resultado)
            resultado = EscribePaquete(*this, ComprimePlanoEnMemoria(),
                                       common::gsRutaPlano + std::string(common::kArchivoPaquete), nombre_tipo);
        return resultado;
    } catch (const std::exception& e) {
        // A disk that cannot take the tables or the package is told with its cause by GeneraDic;
        // what this run wrote before goes first, while the run still works in the folder.
        if (!common::falla_de_disco(e).empty()) {
            try {
                VaciaPlano();
            } catch (const std::exception& x) {
                common::log_error("clsGeneraDic:GuardaDictamen", x);
            }
            throw;
        }
        common::log_error("clsGeneraDic:GuardaDictamen", e);
        return false;
    }
}

}  // namespace korvel::package
