#include "package/signature/firmante.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/signature/credenciales.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::package {
namespace fs = std::filesystem;

namespace {

// The certificate's bytes as DER: a PEM file ("-----BEGIN ...") is Base64-decoded first.
std::string der_de(const std::string& bytes) {
    const auto inicio = bytes.find("-----BEGIN");
    if (inicio == std::string::npos) return bytes;
    const auto cuerpo = bytes.find('\n', inicio);
    const auto fin = bytes.find("-----END", cuerpo == std::string::npos ? inicio : cuerpo);
    if (cuerpo == std::string::npos || fin == std::string::npos) throw vb_error(13, "damaged PEM certificate");
    std::string der;
    uint32_t acumulado = 0;
    int bits = 0;
    for (std::size_t i = cuerpo; i < fin; ++i) {
        const char c = bytes[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;  // line ends, padding
        acumulado = (acumulado << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            der += static_cast<char>((acumulado >> bits) & 0xFF);
        }
    }
    return der;
}

// Whether the bytes are well-formed UTF-8 (a UTF8String); other strings are Latin text.
bool es_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n + 1;
    }
    return true;
}

// The text values of the subject's attributes, for the certificate forms the library refuses
// (version 3, UTF8String and other string types): the e-mail address attribute is left out, as
// it is no identifier of the holder. Throws VbError 13 when the bytes are no certificate.
}  // namespace

std::vector<std::string> ValoresSujetoCertificado(const std::string& d) {
    const auto falla = [] { return vb_error(13, "not a certificate"); };
    ElementoDer cert, tbs, e;
    if (!LeeElementoDer(d, 0, d.size(), cert) || cert.tag != 0x30) throw falla();
    if (!LeeElementoDer(d, cert.inicio, cert.fin(), tbs) || tbs.tag != 0x30) throw falla();
    std::size_t pos = tbs.inicio;
    if (!LeeElementoDer(d, pos, tbs.fin(), e)) throw falla();
    if (e.tag == 0xA0) {  // version
        pos = e.fin();
        if (!LeeElementoDer(d, pos, tbs.fin(), e)) throw falla();
    }
    // serial, signature algorithm, issuer, validity, then the subject
    for (int i = 0; i < 4; ++i) {
        pos = e.fin();
        if (!LeeElementoDer(d, pos, tbs.fin(), e)) throw falla();
    }
    if (e.tag != 0x30) throw falla();
    static const std::string kCorreo("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", 9);
    std::vector<std::string> valores;
    for (std::size_t p = e.inicio; p < e.fin();) {
        ElementoDer set, seq, oid, valor;
        if (!LeeElementoDer(d, p, e.fin(), set) || !LeeElementoDer(d, set.inicio, set.fin(), seq) ||
            !LeeElementoDer(d, seq.inicio, seq.fin(), oid) || !LeeElementoDer(d, oid.fin(), seq.fin(), valor))
            throw falla();
        p = set.fin();
        if (d.compare(oid.inicio, oid.largo, kCorreo) == 0) continue;
        std::string v = d.substr(valor.inicio, valor.largo);
        if (valor.tag == 0x1E) {  // BMPString: UTF-16BE, Latin letters kept
            std::string latino;
            for (std::size_t i = 0; i + 1 < v.size(); i += 2) latino += v[i] == 0 ? v[i + 1] : '?';
            v = text::cp1252_to_utf8(latino);
        } else if (valor.tag != 0x0C) {
            v = text::cp1252_to_utf8(v);
        }
        valores.push_back(v);
    }
    return valores;
}

namespace {

// The words of every field of the certificate's subject, upper-cased UTF-8: a field such as
// "AAA010101AAA / CCC030303CC3" gives both RFCs. Throws VbError 13 when the library cannot
// decode the certificate, and the binding's errors (53, 453).
std::vector<std::string> palabras_del_sujeto(const std::string& archivo) {
    const std::string der = der_de(binary_files::lee_archivo(archivo));
    std::vector<std::string> valores;
    if (SujetoSegunBiblioteca(der, valores)) {
        for (std::string& valor : valores)
            if (!es_utf8(valor)) valor = text::cp1252_to_utf8(valor);
    } else {
        // The library reads the version-1 PrintableString certificates of its own kind; the
        // authority's current certificates (version 3, UTF8String names) are read here.
        valores = ValoresSujetoCertificado(der);
    }
    std::vector<std::string> palabras;
    for (const std::string& valor : valores) {
        std::string palabra;
        for (char c : valor + " ") {
            if (c == ' ' || c == '/' || c == ',' || c == ';' || c == '\t') {
                if (!palabra.empty()) palabras.push_back(text::ucase(palabra));
                palabra.clear();
            } else {
                palabra += c;
            }
        }
    }
    return palabras;
}

// Whether one of the subject's words is the whole RFC. A blank RFC names nobody.
bool coincide(const std::vector<std::string>& palabras, const std::string& rfc) {
    const std::string buscado = text::ucase(text::trim(rfc));
    if (buscado.empty()) return false;
    return std::find(palabras.begin(), palabras.end(), buscado) != palabras.end();
}

}  // namespace

