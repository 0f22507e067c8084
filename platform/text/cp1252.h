#pragma once
// Windows-1252 <-> UTF-8 and the letter-case rules of Windows-1252.
// Text inside the program is UTF-8; files that outside programs read are Windows-1252 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::text {

// UTF-8 text as Windows-1252 bytes. A character with no Windows-1252 form, and every byte
// that is not part of a well-formed UTF-8 sequence, is written as "?" (one byte per character),
// so widths in characters are kept. U+0081, U+008D, U+008F, U+0090 and U+009D, the five codes
// that Windows-1252 leaves undefined, map to their own byte so that any byte string survives a
// round trip through cp1252_to_utf8. Never throws.
std::string utf8_to_cp1252(std::string_view utf8);
// The Windows-1252 byte that utf8_to_cp1252 writes for the character that starts at `i` of
// `utf8` (i < utf8.size()), `i` moved past what it took: for a coder that maps each byte on.
unsigned char cp1252_byte_at(std::string_view utf8, std::size_t& i);

// For UTF-8 text that holds characters with no Windows-1252 form (which utf8_to_cp1252 would
// write as "?"), the Spanish refusal that names them, each once in the order met:
// "Los caracteres «Ł», «Ω» no caben en los archivos de texto, que usan Windows-1252; ...".
// "" when the whole text fits. Never throws.
std::string outside_cp1252(std::string_view utf8);
// The same refusal as a clause, for a message that says where the text stands: "el carácter «Ω»
// no cabe en los archivos de texto, que usan el juego de caracteres Windows-1252". "" when the
// whole text fits. Never throws.
std::string cp1252_lacks(std::string_view utf8);

// Windows-1252 bytes as UTF-8 text. Every byte has a form (the five undefined ones become
// U+0081 ... U+009D); never throws.
std::string cp1252_to_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or 0 when it
// does not start with one (a stray continuation byte, an overlong form, a surrogate, a code
// past U+10FFFF, a cut sequence). Never throws.
std::size_t utf8_sequence_length(std::string_view s);
// True when all of `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Text from outside made well-formed UTF-8: well-formed sequences are kept, and every other
// byte is taken as the Windows-1252 character it is in that encoding (the usual reason for
// such bytes), so "Año" written in Windows-1252 reads as "Año". Never throws.
std::string valid_utf8(std::string_view s);
// Bytes from outside (another program's file, a link's target) as text fit to be shown in a
// message: made well-formed as valid_utf8 does, with control characters (below U+0020, U+007F,
// U+0080 to U+009F) and the ASCII characters in `drop` left out, cut to `max_chars` characters.
// Never throws.
std::string shown_text(std::string_view bytes, std::size_t max_chars, std::string_view drop = {});

// VB's UCase on UTF-8 text: upper-cases ASCII and the Windows-1252 letters (ñ->Ñ, á->Á, š->Š,
// ÿ->Ÿ, œ->Œ, ž->Ž, ...) and leaves everything else, ß and µ included, unchanged.
std::string ucase(std::string_view utf8);
// VB's LCase on UTF-8 text: the inverse mapping of ucase.
std::string lcase(std::string_view utf8);

// The same upper-casing on Windows-1252 bytes (for byte-level transforms of file text).
std::string ucase_cp1252(std::string_view bytes);
// One Windows-1252 byte upper-cased.
unsigned char ucase_cp1252_byte(unsigned char c);

// Names (of tables, fields, sheets, workbooks, classes, settings) compare without regard to
// case under ucase: "Año" and "AÑO" are one name, "Ano" another. same_name compares two names
// (without allocating when both are ASCII); name_key gives the form under which names are
// equal, for keys of maps.
bool same_name(std::string_view a, std::string_view b);
std::string name_key(std::string_view utf8);

// Text in the order of the Windows-1252 collation, without regard to case: accented letters
// sort with their base letters (a = A < á < b < ñ... as n + tilde, "Ñu" < "O"), and differ from
// them only when everything else is equal. <0, 0 or >0; 0 exactly when same_name holds.
int compare_text(std::string_view a, std::string_view b);
// A hash of the text's sort weights: two texts that compare_text finds equal hash alike (and
// texts that it tells apart seldom do), for indexes of text compared that way.
uint64_t compare_hash(std::string_view utf8);

// Number of characters in UTF-8 text (widths and cuts count characters, not bytes): every byte
// that does not continue a sequence starts one character.
std::size_t char_count(std::string_view utf8);

}  // namespace korvel::text
