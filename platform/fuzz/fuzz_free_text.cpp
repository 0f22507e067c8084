// The free-text files are Windows-1252 bytes shown as text and written back: any byte string
// must survive the trip to UTF-8 and back unchanged.
#include <cstdlib>
#include <string>

#include "platform/text/cp1252.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = korvel::text::cp1252_to_utf8(bytes);
    if (korvel::text::char_count(text) != bytes.size()) abort();
    if (korvel::text::utf8_to_cp1252(text) != bytes) abort();
    korvel::text::utf8_to_cp1252(bytes);  // arbitrary bytes taken as UTF-8: no crash
    return 0;
}
