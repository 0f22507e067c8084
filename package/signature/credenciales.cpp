#include "package/signature/credenciales.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "crypto/include/mordan32.h"
#include "package/generation/binary_files.h"
#include "platform/components/components.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

bool LeeElementoDer(const std::string& d, std::size_t pos, std::size_t limite, ElementoDer& e) {
    if (limite > d.size() || pos > limite || limite - pos < 2) return false;
    e.tag = static_cast<unsigned char>(d[pos]);
    std::size_t n = static_cast<unsigned char>(d[pos + 1]);
    pos += 2;
    if (n & 0x80) {
        const std::size_t bytes = n & 0x7F;
        if (bytes == 0 || bytes > 4 || bytes > limite - pos) return false;
        n = 0;
        for (std::size_t i = 0; i < bytes; ++i) n = (n << 8) | static_cast<unsigned char>(d[pos++]);
    }
    if (n > limite - pos) return false;
    e.inicio = pos;
    e.largo = n;
    return true;
}

bool LeeCabezaDer(std::string_view d, unsigned char& tag, std::size_t& cabeza, std::uintmax_t& declarado) {
    if (d.size() < 2) return false;
    tag = static_cast<unsigned char>(d[0]);
    const unsigned char primero = static_cast<unsigned char>(d[1]);
    const std::size_t n = primero & 0x80 ? primero & 0x7F : 0;
    if (primero == 0x80 || n > 4 || d.size() < 2 + n) return false;
    declarado = primero & 0x80 ? 0 : primero;
    for (std::size_t i = 0; i < n; ++i) declarado = (declarado << 8) | static_cast<unsigned char>(d[2 + i]);
    cabeza = 2 + n;
    declarado += cabeza;
    return true;
}

namespace {

LateBoundLibrary& mordan32() {
    static LateBoundLibrary lib("Mordan32");
    return lib;
}

constexpr unsigned char kSecuencia = 0x30, kEntero = 0x02, kCadenaBits = 0x03, kCadenaOctetos = 0x04,
                        kIdentificador = 0x06, kHoraUtc = 0x17, kHoraGeneralizada = 0x18, kVersion = 0xA0;

// The largest encrypted key the library's key record can take: a PrivateKeyInfo whose nine
// numbers fill their fields (each with a leading zero byte), padded to whole DES blocks. A
// longer one holds a key of more than 1,024 bits.
constexpr std::size_t entero_maximo(std::size_t campo) { return campo + 1 + (campo + 1 < 128 ? 2 : 3); }
constexpr std::size_t kLlaveRsaMaxima =
    4 + 3 + 3 * entero_maximo(MORDAN_MAX_RSA_MODULUS_LEN) + 5 * entero_maximo(MORDAN_MAX_RSA_PRIME_LEN);
constexpr std::size_t kInfoLlaveMaxima = 4 + 3 + 15 + 4 + kLlaveRsaMaxima;
constexpr std::size_t kLlaveCifradaMaxima = (kInfoLlaveMaxima / 8 + 1) * 8;

// The password schemes the library decrypts: PBE with MD2 and DES (1.2.840.113549.1.5.1) and
// with MD5 and DES as the key files in circulation name it (1.2.840.113549.1.6.1).
const std::string kPbeMd2("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x01", 9);
const std::string kPbeMd5("\x2A\x86\x48\x86\xF7\x0D\x01\x06\x01", 9);

// A validity date: its calendar day and, for comparing, seconds since 1970 (UTC).
struct Fecha {
    int anio = 0, mes = 0, dia = 0;
    int64_t segundos = 0;
};

int64_t dias_desde_1970(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A UTCTime (YYMMDDHHMM[SS], years 50-99 in the 1900s) or a GeneralizedTime
// (YYYYMMDDHHMM[SS][.fff]), either ending in Z or an offset ±HHMM.
bool lee_fecha(const std::string& d, const ElementoDer& e, Fecha& f) {
    const std::string t = d.substr(e.inicio, e.largo);
    std::size_t i = 0;
    auto numero = [&](std::size_t cifras, int& v) {
        if (t.size() - i < cifras) return false;
        v = 0;
        for (std::size_t k = 0; k < cifras; ++k, ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
        }
        return true;
    };
    int hora = 0, minuto = 0, segundo = 0;
    if (!numero(e.tag == kHoraUtc ? 2 : 4, f.anio)) return false;
    if (e.tag == kHoraUtc) f.anio += f.anio < 50 ? 2000 : 1900;
    if (!numero(2, f.mes) || !numero(2, f.dia) || !numero(2, hora) || !numero(2, minuto)) return false;
    if (i < t.size() && t[i] >= '0' && t[i] <= '9' && !numero(2, segundo)) return false;
    if (e.tag == kHoraGeneralizada && i < t.size() && t[i] == '.')
        for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9';) ++i;
    int64_t desfase = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        const int signo = t[i++] == '+' ? 1 : -1;
        int h = 0, m = 0;
        if (!numero(2, h) || !numero(2, m)) return false;
        desfase = signo * (h * 3600 + m * 60);
    } else if (i < t.size() && t[i] == 'Z') {
        ++i;
    } else {
        return false;
    }
    if (i != t.size() || f.mes < 1 || f.mes > 12 || f.dia < 1 || f.dia > 31 || hora > 23 || minuto > 59 || segundo > 60)
        return false;
    f.segundos = dias_desde_1970(f.anio, f.mes, f.dia) * 86400 + hora * 3600 + minuto * 60 + segundo - desfase;
    return true;
}

std::string texto_fecha(const Fecha& f) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", f.dia, f.mes, f.anio);
    return b;
}