std::string fnArmaFolioFirma(const std::string& t) {
    return text::mid(t, 1, 13) + text::mid(t, 123, 13) + "000000" + text::mid(t, 244, 1) + "1" + text::mid(t, 53, 4) +
           text::mid(t, 42, 8);
}

std::string ObtenFirmante(const std::string& archivoCer, const std::string& rutaPaquete, const std::string& carpeta) {
    std::string resultado = "0000000";
    try {
        const auto sujeto = palabras_del_sujeto(carpeta + archivoCer);
        const std::string t = ObtenEncabezadoF(rutaPaquete);
        int parte = 0;
        if (coincide(sujeto, text::mid(t, 1, 13))) parte = 1;
        if (coincide(sujeto, text::mid(t, 123, 13))) parte = 2;
        resultado = "000000" + std::to_string(parte);
    } catch (const std::exception&) {
    }
    return resultado;
}

std::string ObtenTipoFirmante(const std::string& archivoCer, const std::string& folioFirma,
                              const std::string& carpeta) {
    try {
        const auto sujeto = palabras_del_sujeto(carpeta + archivoCer);
        if (coincide(sujeto, text::mid(folioFirma, 1, 13))) return "1";
        if (coincide(sujeto, text::mid(folioFirma, 14, 13))) return "2";
        return "0";
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:ObtenTipoFirmante", e);
        return "";
    }
}

bool AgregaFolio(const std::string& ruta, const std::string& folioFirma) {
    try {
        // Only the record is written, and flushed: the signed bytes before it are on the disk
        // already, and a failed append leaves the file as the signature made it.
        binary_files::agrega_asentado(ruta, common::fnCodifica(folioFirma, 1));
        return true;
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:AgregaFolio", e);
        return false;
    }
}

std::string ObtenFolio(const std::string& ruta) {
    try {
        return common::fnCodifica(binary_files::lee_final(ruta, kLargoFolioFirma), 2);
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:ObtenFolio", e);
        return "";
    }
}

std::string FallaPrimeraFirma(const std::string& ruta) {
    // SEQUENCE { OBJECT IDENTIFIER signedAndEnvelopedData, [0] ... }
    static const std::string kFirmadoEnsobretado("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x04", 11);
    std::string inicio;
    std::uintmax_t largo = 0;
    try {
        largo = binary_files::largo_archivo(ruta);
        inicio = binary_files::lee_inicio(ruta, 6 + kFirmadoEnsobretado.size());
    } catch (const VbError&) {
        return "no se puede leer.";
    }
    if (largo <= kLargoFolioFirma) return "no contiene una parte firmada antes de su registro de firma.";
    const std::uintmax_t firmado = largo - kLargoFolioFirma;
    // The header alone is read: its stated length is checked against the file, not trusted.
    unsigned char tag = 0;
    std::size_t cabeza = 0;
    std::uintmax_t declarado = 0;
    const bool ok = LeeCabezaDer(inicio, tag, cabeza, declarado) && tag == 0x30 &&
                    inicio.compare(cabeza, kFirmadoEnsobretado.size(), kFirmadoEnsobretado) == 0;
    if (!ok) return "su parte firmada no es un archivo firmado y ensobretado.";
    if (declarado != firmado)
        return "su parte firmada declara " + std::to_string(declarado) + " bytes y tiene " + std::to_string(firmado) +
               " (el archivo está " + (declarado > firmado ? "incompleto" : "alterado") + ").";
    return "";
}

std::string QuitaFolio(const std::string& ruta) {
    try {
        const fs::path carpeta = common::program_path(common::kCarpetaDeplano);
        const std::string bytes = binary_files::lee_archivo(ruta);
        if (fs::is_directory(carpeta))
            for (const auto& entrada : fs::directory_iterator(carpeta))
                if (!entrada.is_directory()) fs::remove(entrada.path());
        // The shortened file is written under a private name beside the file (no planted link
        // can redirect it) and renamed over it, so the file is whole at every moment.
        const std::string temporal =
            binary_files::archivo_temporal(fs::path(binary_files::ruta_real(ruta)).parent_path().string());
        const std::size_t corte = bytes.size() > kLargoFolioFirma ? bytes.size() - kLargoFolioFirma : 0;
        binary_files::escribe_archivo(temporal, std::string_view(bytes).substr(0, corte));
        const std::string folio = common::fnCodifica(std::string_view(bytes).substr(corte), 2);
        binary_files::renombra(temporal, ruta);
        return folio;
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:QuitaFolio", e);
        return "";
    }
}

}  // namespace korvel::package
