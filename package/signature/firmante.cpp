#include "package/signature/firmante.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <vector>

#include "common/base_lock.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/signature/credenciales.h"
#include "package/signature/nombre_sb2.h"
#include "platform/files/files.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::package {
namespace fs = std::filesystem;

namespace {

// The certificate's bytes as DER: a PEM file ("-----BEGIN ...") is Base64-decoded first.
std::string der_de(const std::string& bytes) {
    if (!EsPem(bytes)) return bytes;
    const auto inicio = bytes.find("-----BEGIN");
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
std::vector<std::string> palabras_del_sujeto_der(const std::string& der) {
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

// The same for the certificate file at `archivo` (DER or PEM).
std::vector<std::string> palabras_del_sujeto(const std::string& archivo) {
    return palabras_del_sujeto_der(der_de(binary_files::lee_archivo(archivo)));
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

std::string FallaFolioFirma(const std::string& folio) {
    if (text::len(folio) != kLargoFolioFirma)
        return "su registro de firma no mide " + std::to_string(kLargoFolioFirma) + " caracteres.";
    auto digitos = [&](int desde, int cuantos) {
        const std::string t = text::mid(folio, desde, cuantos);
        return t.size() == static_cast<std::size_t>(cuantos) &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    auto rfc = [&](int desde) {
        const std::string limpio = text::trim(text::mid(folio, desde, 13));
        return !limpio.empty() && EsClaveDeRegistro(limpio);
    };
    // The period's end as the .sb2 name reads it: ddmmyyyy, a day that exists.
    auto fecha = [&]() {
        return digitos(39, 8) &&
               text::parse_date(text::mid(folio, 39, 2) + "/" + text::mid(folio, 41, 2) + "/" + text::mid(folio, 43, 4))
                   .has_value();
    };
    // Each field as the first signature leaves it: the marks and parties of a second signature
    // still "0", the first's mark "2" and its party 1 or 2.
    auto es = [&](int pos, const char* validos) {
        const std::string c = text::mid(folio, pos, 1);
        return c.size() == 1 && std::string_view(validos).find(c[0]) != std::string_view::npos;
    };
    const struct {
        int posicion;
        const char* campo;
        bool bien;
    } campos[] = {
        {1, "el RFC del contribuyente", rfc(1)},
        {14, "el RFC del contador", rfc(14)},
        {27, "la marca de la primera firma", es(27, "2")},
        {28, "la marca de la segunda firma", es(28, "0") && es(29, "0")},
        {30, "la parte de la primera firma", es(30, "12")},
        {31, "la parte de la segunda firma", es(31, "0") && es(32, "0")},
        {33, "la situación especial del contribuyente", es(33, "012345")},
        {34, "la versión del registro", es(34, "1")},
        {35, "el ejercicio", digitos(35, 4)},
        {39, "la fecha del fin del periodo", fecha()},
    };
    for (const auto& c : campos)
        if (!c.bien)
            return "su registro de firma está dañado: " + std::string(c.campo) + " (desde el carácter " +
                   std::to_string(c.posicion) + ") no es como lo escribe la primera firma.";
    return "";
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

bool AgregaFolio(const std::string& ruta, const std::string& folioFirma, std::string* falla) {
    try {
        // Only the record is written, and flushed: the signed bytes before it are on the disk
        // already, and a failed append leaves the file as the signature made it.
        binary_files::agrega_asentado(ruta, common::fnCodifica(folioFirma, 1));
        return true;
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:AgregaFolio", e);
        if (falla) *falla = common::falla_de_disco(e);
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

namespace {

// The largest signed part a first signature can have: a package at its limit with its trailer,
// and the envelope around it (certificates, recipient and signer entries), far under 64 KB.
constexpr std::uintmax_t kFirmadoMaximo = kLimitePaquete + kLargoEncabezadoF + 65536;
// The deepest nesting of a signed and enveloped file (a certificate's name inside its set).
constexpr std::size_t kProfundidadFirmado = 12;

const std::string kOidFirmadoEnsobretado("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x04", 9);
const std::string kOidDatos("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 9);

constexpr unsigned char kEntero = 0x02, kCadenaBits = 0x03, kCadenaOctetos = 0x04, kNulo = 0x05, kIdentificador = 0x06,
                        kHoraUtc = 0x17, kHoraGeneralizada = 0x18, kSecuencia = 0x30, kConjunto = 0x31,
                        kContexto0 = 0xA0, kContexto1 = 0xA1;

// Checks the shape of a signed and enveloped value whose every length is already known to be
// consistent: the tags of each level as the first signature writes them. Returns the offset of
// the first element out of place, or d.size() when the shape holds.
class FormaFirmado {
public:
    explicit FormaFirmado(std::string_view d) : d_(d) {}

    std::size_t revisa() {
        ElementoDer todo{};
        std::vector<ElementoDer> c, envoltura, cuerpo;
        if (!LeeElementoDer(d_, 0, d_.size(), todo)) return 0;
        if (!hijos(todo, {kIdentificador, kContexto0}, c) || !contenido_es(c[0], kOidFirmadoEnsobretado) ||
            !hijos(c[1], {kSecuencia}, envoltura) || !HijosDer(d_, envoltura[0], cuerpo))
            return falla_;
        // version, recipients, digest algorithms, content, [certificates], [revocations], signers
        std::size_t i = 0;
        auto siguiente = [&](unsigned char tag) {
            return i < cuerpo.size() && cuerpo[i].tag == tag ? &cuerpo[i++] : nullptr;
        };
        const ElementoDer* version = siguiente(kEntero);
        const ElementoDer* destinatarios = version ? siguiente(kConjunto) : nullptr;
        const ElementoDer* digestos = destinatarios ? siguiente(kConjunto) : nullptr;
        const ElementoDer* contenido = digestos ? siguiente(kSecuencia) : nullptr;
        const ElementoDer* certificados = contenido ? siguiente(kContexto0) : nullptr;
        if (contenido) siguiente(kContexto1);
        const ElementoDer* firmantes = contenido ? siguiente(kConjunto) : nullptr;
        if (!firmantes || i != cuerpo.size()) {
            mal(i < cuerpo.size() ? cuerpo[i] : envoltura[0]);
            return falla_;
        }
        const bool bien =
            contenido_es(*version, std::string("\x01", 1)) &&
            cada(*destinatarios, [&](const ElementoDer& e) { return destinatario(e); }) &&
            cada(*digestos, [&](const ElementoDer& e) { return algoritmo(e); }) && contenido_cifrado(*contenido) &&
            (!certificados || cada(*certificados, [&](const ElementoDer& e) { return certificado(e); })) &&
            cada(*firmantes, [&](const ElementoDer& e) { return firmante(e); });
        return bien ? d_.size() : falla_;
    }

    // A whole certificate `e` as a signed file carries it; falla() tells where it is out of
    // place when it is not.
    bool certificado_entero(const ElementoDer& e) { return (e.tag == kSecuencia || mal(e)) && certificado(e); }
    std::size_t falla() const { return falla_; }

private:
    bool mal(const ElementoDer& e) {
        falla_ = e.cabeza;
        return false;
    }
    bool contenido_es(const ElementoDer& e, const std::string& valor) {
        return d_.substr(e.inicio, e.largo) == valor || mal(e);
    }
    // The children of `e`, whose tags must be `tags` (with `mas`, more may follow them).
    bool hijos(const ElementoDer& e, std::initializer_list<unsigned char> tags, std::vector<ElementoDer>& h,
               bool mas = false) {
        if (!HijosDer(d_, e, h) || h.size() < tags.size()) return mal(e);
        if (!mas && h.size() != tags.size()) return mal(h[tags.size()]);
        std::size_t i = 0;
        for (const unsigned char t : tags)
            if (h[i++].tag != t) return mal(h[i - 1]);
        return true;
    }
    // Every element of the set `e`, at least one, a SEQUENCE that `ok` takes.
    template <typename F>
    bool cada(const ElementoDer& e, F ok) {
        std::vector<ElementoDer> h;
        if (!HijosDer(d_, e, h) || h.empty()) return mal(e);
        for (const ElementoDer& x : h)
            if (x.tag != kSecuencia || !ok(x)) return x.tag == kSecuencia ? false : mal(x);
        return true;
    }
    // { OBJECT IDENTIFIER, NULL }, as the library writes every algorithm.
    bool algoritmo(const ElementoDer& e) {
        std::vector<ElementoDer> h;
        return (e.tag == kSecuencia || mal(e)) && hijos(e, {kIdentificador, kNulo}, h) &&
               (h[1].largo == 0 || mal(h[1]));
    }
    // A name: SET { { OBJECT IDENTIFIER, value } } for each attribute.
    bool nombre(const ElementoDer& e) {
        std::vector<ElementoDer> h, atributo, par;
        if (e.tag != kSecuencia || !HijosDer(d_, e, h)) return mal(e);
        for (const ElementoDer& x : h)
            if (x.tag != kConjunto || !hijos(x, {kSecuencia}, atributo) || !HijosDer(d_, atributo[0], par) ||
                par.size() != 2 || par[0].tag != kIdentificador || (par[1].tag & 0x20))
                return mal(x);
        return true;
    }
    // { issuer, serial }
    bool emisor_y_serie(const ElementoDer& e) {
        std::vector<ElementoDer> h;
        return hijos(e, {kSecuencia, kEntero}, h) && nombre(h[0]);
    }
    // { INTEGER 0, { issuer, serial }, algorithm, OCTET STRING }
    bool destinatario(const ElementoDer& e) {
        std::vector<ElementoDer> h;
        return hijos(e, {kEntero, kSecuencia, kSecuencia, kCadenaOctetos}, h) &&
               contenido_es(h[0], std::string(1, '\0')) && emisor_y_serie(h[1]) && algoritmo(h[2]);
    }
    // { data, algorithm, [0] { OCTET STRING } }
    bool contenido_cifrado(const ElementoDer& e) {
        std::vector<ElementoDer> h, cifrado;
        return hijos(e, {kIdentificador, kSecuencia, kContexto0}, h) && contenido_es(h[0], kOidDatos) &&
               algoritmo(h[1]) && hijos(h[2], {kCadenaOctetos}, cifrado);
    }
    // { { [0]?, serial, algorithm, issuer, validity, subject, { algorithm, BIT STRING }, ... },
    // algorithm, BIT STRING }; the public key inside its bit string is one whole { modulus, exponent }.
    bool certificado(const ElementoDer& e) {
        std::vector<ElementoDer> h, tbs, llave, rsa, vigencia;
        if (!hijos(e, {kSecuencia, kSecuencia, kCadenaBits}, h) || !algoritmo(h[1]) || !HijosDer(d_, h[0], tbs))
            return false;
        const std::size_t v = !tbs.empty() && tbs[0].tag == kContexto0 ? 1 : 0;
        const unsigned char forma[] = {kEntero, kSecuencia, kSecuencia, kSecuencia, kSecuencia, kSecuencia};
        if (tbs.size() < v + std::size(forma)) return mal(h[0]);
        for (std::size_t i = 0; i < std::size(forma); ++i)
            if (tbs[v + i].tag != forma[i]) return mal(tbs[v + i]);
        if (!algoritmo(tbs[v + 1]) || !nombre(tbs[v + 2])) return false;
        if (!HijosDer(d_, tbs[v + 3], vigencia) || vigencia.size() != 2) return mal(tbs[v + 3]);
        for (const ElementoDer& fecha : vigencia)
            if (fecha.tag != kHoraUtc && fecha.tag != kHoraGeneralizada) return mal(fecha);
        if (!nombre(tbs[v + 4]) || !hijos(tbs[v + 5], {kSecuencia, kCadenaBits}, llave) || !algoritmo(llave[0]))
            return false;
        const ElementoDer& bits = llave[1];
        ElementoDer clave{};
        if (bits.largo < 1 || d_[bits.inicio] != 0 || !LeeElementoDer(d_, bits.inicio + 1, bits.fin(), clave) ||
            clave.fin() != bits.fin() || clave.tag != kSecuencia)
            return mal(bits);
        return hijos(clave, {kEntero, kEntero}, rsa);
    }
    // { INTEGER, { issuer, serial }, algorithm, [0]?, algorithm, OCTET STRING, [1]? }
    bool firmante(const ElementoDer& e) {
        std::vector<ElementoDer> h;
        if (!hijos(e, {kEntero, kSecuencia, kSecuencia}, h, true) || !contenido_es(h[0], std::string("\x01", 1)) ||
            !emisor_y_serie(h[1]) || !algoritmo(h[2]))
            return false;
        std::size_t i = 3;
        if (i < h.size() && h[i].tag == kContexto0) ++i;
        if (i + 1 >= h.size() || h[i].tag != kSecuencia || h[i + 1].tag != kCadenaOctetos)
            return mal(i < h.size() ? h[i] : e);
        if (!algoritmo(h[i])) return false;
        i += 2;
        if (i < h.size() && h[i].tag == kContexto1) ++i;
        return i == h.size() || mal(h[i]);
    }

    std::string_view d_;
    std::size_t falla_ = 0;
};

}  // namespace

std::string FallaCertificadoFirmante(const std::string& der) {
    // The walk the second signature makes of the first-signature file, over the certificate that
    // file carries byte for byte: every length in its shortest form, each part where it goes.
    std::size_t donde = FallaArbolDer(der, kProfundidadFirmado);
    if (donde == der.size()) {
        ElementoDer todo{};
        FormaFirmado forma(der);
        if (!LeeElementoDer(der, 0, der.size(), todo) || !forma.certificado_entero(todo)) donde = forma.falla();
    }
    if (donde == der.size()) return "";
    return "su contenido no está escrito en la forma estricta (DER) que la segunda firma lee dentro del archivo "
           "firmado (desde el byte " +
           std::to_string(donde) + "), y el archivo de primera firma hecho con él no se podría ensobretar.";
}

std::string FallaFirmanteDelRegistro(const std::string& ruta, const std::string& folio) {
    const std::string parte = text::mid(folio, 30, 1);
    if (parte != "1" && parte != "2") return "";  // FallaFolioFirma tells it
    const std::string rfc = text::trim(text::mid(folio, parte == "1" ? 1 : 14, 13));
    const std::string quien = parte == "1" ? "del contribuyente" : "del contador";
    std::string d;
    try {
        const std::uintmax_t largo = binary_files::largo_archivo(ruta);
        if (largo <= kLargoFolioFirma || largo - kLargoFolioFirma > kFirmadoMaximo) return "no se puede leer.";
        d = binary_files::lee_inicio(ruta, largo - kLargoFolioFirma);
    } catch (const VbError&) {
        return "no se puede leer.";
    }
    // root { OID, [0] { SEQUENCE { version, recipients, digests, content, [0] certificates, ... } } }
    ElementoDer todo{}, oid{}, envuelto{}, cuerpo{};
    std::vector<ElementoDer> partes, certificados;
    const bool forma = LeeElementoDer(d, 0, d.size(), todo) && LeeElementoDer(d, todo.inicio, todo.fin(), oid) &&
                       LeeElementoDer(d, oid.fin(), todo.fin(), envuelto) &&
                       LeeElementoDer(d, envuelto.inicio, envuelto.fin(), cuerpo) && HijosDer(d, cuerpo, partes) &&
                       partes.size() > 4 && partes[4].tag == kContexto0 && HijosDer(d, partes[4], certificados);
    if (forma)
        for (const ElementoDer& c : certificados) {
            try {
                if (coincide(palabras_del_sujeto_der(d.substr(c.cabeza, c.fin() - c.cabeza)), rfc)) return "";
            } catch (const std::exception&) {
            }
        }
    return "su registro de firma dice que firmó primero el RFC " + quien + " " + rfc +
           ", y la garantía/certificado con que se firmó no lo lleva (el registro está alterado).";
}

std::string FallaPrimeraFirma(const std::string& ruta) {
    std::string firmado;
    std::uintmax_t largo = 0;
    try {
        largo = binary_files::largo_archivo(ruta);
        firmado = binary_files::lee_inicio(ruta, 6 + kOidFirmadoEnsobretado.size() + 2);
    } catch (const VbError&) {
        return "no se puede leer.";
    }
    if (largo <= kLargoFolioFirma) return "no contiene una parte firmada antes de su registro de firma.";
    const std::uintmax_t largo_firmado = largo - kLargoFolioFirma;
    // The header alone is read first: its stated length is checked against the file, not trusted.
    unsigned char tag = 0;
    std::size_t cabeza = 0;
    std::uintmax_t declarado = 0;
    const std::string oid = "\x06\x09" + kOidFirmadoEnsobretado;
    const bool ok = LeeCabezaDer(firmado, tag, cabeza, declarado) && tag == kSecuencia &&
                    firmado.compare(cabeza, oid.size(), oid) == 0;
    if (!ok) return "su parte firmada no es un archivo firmado y ensobretado.";
    if (declarado != largo_firmado)
        return "su parte firmada declara " + std::to_string(declarado) + " bytes y tiene " +
               std::to_string(largo_firmado) + " (el archivo está " +
               (declarado > largo_firmado ? "incompleto" : "alterado") + ").";
    if (largo_firmado > kFirmadoMaximo)
        return "su parte firmada mide " + std::to_string(largo_firmado) +
               " bytes, más de lo que mide la firma de un dictamen.";
    // Then the whole signed part: every length inside it, and each part where the first
    // signature writes it, so that a damaged file is never enveloped again.
    try {
        firmado = binary_files::lee_inicio(ruta, largo_firmado);
    } catch (const VbError&) {
        return "no se puede leer.";
    }
    if (firmado.size() != largo_firmado) return "cambió mientras se leía.";
    std::size_t donde = FallaArbolDer(firmado, kProfundidadFirmado);
    if (donde == firmado.size()) donde = FormaFirmado(firmado).revisa();
    if (donde != firmado.size())
        return "su parte firmada está dañada: su contenido no corresponde con sus largos a partir del byte " +
               std::to_string(donde) + ".";
    return "";
}

std::string QuitaFolio(const std::string& ruta, std::string* falla) {
    std::string temporal;
    try {
        const fs::path carpeta = common::program_path(common::kCarpetaDeplano);
        const std::string bytes = binary_files::lee_archivo(ruta);
        if (fs::is_directory(carpeta))
            for (const auto& entrada : fs::directory_iterator(carpeta))
                if (!entrada.is_directory()) fs::remove(entrada.path());
        // The shortened file is written under a private name beside the file (no planted link
        // can redirect it) and renamed over it, so the file is whole at every moment.
        temporal = binary_files::archivo_temporal(fs::path(binary_files::ruta_real(ruta)).parent_path().string());
        const std::size_t corte = bytes.size() > kLargoFolioFirma ? bytes.size() - kLargoFolioFirma : 0;
        binary_files::escribe_archivo(temporal, std::string_view(bytes).substr(0, corte));
        const std::string folio = common::fnCodifica(std::string_view(bytes).substr(corte), 2);
        binary_files::renombra(temporal, ruta);
        return folio;
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:QuitaFolio", e);
        // What a write cut short left beside the file goes with it.
        std::error_code ec;
        if (!temporal.empty()) fs::remove(temporal, ec);
        if (falla) *falla = common::falla_de_disco(e);
        return "";
    }
}

}  // namespace korvel::package
