#include "package/generation/encabezado.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/base_lock.h"
#include "common/catalogue.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/path_resolver.h"
#include "common/register.h"
#include "package/generation/binary_files.h"
#include "package/generation/constantes_invierte.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"

namespace korvel::package {

namespace {

// The first `ancho` characters of a UTF-8 value as Windows-1252 bytes.
std::string corta(const std::string& valor, std::size_t ancho) {
    std::string bytes = text::utf8_to_cp1252(valor);
    if (bytes.size() > ancho) bytes.resize(ancho);
    return bytes;
}

std::string invierte_bytes(std::string bytes) {
    for (char& c : bytes) c = kTablaInvierte[static_cast<unsigned char>(c)];
    return bytes;
}

// Writes `bytes` from 1-based `posicion`; the record never grows.
void pone(std::string& registro, std::size_t posicion, std::string_view bytes) {
    const std::size_t n = std::min(bytes.size(), registro.size() - (posicion - 1));
    std::copy_n(bytes.begin(), n, registro.begin() + static_cast<std::ptrdiff_t>(posicion - 1));
}

// The RFC as the records carry it: a leading "-" becomes "_".
std::string rfc_registro(const std::string& rfc) {
    if (!rfc.empty() && rfc.front() == '-') return "_" + rfc.substr(1);
    return rfc;
}

// The first character of each value, in order.
std::string primeras(const std::vector<const std::string*>& valores) {
    std::string out;
    for (const std::string* v : valores) out += corta(*v, 1);
    return out;
}

std::string formato_00(const std::string& valor) { return text::format(Variant(text::left(valor, 2)), "00"); }

// The fields that the header and the trailer share, each as (position in the header, position
// in the trailer, bytes cut to its width). The header passes each through Invierte.
struct Campo {
    std::size_t en_encabezado;
    std::size_t en_final;
    std::string bytes;
};

std::vector<Campo> campos_comunes(const CamposDictamen& d, const std::string& ordinal) {
    const std::string alaf = corta(formato_00(d.sAlaf), 2);
    const std::string orden = corta(formato_00(ordinal), 2);
    return {
        {1, 1, corta(rfc_registro(d.sRfcContribuyente), 13)},
        {15, 15, corta(d.sCurpContribuyente, 18)},
        {34, 34, corta(d.sFecIni + d.sFecFin, 16)},
        {51, 51, corta(d.sDico, 1)},
        {53, 53, corta(d.sEjercicio, 4)},
        {58, 58, corta(d.sTipoDictamen, 2)},
        {109, 110, corta(d.sAutoridad, 1)},
        {111, 112, primeras({&d.sConsedo, &d.sContra, &d.sContr, &d.sResRepresentante})},
        {116, 117, corta(d.sRegContador, 5)},
        {122, 123, corta(d.sRfcContador, 13)},
        {136, 137, corta(d.sNomContribuyente, 90)},
        {227, 228, alaf},
        {230, 231, orden},
    };
}

// The separators' positions in each record.
constexpr std::size_t kBarrasEncabezado[] = {14, 33, 50, 52, 57, 108, 110, 115, 121, 135, 226, 229, 232, 240, 242};
constexpr std::size_t kBarrasFinal[] = {14,  33,  50,  52,  57,  60,  109, 111, 116,
                                        122, 136, 227, 230, 233, 241, 243, 245, 247};

// Copies the file `origen` behind what `destino` already holds, refusing (VbError 6) a file
// beyond the block count's range.
void copia_detras(const std::string& origen, const std::string& destino) {
    if (binary_files::largo_archivo(origen) / kBloque > kBloquesMaximos) throw VbError(kErrOverflow, "Desbordamiento");
    binary_files::agrega_archivo(destino, binary_files::lee_archivo(origen));
}

// The program's version number split at its points.
std::string version_programa_encabezado() {
    std::vector<std::string> partes(3);
    std::string v = common::version_programa();
    std::size_t k = 0;
    for (char c : v) {
        if (c == '.') {
            if (++k == partes.size()) break;
        } else {
            partes[k] += c;
        }
    }
    return fnVersionEncabezado(partes[0], partes[1], partes[2]);
}

}  // namespace

std::string Invierte(std::string_view texto) { return invierte_bytes(text::utf8_to_cp1252(texto)); }

std::string fnArmaEncabezadoDic(const CamposDictamen& campos, const std::string& ordinal) {
    std::string registro(kLargoEncabezadoDic, '\0');
    for (const Campo& c : campos_comunes(campos, ordinal)) pone(registro, c.en_encabezado, invierte_bytes(c.bytes));
    for (std::size_t p : kBarrasEncabezado) pone(registro, p, "|");
    pone(registro, 233, "       ");
    pone(registro, 241, "\x0c");
    return registro;
}

std::string fnArmaEncabezadoF(const CamposDictamen& campos, const std::string& nombreTipo, const std::string& ordinal,
                              const std::string& version) {
    std::string registro(kLargoEncabezadoF, ' ');
    for (const Campo& c : campos_comunes(campos, ordinal)) pone(registro, c.en_final, c.bytes);
    pone(registro, 61, corta(nombreTipo, 48));
    pone(registro, 234, corta(version, 7));
    pone(registro, 242, "1");
    pone(registro, 244, corta(campos.sContribEspecial, 1));
    pone(registro, 246, "\x0c");
    for (std::size_t p : kBarrasFinal) pone(registro, p, "|");
    return registro;
}

std::string fnVersionEncabezado(const std::string& mayor, const std::string& menor, const std::string& revision) {
    return text::mid(mayor, 3, 2) + "." + text::left(menor, 1) + "." + formato_00(revision);
}

bool AgregaEncabezado(const CamposDictamen& campos, const std::string& ruta) {
    try {
        const std::string uno = common::gsRutaPlano + "Uno.Txt";
        binary_files::borra_si_existe(uno);
        binary_files::renombra(ruta, uno);
        binary_files::escribe_archivo(ruta, fnArmaEncabezadoDic(campos, common::fnOrdenIndice(campos.sAlaf)));
        copia_detras(uno, ruta);
        binary_files::borra_si_existe(uno);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool AgregaEncabezadoF(const CamposDictamen& campos, const std::string& ruta) {
    if (text::trim(campos.sTipoDictamen).empty() || text::trim(campos.sAlaf).empty()) return false;
    return AgregaEncabezadoF(campos, ruta, common::fnNombreTipoDic(campos.sTipoDictamen));
}

bool AgregaEncabezadoF(const CamposDictamen& campos, const std::string& ruta, const std::string& nombreTipo) {
    try {
        if (text::trim(campos.sTipoDictamen).empty() || text::trim(campos.sAlaf).empty()) return false;
        const std::string dos = common::gsRutaPlano + "Dos.Txt";
        binary_files::borra_si_existe(dos);
        binary_files::renombra(ruta, dos);
        const std::string registro =
            fnArmaEncabezadoF(campos, nombreTipo, common::fnOrdenIndice(campos.sAlaf), version_programa_encabezado());
        binary_files::escribe_archivo(ruta, "");
        copia_detras(dos, ruta);
        std::string codificado = common::fnCodifica(text::cp1252_to_utf8(registro), 1);
        codificado.resize(kLargoEncabezadoF, ' ');
        binary_files::agrega_archivo(ruta, codificado);
        binary_files::borra_si_existe(dos);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool PaqueteCabe(std::uintmax_t largo) { return kLargoEncabezadoDic + largo <= kLimitePaquete; }

std::string fnAvisoPaqueteGrande(std::uintmax_t largo, std::vector<zip::StoredMember> miembros) {
    auto bytes = [](std::uintmax_t n) { return text::format(Variant(static_cast<double>(n)), "#,##0") + " bytes"; };
    std::string aviso =
        "El archivo del dictamen no se puede generar: su encabezado y su información comprimida "
        "ocupan " +
        bytes(kLargoEncabezadoDic + largo) + " y el límite es de " + bytes(kLimitePaquete) + ".";
    std::stable_sort(miembros.begin(), miembros.end(),
                     [](const zip::StoredMember& a, const zip::StoredMember& b) { return a.stored > b.stored; });
    if (miembros.size() > 5) miembros.resize(5);
    if (miembros.empty()) return aviso;
    aviso += " Las tablas que más ocupan:";
    for (std::size_t i = 0; i < miembros.size(); ++i) {
        const std::string& n = miembros[i].name;
        aviso += (i ? ", " : " ") + n.substr(n.rfind('/') + 1) + " (" + bytes(miembros[i].stored) + " de " +
                 bytes(miembros[i].size) + ")";
    }
    return aviso + ".";
}

bool EscribePaquete(const CamposDictamen& campos, std::string_view archivo, const std::string& ruta,
                    const std::string& nombreTipo) {
    try {
        // The refusal of the trailer's copy of a header and archive beyond the block count,
        // told here since the user could not otherwise learn why no package came.
        if (!PaqueteCabe(archivo.size())) {
            std::vector<zip::StoredMember> miembros;
            try {
                miembros = zip::stored_members(archivo);
            } catch (const std::exception&) {
                // The limit and the size are told without the tables.
            }
            const std::string aviso = fnAvisoPaqueteGrande(archivo.size(), std::move(miembros));
            common::pfEscribeLog(aviso, false);
            common::log_error("clsGeneraDic:EscribePaquete", kErrOverflow, aviso);
            MsgBox(aviso, vbCritical, common::gsTitulo);
            return false;
        }
        const bool con_final = !text::trim(campos.sTipoDictamen).empty() && !text::trim(campos.sAlaf).empty();
        const std::string ordinal = common::fnOrdenIndice(campos.sAlaf);
        std::string paquete = fnArmaEncabezadoDic(campos, ordinal);
        paquete.reserve(kLargoEncabezadoDic + archivo.size() + kLargoEncabezadoF);
        paquete += archivo;
        if (con_final) {
            std::string codificado = common::fnCodifica(
                text::cp1252_to_utf8(fnArmaEncabezadoF(campos, nombreTipo, ordinal, version_programa_encabezado())), 1);
            codificado.resize(kLargoEncabezadoF, ' ');
            paquete += codificado;
        }
        // Flushed under a temporary name and renamed into place with its folder flushed, so a
        // package reported as made survives a power failure.
        files::write_file(binary_files::ruta_real(ruta), paquete);
        return con_final;
    } catch (const std::exception& e) {
        // A disk that cannot take the package is told with its cause by the caller.
        if (!common::falla_de_disco(e).empty()) throw;
        common::log_error("clsGeneraDic:EscribePaquete", e);
        return false;
    }
}

std::string ObtenEncabezadoF(const std::string& ruta) {
    try {
        return common::fnCodifica(binary_files::lee_final(ruta, kLargoEncabezadoF), 2);
    } catch (const std::exception& e) {
        common::log_error("clsGeneraDic:ObtenEncabezadoF", e);
        return "";
    }
}

bool ValidaEncabezado(const std::string& ruta) {
    try {
        const std::string t = ObtenEncabezadoF(ruta);
        return text::len(t) >= 247 && text::mid(t, 246, 1) == "\x0c" && text::mid(t, 247, 1) == "|";
    } catch (const std::exception&) {
        return false;
    }
}

std::string FallaMarcoPaquete(const std::string& ruta) {
    namespace fs = std::filesystem;
    try {
        std::error_code ec;
        const fs::path real = common::resolve_path(ruta);
        if (!fs::is_regular_file(real, ec)) return "no existe o no es un archivo.";
        const std::uintmax_t largo = fs::file_size(real, ec);
        if (ec) return "no se puede leer.";
        if (largo > kLargoMaximoPaquete)
            return "mide " + std::to_string(largo) + " bytes, más de lo que puede medir un paquete (" +
                   std::to_string(kLargoMaximoPaquete) + " bytes).";
        if (largo < kLargoEncabezadoDic)
            return "es demasiado corto para ser un paquete (" + std::to_string(largo) + " bytes).";
        const std::string encabezado = binary_files::lee_inicio(real.string(), kLargoEncabezadoDic);
        bool con_encabezado = encabezado.size() == kLargoEncabezadoDic && encabezado[240] == '\x0c' &&
                              encabezado.compare(232, 7, "       ") == 0;
        for (std::size_t p : kBarrasEncabezado) con_encabezado = con_encabezado && encabezado[p - 1] == '|';
        if (!con_encabezado) return "no empieza con el encabezado de un paquete.";
        // Decoded byte for byte, so that no trimmed blank moves a position.
        const std::string final_ =
            largo < kLargoEncabezadoDic + kLargoEncabezadoF
                ? std::string()
                : common::fnCodificaCadena(binary_files::lee_final(real.string(), kLargoEncabezadoF), 2);
        bool con_final = final_.size() == kLargoEncabezadoF && final_[245] == '\x0c';
        for (std::size_t p : kBarrasFinal) con_final = con_final && final_[p - 1] == '|';
        if (!con_final) return "no termina con el registro final de un paquete (le falta o está dañado).";
        // The smallest archive is its end record alone: 22 bytes.
        if (largo < kLargoEncabezadoDic + 22 + kLargoEncabezadoF)
            return "no contiene archivos entre su encabezado y su registro final.";
        return "";
    } catch (const std::exception&) {
        return "no se puede leer.";
    }
}

}  // namespace korvel::package
