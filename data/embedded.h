#pragma once
// The text files of the installation data (data/catalogo and data/plantillas), built into
// the program so that the template generator needs nothing beside it.
#include <string_view>
#include <vector>

namespace korvel::data {

struct EmbeddedFile {
    std::string_view name;     // path below data/, "/"-separated ("catalogo/c_mensajes.tsv")
    std::string_view content;  // the file's bytes, UTF-8
};

// Every embedded file, in a fixed order.
const std::vector<EmbeddedFile>& embedded_files();

}  // namespace korvel::data
