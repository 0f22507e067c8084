#include "common/globals.h"

#include <cstdlib>

namespace korvel::common {

std::string gsEjercicio;
std::string gsTitulo;
int16_t giTipoDictamen = 0;
std::string gsRutaInstalacion = default_program_folder();
std::string gsRutaPlano;
std::string gsBaseDictamen;
int16_t giContribEspecial = 0;
std::string gsDictamenElegido;
std::string gsFormaLlamante;
std::string ComandoActual;
bool gbTiposCargados = false;
std::string gsArchivoXls;
std::string gsArchivoMdb;
std::string gsArchivoD1;
std::string gsArchivoIA;
std::string gsArchivoIN;
std::string gsArchivoN1;
std::string gsArchivoOP;
float gnIdDictamen = 0;
std::string gsIdDictamen;
std::string gsEmpresaPlano;

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
std::string with_slash(std::string p) {
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}
}  // namespace

std::string default_program_folder() {
    if (auto home = env("KORVEL_HOME"); !home.empty()) return with_slash(home);
    std::string data = env("XDG_DATA_HOME");
    if (data.empty()) data = with_slash(env("HOME")) + ".local/share";
    return with_slash(data) + "korvel/";
}

}  // namespace korvel::common
