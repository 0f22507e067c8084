/*
 * Splits and joins tab-separated record lines: record_field percent-escapes "%", tab, line feed
 * and carriage return, and record_fields splits a line on raw tabs and undoes those escapes, so
 * each field reads back as written.
 */
#include "platform/text/records.h"

#include "platform/text/vb_error.h"

namespace korvel::text {

std::string record_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (const char c : field) {
        switch (c) {
            // "%" itself is escaped, or a field holding "%25" would read back as "%".
            case '%': out += "%25"; break;
            case '\t': out += "%09"; break;
            case '\n': out += "%0A"; break;
            case '\r': out += "%0D"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

std::vector<std::string> record_fields(std::string_view line) {
    // Starting with one empty field makes "" give one field and a trailing tab give a last empty
    // field.
    std::vector<std::string> out(1);
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            out.emplace_back();
        } else if (c != '%') {
            out.back() += c;
        } else {
            // Both digits must lie inside the line: "a%2" gives -1 and throws; "%41" gives 4*16+1
            // = 'A'.
            const int high = i + 2 < line.size() ? hex_digit(line[i + 1]) : -1;
            const int low = high >= 0 ? hex_digit(line[i + 2]) : -1;
            if (low < 0) throw vb_error(kErrTypeMismatch);
            out.back() += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

}  // namespace korvel::text
