#include "package/generation/firmante.h"

#include <filesystem>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "package/generation/encabezado.h"
#include "package/generation/archivos_binarios.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"

namespace korvel {
namespace fs = std::filesystem;

namespace {

// The certificate's bytes upper-cased as Windows-1252 text.
std::string certificado(const std::string& carpeta, const std::string& archivoCer) {
    return text::ucase_cp1252(paquete::lee_archivo(carpeta + archivoCer));
}

// The taxpayer's key: a 12-character RFC (a company) is searched with "_" in front.
std::string clave_contribuyente(const std::string& campo) {
    const std::string rfc = text::trim(campo);
    return text::len(rfc) == 12 ? "_" + rfc : campo;
}

// Whether the certificate holds the key upper-cased without its first character. A blank key
// names nobody and never matches.
bool coincide(const std::string& cer, const std::string& clave) {
    const std::string buscada = text::ucase_cp1252(text::utf8_to_cp1252(text::mid(clave, 2)));
    if (text::trim(buscada).empty()) return false;
    return cer.find(buscada) != std::string::npos;
}

}  // namespace

std::string fnArmaFolioFirma(const std::string& t) {
    return text::mid(t, 1, 13) + text::mid(t, 123, 13) + "000000" + text::mid(t, 244, 1) + "1" +
           text::mid(t, 53, 4) + text::mid(t, 42, 8);
}

std::string ObtenFirmante(const std::string& archivoCer, const std::string& rutaPaquete,
                          const std::string& carpeta) {
    std::string resultado = "0000000";
    try {
        const std::string cer = certificado(carpeta, archivoCer);
        const std::string t = ObtenEncabezadoF(rutaPaquete);
        int parte = 0;
        if (coincide(cer, clave_contribuyente(text::mid(t, 1, 13)))) parte = 1;
        if (coincide(cer, text::mid(t, 123, 13))) parte = 2;
        resultado = "000000" + std::to_string(parte);
    } catch (const std::exception&) {
    }
    return resultado;
}

std::string ObtenTipoFirmante(const std::string& archivoCer, const std::string& folioFirma,
                              const std::string& carpeta) {
    try {
        const std::string cer = certificado(carpeta, archivoCer);
        if (coincide(cer, clave_contribuyente(text::mid(folioFirma, 1, 13)))) return "1";
        if (coincide(cer, text::mid(folioFirma, 14, 13))) return "2";
        return "0";
    } catch (const std::exception& e) {
        log_error("clsGeneraDic:ObtenTipoFirmante", e);
        return "";
    }
}

bool AgregaFolio(const std::string& ruta, const std::string& folioFirma) {
    try {
        paquete::agrega_archivo(ruta, fnCodifica(folioFirma, 1));
        return true;
    } catch (const std::exception& e) {
        log_error("clsGeneraDic:AgregaFolio", e);
        return false;
    }
}

std::string ObtenFolio(const std::string& ruta) {
    try {
        return fnCodifica(paquete::lee_final(ruta, kLargoFolioFirma), 2);
    } catch (const std::exception& e) {
        log_error("clsGeneraDic:ObtenFolio", e);
        return "";
    }
}

std::string QuitaFolio(const std::string& ruta) {
    try {
        const fs::path carpeta = resolve_path(gsRutaInstalacion + "dePlano");
        const std::string temporal = (carpeta / "temp.txt").string();
        const std::string bytes = paquete::lee_archivo(ruta);
        if (fs::is_directory(carpeta))
            for (const auto& entrada : fs::directory_iterator(carpeta))
                if (!entrada.is_directory()) fs::remove(entrada.path());
        const std::size_t corte = bytes.size() > kLargoFolioFirma ? bytes.size() - kLargoFolioFirma : 0;
        paquete::escribe_archivo(temporal, std::string_view(bytes).substr(0, corte));
        const std::string folio = fnCodifica(std::string_view(bytes).substr(corte), 2);
        paquete::renombra(temporal, ruta);
        return folio;
    } catch (const std::exception& e) {
        log_error("clsGeneraDic:QuitaFolio", e);
        return "";
    }
}

}  // namespace korvel