// What is wrong with a certificate's DER (exactly `d`), "" when the library may read it.
std::string falla_certificado(const std::string& d) {
    const char* const kDanado = "su contenido no es el de un certificado (está dañado).";
    ElementoDer cert, tbs, e;
    if (!LeeElementoDer(d, 0, d.size(), cert) || !LeeElementoDer(d, cert.inicio, cert.fin(), tbs) ||
        tbs.tag != kSecuencia)
        return kDanado;
    // version?, serial, signature algorithm, issuer, validity, subject, public key
    ElementoDer campo[6];
    std::size_t pos = tbs.inicio;
    for (int i = 0; i < 6; ++i) {
        if (!LeeElementoDer(d, pos, tbs.fin(), campo[i])) return kDanado;
        pos = campo[i].fin();
        if (i == 0 && campo[0].tag == kVersion) --i;
    }
    const ElementoDer &serie = campo[0], &vigencia = campo[3], &llave = campo[5];
    ElementoDer desde, hasta;
    if (serie.tag != kEntero || vigencia.tag != kSecuencia || llave.tag != kSecuencia ||
        !LeeElementoDer(d, vigencia.inicio, vigencia.fin(), desde) ||
        !LeeElementoDer(d, desde.fin(), vigencia.fin(), hasta))
        return kDanado;
    Fecha inicio, fin;
    if ((desde.tag != kHoraUtc && desde.tag != kHoraGeneralizada) ||
        (hasta.tag != kHoraUtc && hasta.tag != kHoraGeneralizada) || !lee_fecha(d, desde, inicio) ||
        !lee_fecha(d, hasta, fin))
        return "sus fechas de vigencia no se pueden leer.";
    const std::string vigente = "su vigencia es del " + texto_fecha(inicio) + " al " + texto_fecha(fin);
    // The library reads dates as UTCTime only, the form of the years 1950 to 2049.
    if (desde.tag == kHoraGeneralizada || hasta.tag == kHoraGeneralizada)
        return vigente + ", con fechas fuera de los años 1950 a 2049, que la firma no puede leer.";
    // SubjectPublicKeyInfo { algorithm, BIT STRING { 0 unused bits, RSAPublicKey { n, e } } }
    ElementoDer algoritmo, bits, rsa, modulo;
    if (!LeeElementoDer(d, llave.inicio, llave.fin(), algoritmo) ||
        !LeeElementoDer(d, algoritmo.fin(), llave.fin(), bits) || bits.tag != kCadenaBits || bits.largo < 1 ||
        !LeeElementoDer(d, bits.inicio + 1, bits.fin(), rsa) || rsa.tag != kSecuencia ||
        !LeeElementoDer(d, rsa.inicio, rsa.fin(), modulo) || modulo.tag != kEntero)
        return "su llave pública no es una llave RSA.";
    std::size_t inicio_modulo = modulo.inicio;
    while (inicio_modulo < modulo.fin() && d[inicio_modulo] == 0) ++inicio_modulo;
    std::size_t largo_bits = 8 * (modulo.fin() - inicio_modulo);
    for (unsigned char c = inicio_modulo < modulo.fin() ? static_cast<unsigned char>(d[inicio_modulo]) : 0xFF;
         largo_bits > 0 && !(c & 0x80); c <<= 1)
        --largo_bits;
    if (largo_bits > MORDAN_MAX_RSA_MODULUS_BITS)
        return "su llave pública es de " + std::to_string(largo_bits) +
               " bits, más de los 1,024 bits que admite la firma.";
    std::vector<std::string> sujeto;
    if (!SujetoSegunBiblioteca(d, sujeto))
        return "no es un certificado de la forma que la firma puede leer (versión 1, con nombres en "
               "PrintableString).";
    const int64_t ahora =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (ahora < inicio.segundos) return vigente + ": aún no está vigente.";
    if (ahora > fin.segundos) return vigente + ": ya venció.";
    return "";
}

