#pragma once
// The signer's and the recipient's credential files, checked before the cryptographic library
// reads them. The library takes a certificate or a key without its length, from the value's own
// outer header, so a file is handed to it only when it is exactly one whole DER value of a kind
// the library reads: a certificate of version 1 whose names it decodes, with an RSA key of at
// most 1,024 bits and dates in the form it reads (UTCTime, up to 2049), valid today, a signer's
// small enough to be read back out of a signed file; or a private key protected under the
// password schemes and identifiers it knows, with the salt and iteration count it reads, small
// enough for its key record. A refusal is one Spanish sentence naming the file and the fault the
// library would meet in it, so that only a wrong password or a key of another certificate is
// left for the library to find.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::package {

// Which credential a file is.
enum class Credencial { Certificado, Llave, Destinatario };

// The largest certificate or key the library reads, in bytes.
inline constexpr std::size_t kLargoMaximoCredencial = 4000;

// Reads the file at `ruta` as the credential `tipo` (never more than kLargoMaximoCredencial + 1
// bytes of it) into `bytes`. Returns "" when the library may be given those bytes; otherwise
// the refusal, e.g. "La llave privada /a/b.key no se puede usar: está en formato PEM (texto); se
// requiere el archivo DER (binario).". A certificate out of its validity dates is refused naming
// them. Never throws, but for the binding's errors (VbError 53, 453) when the library is missing.
std::string LeeCredencial(const std::string& ruta, Credencial tipo, std::string& bytes);

// One DER element of a byte string: its tag and where its content lies.
struct ElementoDer {
    unsigned char tag = 0;
    std::size_t cabeza = 0, inicio = 0, largo = 0;  // where its header and its content start
    std::size_t fin() const { return inicio + largo; }
};
// The element at `pos`, whose content must end no later than `limite`. False past `limite`, or
// for a length that is indefinite or takes more than 4 bytes.
bool LeeElementoDer(std::string_view d, std::size_t pos, std::size_t limite, ElementoDer& e);

// The elements inside the constructed element `e` of `d`, in order; false when they do not fill
// its content exactly, one whole element after another.
bool HijosDer(std::string_view d, const ElementoDer& e, std::vector<ElementoDer>& hijos);

// Where the DER of `d` breaks: every constructed element, at every depth, must hold whole
// elements that fill it exactly, and `d` must be one whole element. Returns d.size() when it is
// whole, otherwise the offset of the first element that does not fit (also of one whose length is
// not in its shortest form, nested deeper than `profundidad` or with a multi-byte tag, which no
// value of this system has).
std::size_t FallaArbolDer(std::string_view d, std::size_t profundidad);

// The outer header at the start of `d`: its tag, its size and the whole length it states (header
// included), which a caller checks against what it holds rather than trusts. False when the
// header is cut off or its length is indefinite or takes more than 4 bytes.
bool LeeCabezaDer(std::string_view d, unsigned char& tag, std::size_t& cabeza, std::uintmax_t& declarado);

// Whether the credential file's bytes are PEM text: they hold "-----BEGIN" and are not one whole
// DER value (a certificate whose name holds that text is still DER).
bool EsPem(std::string_view bytes);

// The subject's attribute values (raw bytes) of the DER certificate `der` (exactly its bytes) as
// the cryptographic library decodes it; false when the library does not read it. Throws the
// binding's errors (VbError 53, 453).
bool SujetoSegunBiblioteca(const std::string& der, std::vector<std::string>& valores);

}  // namespace korvel::package
