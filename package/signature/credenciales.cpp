#include "package/signature/credenciales.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "crypto/include/mordan32.h"
#include "package/generation/binary_files.h"
#include "package/signature/firmante.h"
#include "platform/components/components.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

bool LeeElementoDer(std::string_view d, std::size_t pos, std::size_t limite, ElementoDer& e) {
    if (limite > d.size() || pos > limite || limite - pos < 2) return false;
    e.cabeza = pos;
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

bool HijosDer(std::string_view d, const ElementoDer& e, std::vector<ElementoDer>& hijos) {
    hijos.clear();
    for (std::size_t pos = e.inicio; pos < e.fin();) {
        ElementoDer h;
        if (!LeeElementoDer(d, pos, e.fin(), h)) return false;
        hijos.push_back(h);
        pos = h.fin();
    }
    return true;
}

std::size_t FallaArbolDer(std::string_view d, std::size_t profundidad) {
    // The ends of the constructed elements the walk is inside, the whole input first: elements
    // are met in the order they lie, so one pass over the headers sees every length.
    std::vector<std::size_t> fines{d.size()};
    std::size_t pos = 0;
    do {
        while (fines.size() > 1 && pos == fines.back()) fines.pop_back();
        ElementoDer e;
        if (!LeeElementoDer(d, pos, fines.back(), e) || (e.tag & 0x1F) == 0x1F) return pos;
        // DER writes each length in its shortest form: a longer one is a changed length whose
        // value happens to fit.
        std::size_t minima = 2;
        for (std::size_t n = e.largo; e.largo >= 0x80 && n > 0; n >>= 8) ++minima;
        if (e.inicio - pos != minima) return pos;
        if (fines.size() == 1 && e.fin() != d.size()) return pos;
        if (e.tag & 0x20) {
            if (fines.size() > profundidad) return pos;
            fines.push_back(e.fin());
            pos = e.inicio;
        } else {
            pos = e.fin();
        }
    } while (pos < d.size());
    return d.size();
}

bool EsPem(std::string_view bytes) {
    if (bytes.find("-----BEGIN") == std::string_view::npos) return false;
    unsigned char tag = 0;
    std::size_t cabeza = 0;
    std::uintmax_t declarado = 0;
    return !(LeeCabezaDer(bytes, tag, cabeza, declarado) && tag == 0x30 && declarado == bytes.size());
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

// The largest certificate content the library reads back out of a signed file: its entry buffer
// of 4,000 bytes keeps 6 in front for a fresh header. A signer's certificate travels inside the
// file, so one with more (a file of more than 3,998 bytes) signs but never opens again.
constexpr std::size_t kContenidoFirmanteMaximo = 3994;

// The password schemes the library decrypts: PBE with MD2 and DES (1.2.840.113549.1.5.1) and
// with MD5 and DES as the key files in circulation name it (1.2.840.113549.1.6.1).
const std::string kPbeMd2("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x01", 9);
const std::string kPbeMd5("\x2A\x86\x48\x86\xF7\x0D\x01\x06\x01", 9);
// The same scheme's standard identifier (1.2.840.113549.1.5.3), which the library does not know.
const std::string kPbeMd5Estandar("\x2A\x86\x48\x86\xF7\x0D\x01\x05\x03", 9);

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

// The dotted form of an OBJECT IDENTIFIER's content, "?" for one cut short.
std::string texto_oid(std::string_view o) {
    if (o.empty()) return "?";
    const unsigned char primero = static_cast<unsigned char>(o[0]);
    std::string t = std::to_string(primero < 80 ? primero / 40 : 2) + "." +
                    std::to_string(primero < 80 ? primero % 40 : primero - 80);
    uint64_t v = 0;
    for (std::size_t i = 1; i < o.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(o[i]);
        if (v > (UINT64_MAX >> 7)) return t + ".?";
        v = (v << 7) | (c & 0x7F);
        if (!(c & 0x80)) {
            t += "." + std::to_string(v);
            v = 0;
        }
    }
    return t;
}

// Names of the identifiers a refusal may meet.
struct NombreOid {
    const char* oid;
    const char* nombre;
};
constexpr NombreOid kNombresOid[] = {
    {"1.2.840.113549.1.1.1", "RSA"},
    {"1.2.840.113549.1.1.5", "SHA-1 con RSA"},
    {"1.2.840.113549.1.1.11", "SHA-256 con RSA"},
    {"1.2.840.113549.1.1.12", "SHA-384 con RSA"},
    {"1.2.840.113549.1.1.13", "SHA-512 con RSA"},
    {"1.2.840.113549.1.1.14", "SHA-224 con RSA"},
    {"1.2.840.113549.1.1.10", "RSA-PSS"},
    {"1.2.840.10045.4.3.2", "ECDSA con SHA-256"},
    {"1.2.840.113549.1.9.1", "emailAddress"},
    {"0.9.2342.19200300.100.1.1", "userId"},
    {"0.9.2342.19200300.100.1.25", "domainComponent"},
    {"2.5.4.4", "surname"},
    {"2.5.4.42", "givenName"},
    {"2.5.4.43", "initials"},
    {"2.5.4.46", "dnQualifier"},
    {"2.5.4.65", "pseudonym"},
    {"2.5.4.97", "organizationIdentifier"},
};
std::string nombre_oid(std::string_view o) {
    const std::string t = texto_oid(o);
    for (const auto& n : kNombresOid)
        if (t == n.oid) return std::string(n.nombre) + " (" + t + ")";
    return t;
}

// The name attributes the library reads, by the last byte of their identifier 2.5.4.<n>.
struct AtributoNombre {
    unsigned char n;
    const char* nombre;
};
constexpr AtributoNombre kAtributosNombre[] = {
    {10, "organizationName"}, {11, "organizationalUnitName"},
    {3, "commonName"},        {12, "title"},
    {9, "streetAddress"},     {17, "postalCode"},
    {6, "countryName"},       {8, "stateOrProvinceName"},
    {7, "localityName"},      {45, "uniqueIdentifier"},
    {5, "serialNumber"},
};

std::string nombre_cadena(unsigned char tag) {
    switch (tag) {
        case 0x0C: return "UTF8String";
        case 0x14: return "T61String";
        case 0x16: return "IA5String";
        case 0x1C: return "UniversalString";
        case 0x1E: return "BMPString";
        default: return "la etiqueta DER " + std::to_string(tag);
    }
}

// The algorithms the library decodes in a certificate (1.2.840.113549.1.1.1 to .4: RSA and MD2,
// MD4 or MD5 with RSA), followed by their NULL parameters.
bool algoritmo_legible(std::string_view d, const ElementoDer& e) {
    std::vector<ElementoDer> h;
    static const std::string kRsa("\x2A\x86\x48\x86\xF7\x0D\x01\x01", 8);
    if (e.tag != kSecuencia || !HijosDer(d, e, h) || h.size() != 2 || h[0].tag != kIdentificador || h[1].tag != 0x05)
        return false;
    const std::string_view o = d.substr(h[0].inicio, h[0].largo);
    return o.size() == 9 && o.substr(0, 8) == kRsa && o[8] >= 1 && o[8] <= 4;
}

std::string oid_de_algoritmo(std::string_view d, const ElementoDer& e) {
    std::vector<ElementoDer> h;
    if (!HijosDer(d, e, h) || h.empty() || h[0].tag != kIdentificador) return "?";
    return nombre_oid(d.substr(h[0].inicio, h[0].largo));
}

// Why the library does not read the name `e` (the issuer or the subject, `cual`), "" when it
// reads it: one attribute of the library's to each set, each a PrintableString (or a BIT STRING).
std::string falla_nombre(std::string_view d, const ElementoDer& e, const std::string& cual) {
    std::vector<ElementoDer> conjuntos, atributo, par;
    if (e.tag != kSecuencia || !HijosDer(d, e, conjuntos)) return "su " + cual + " está dañado.";
    for (const ElementoDer& c : conjuntos) {
        if (c.tag != 0x31 || !HijosDer(d, c, atributo) || atributo.empty()) return "su " + cual + " está dañado.";
        if (atributo.size() > 1)
            return "su " + cual + " tiene varios atributos en un mismo componente, que la firma no puede leer.";
        if (atributo[0].tag != kSecuencia || !HijosDer(d, atributo[0], par) || par.size() != 2 ||
            par[0].tag != kIdentificador)
            return "su " + cual + " está dañado.";
        const std::string_view o = d.substr(par[0].inicio, par[0].largo);
        const AtributoNombre* conocido = nullptr;
        if (o.size() == 3 && o[0] == 0x55 && o[1] == 0x04)
            for (const auto& a : kAtributosNombre)
                if (static_cast<unsigned char>(o[2]) == a.n) conocido = &a;
        if (!conocido)
            return "su " + cual + " lleva el atributo " + nombre_oid(o) +
                   ", que la firma no puede leer (lee organizationName, organizationalUnitName, commonName, title, "
                   "streetAddress, postalCode, countryName, stateOrProvinceName, localityName, uniqueIdentifier y "
                   "serialNumber).";
        if (par[1].tag != 0x13 && par[1].tag != kCadenaBits)
            return "el atributo " + std::string(conocido->nombre) + " de su " + cual + " está en " +
                   nombre_cadena(par[1].tag) + " y la firma sólo lee nombres en PrintableString.";
    }
    return "";
}

// Why the library does not decode the certificate `d` whose parts `tbs` (its fields) and
// `partes` are whole, "" when no cause of its form is found.
std::string falla_forma_certificado(std::string_view d, const std::vector<ElementoDer>& partes,
                                    const std::vector<ElementoDer>& tbs) {
    if (!tbs.empty() && tbs[0].tag == kVersion) {
        std::vector<ElementoDer> v;
        std::string numero = "?";
        if (HijosDer(d, tbs[0], v) && v.size() == 1 && v[0].tag == kEntero && v[0].largo == 1)
            numero = std::to_string(static_cast<unsigned char>(d[v[0].inicio]) + 1);
        return "es un certificado de versión " + numero + " y la firma sólo lee certificados de versión 1.";
    }
    // serial, signature algorithm, issuer, validity, subject, public key, and nothing after them
    if (tbs.size() > 6)
        return "lleva campos de un certificado de versión 2 o 3 y la firma sólo lee certificados de versión 1.";
    if (!algoritmo_legible(d, partes[1]) || (tbs.size() > 1 && !algoritmo_legible(d, tbs[1])))
        return "está firmado con " + oid_de_algoritmo(d, algoritmo_legible(d, partes[1]) ? tbs[1] : partes[1]) +
               " y la firma sólo lee certificados firmados con MD2, MD4 o MD5 con RSA.";
    if (tbs.size() > 2)
        if (std::string f = falla_nombre(d, tbs[2], "emisor"); !f.empty()) return f;
    if (tbs.size() > 4)
        if (std::string f = falla_nombre(d, tbs[4], "sujeto"); !f.empty()) return f;
    return "";
}

// What is wrong with a certificate's DER (exactly `d`), "" when the library may read it.
std::string falla_certificado(const std::string& d) {
    const char* const kDanado = "su contenido no es el de un certificado (está dañado).";
    ElementoDer cert;
    std::vector<ElementoDer> partes;
    if (!LeeElementoDer(d, 0, d.size(), cert) || !HijosDer(d, cert, partes)) return kDanado;
    // A key given for a certificate: { version, algorithm, key } unprotected, { scheme, data } protected.
    if (!partes.empty() && partes[0].tag == kEntero)
        return "es una llave privada (sin contraseña) y no un certificado.";
    if (partes.size() == 2 && partes[0].tag == kSecuencia && partes[1].tag == kCadenaOctetos)
        return "es una llave privada y no un certificado.";
    std::vector<ElementoDer> tbs;
    if (partes.size() != 3 || partes[0].tag != kSecuencia || partes[1].tag != kSecuencia ||
        partes[2].tag != kCadenaBits || !HijosDer(d, partes[0], tbs))
        return kDanado;
    // version?, serial, signature algorithm, issuer, validity, subject, public key
    const std::size_t v = !tbs.empty() && tbs[0].tag == kVersion ? 1 : 0;
    if (tbs.size() < v + 6) return kDanado;
    const ElementoDer &serie = tbs[v], &vigencia = tbs[v + 3], &llave = tbs[v + 5];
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
    if (desde.tag == kHoraGeneralizada || hasta.tag == kHoraGeneralizada) {
        if (inicio.anio < 1950 || fin.anio > 2049)
            return vigente + ", con fechas fuera de los años 1950 a 2049, que la firma no puede leer.";
        return vigente +
               ", con fechas escritas en la forma GeneralizedTime, y la firma sólo lee la forma "
               "UTCTime.";
    }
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
    if (!SujetoSegunBiblioteca(d, sujeto)) {
        const std::string causa = falla_forma_certificado(d, partes, tbs);
        return !causa.empty() ? causa
                              : "no es un certificado de la forma que la firma puede leer (versión 1, con nombres en "
                                "PrintableString).";
    }
    const int64_t ahora =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (ahora < inicio.segundos) return vigente + ": aún no está vigente.";
    if (ahora > fin.segundos) return vigente + ": ya venció.";
    return "";
}

// What is wrong with an encrypted private key's DER (exactly `d`), "" when the library may read
// it: EncryptedPrivateKeyInfo { { scheme, { OCTET STRING salt, INTEGER count } }, OCTET STRING }.
std::string falla_llave(const std::string& d) {
    const char* const kDanada = "su contenido no es el de una llave privada protegida con contraseña (está dañada).";
    ElementoDer todo;
    std::vector<ElementoDer> partes, algoritmo, parametros;
    if (!LeeElementoDer(d, 0, d.size(), todo) || !HijosDer(d, todo, partes)) return kDanada;
    // A key without a password starts with its version; a certificate has three parts.
    if (!partes.empty() && partes[0].tag == kEntero)
        return "es una llave privada sin contraseña (no está cifrada) y la firma requiere la llave protegida con "
               "contraseña.";
    if (partes.size() == 3 && partes[0].tag == kSecuencia && partes[1].tag == kSecuencia &&
        partes[2].tag == kCadenaBits)
        return "es un certificado y no una llave privada.";
    if (partes.size() != 2 || partes[0].tag != kSecuencia || partes[1].tag != kCadenaOctetos ||
        !HijosDer(d, partes[0], algoritmo) || algoritmo.size() != 2 || algoritmo[0].tag != kIdentificador)
        return kDanada;
    const std::string oid = d.substr(algoritmo[0].inicio, algoritmo[0].largo);
    if (oid == kPbeMd5Estandar)
        return "está protegida con PBE con MD5 y DES bajo el identificador 1.2.840.113549.1.5.3, y la firma sólo "
               "lee ese cifrado bajo el identificador 1.2.840.113549.1.6.1.";
    if (oid != kPbeMd2 && oid != kPbeMd5)
        return "está protegida con un cifrado que la firma no puede leer (" + nombre_oid(oid) +
               "; se requiere PBE con MD5 o MD2 y DES).";
    if (algoritmo[1].tag != kSecuencia || !HijosDer(d, algoritmo[1], parametros) || parametros.size() != 2 ||
        parametros[0].tag != kCadenaOctetos || parametros[1].tag != kEntero)
        return kDanada;
    const ElementoDer &sal = parametros[0], &cuenta = parametros[1], &cifrada = partes[1];
    if (sal.largo != 8)
        return "su sal (salt) mide " + std::to_string(sal.largo) + " bytes y la firma sólo lee una de 8 bytes.";
    if (cuenta.largo != 1) {
        uint64_t iteraciones = 0;
        for (std::size_t i = 0; i < cuenta.largo && i < 8; ++i)
            iteraciones = (iteraciones << 8) | static_cast<unsigned char>(d[cuenta.inicio + i]);
        return "su número de iteraciones es " + (cuenta.largo <= 8 ? std::to_string(iteraciones) : "enorme") +
               ", escrito en " + std::to_string(cuenta.largo) +
               " bytes, y la firma sólo lee un número de iteraciones escrito en un byte (de 0 a 127).";
    }
    if (cifrada.largo == 0 || cifrada.largo % 8 != 0)
        return "sus datos cifrados miden " + std::to_string(cifrada.largo) +
               " bytes, que no son bloques enteros de 8 bytes de DES (está dañada).";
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
    if (EsPem(bytes)) return falla("está en formato PEM (texto); se requiere el archivo DER (binario).");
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
    std::string causa = tipo == Credencial::Llave ? falla_llave(bytes) : falla_certificado(bytes);
    // A signer's certificate travels inside the first-signature file: one the second signature
    // could not read there is refused before anything is signed with it.
    if (causa.empty() && tipo == Credencial::Certificado) causa = FallaCertificadoFirmante(bytes);
    ElementoDer todo;
    if (causa.empty() && tipo == Credencial::Certificado && LeeElementoDer(bytes, 0, bytes.size(), todo) &&
        todo.largo > kContenidoFirmanteMaximo)
        causa = "mide " + std::to_string(bytes.size()) + " bytes, más de los " +
                std::to_string(todo.inicio + kContenidoFirmanteMaximo) +
                " que la firma puede leer de vuelta dentro de un archivo firmado.";
    return causa.empty() ? "" : falla(causa);
}

}  // namespace korvel::package