// What is wrong with an encrypted private key's DER (exactly `d`), "" when the library may read
// it: EncryptedPrivateKeyInfo { { scheme, { OCTET STRING salt, INTEGER count } }, OCTET STRING }.
std::string falla_llave(const std::string& d) {
    ElementoDer todo, algoritmo, esquema, parametros, cifrada;
    if (!LeeElementoDer(d, 0, d.size(), todo) || !LeeElementoDer(d, todo.inicio, todo.fin(), algoritmo) ||
        algoritmo.tag != kSecuencia || !LeeElementoDer(d, algoritmo.inicio, algoritmo.fin(), esquema) ||
        esquema.tag != kIdentificador || !LeeElementoDer(d, esquema.fin(), algoritmo.fin(), parametros) ||
        !LeeElementoDer(d, algoritmo.fin(), todo.fin(), cifrada) || cifrada.tag != kCadenaOctetos ||
        cifrada.fin() != todo.fin())
        return "su contenido no es el de una llave privada protegida con contraseña (está dañada).";
    const std::string oid = d.substr(esquema.inicio, esquema.largo);
    if (oid != kPbeMd2 && oid != kPbeMd5)
        return "está protegida con un cifrado que la firma no puede leer (se requiere PBE con MD5 o MD2 y DES).";
    if (cifrada.largo > kLlaveCifradaMaxima) return "es una llave de más de 1,024 bits, más de lo que admite la firma.";
    return "";
}

const char* nombre(Credencial tipo) {
    switch (tipo) {
        case Credencial::Certificado: return "La garantía/certificado ";
        case Credencial::Llave: return "La llave privada ";
        case Credencial::Destinatario: return "La garantía/certificado del destinatario ";
    }
    return "";
}

}  // namespace

bool SujetoSegunBiblioteca(const std::string& der, std::vector<std::string>& valores) {
    using Decodifica = int32_t(const unsigned char*, uint32_t, DataItem*, DataItem*, int32_t, DistinguishedName*, char*,
                               char*, DistinguishedName*, int32_t*, R_RSAPublicKey*, int32_t*, ExtendedAttributes*);
    using Limpia = void(DataItem*, int32_t);
    auto* decodifica = mordan32().function<Decodifica>("VB_PKCS_GetPKey");
    auto* limpia = mordan32().function<Limpia>("VB_CleanArray");
    DataItem reservado{}, serie{};
    DistinguishedName emisor{}, sujeto{};
    char desde[64] = {}, hasta[64] = {};
    int32_t algoritmo = 0, verificado = 0;
    R_RSAPublicKey llave{};
    ExtendedAttributes atributos{};
    const bool ok =
        decodifica(reinterpret_cast<const unsigned char*>(der.data()), static_cast<uint32_t>(der.size()), &reservado,
                   &serie, 0, &emisor, desde, hasta, &sujeto, &algoritmo, &llave, &verificado, &atributos) == 1;
    valores.clear();
    if (ok)
        for (const DataItem& campo : sujeto.attr)
            if (campo.Data) valores.emplace_back(reinterpret_cast<const char*>(campo.Data), campo.len);
    limpia(&reservado, 1);
    limpia(&serie, 1);
    limpia(emisor.attr, MORDAN_NAME_SLOTS);
    limpia(sujeto.attr, MORDAN_NAME_SLOTS);
    limpia(atributos.attr, MORDAN_ATTRIBUTE_SLOTS);
    return ok;
}

std::string LeeCredencial(const std::string& ruta, Credencial tipo, std::string& bytes) {
    bytes.clear();
    const std::string rechazo = nombre(tipo) + ruta + " no se puede usar: ";
    std::uintmax_t largo = 0;
    try {
        largo = binary_files::largo_archivo(ruta);
        if (largo > kLargoMaximoCredencial)
            return rechazo + "mide " + std::to_string(largo) + " bytes, más de los " +
                   std::to_string(kLargoMaximoCredencial) + " que puede medir.";
        bytes = binary_files::lee_inicio(ruta, kLargoMaximoCredencial + 1);
    } catch (const VbError& e) {
        return rechazo + (e.number() == 53 ? "el archivo no existe." : "el archivo no se puede leer.");
    }
    auto falla = [&](const std::string& causa) {
        bytes.clear();
        return rechazo + causa;
    };
    if (bytes.size() != largo) return falla("el archivo cambió mientras se leía.");
    if (bytes.empty()) return falla("el archivo está vacío.");
    if (bytes.find("-----BEGIN") != std::string::npos)
        return falla("está en formato PEM (texto); se requiere el archivo DER (binario).");
    // The outer header states the whole length: it must be the file's.
    unsigned char tag = 0;
    std::size_t cabeza = 0;
    std::uintmax_t declarado = 0;
    if (static_cast<unsigned char>(bytes[0]) != kSecuencia)
        return falla("no es un archivo DER (binario) de " +
                     std::string(tipo == Credencial::Llave ? "llave privada." : "certificado."));
    if (!LeeCabezaDer(bytes, tag, cabeza, declarado)) return falla("su encabezado DER no es válido o está cortado.");
    if (declarado > bytes.size())
        return falla("está incompleto: su encabezado declara " + std::to_string(declarado) +
                     " bytes y el archivo tiene " + std::to_string(bytes.size()) + ".");
    if (declarado < bytes.size())
        return falla("tiene " + std::to_string(bytes.size() - declarado) + " bytes de más después de los " +
                     std::to_string(declarado) + " que declara su encabezado.");
    const std::string causa = tipo == Credencial::Llave ? falla_llave(bytes) : falla_certificado(bytes);
    return causa.empty() ? "" : falla(causa);
}

}  // namespace korvel::package
