#include "package/loader/flat_loader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "common/base_lock.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/path_resolver.h"
#include "common/program_names.h"
#include "common/zip_wrappers.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/zip/zip_archive.h"
#include "workbook/annex_keys.h"

namespace korvel::package {

namespace fs = std::filesystem;

namespace {

// Set when the load under way was refused with a message of its own.
bool rechazo_avisado = false;
// The file the user gave for the load under way, named in its messages; the package's path in
// the program folder when the caller gave none.
std::string archivo_mostrado;

std::string carpeta(std::string_view nombre);

// The name by which the messages call the package PLANO/<nombre>.
std::string paquete_mostrado(const std::string& nombre) {
    return archivo_mostrado.empty() ? common::path_in(carpeta(common::kCarpetaPlano), nombre) : archivo_mostrado;
}

// Refuses the load of PLANO/<nombre> for `motivo`: the message names the package the user gave
// and says that nothing of the user's changed. Always "".
std::string rechaza_paquete(const std::string& nombre, const std::string& motivo) {
    set_mouse_pointer(MousePointer::Default);
    MsgBox("El archivo " + paquete_mostrado(nombre) + " no se puede cargar: " + motivo +
               " Sus archivos no se modificaron.",
           vbCritical, common::gsTitulo);
    rechazo_avisado = true;
    return "";
}

// A work folder of the program folder, found without regard to case or created under `nombre`;
// always ends in "/".
std::string carpeta(std::string_view nombre) {
    // The work folders hold a taxpayer's data: for their owner only.
    const std::string p = common::program_folder(nombre);
    if (!files::create_private_folders(p)) throw vb_error(75, p);
    return p;
}

std::string mayusculas(const std::string& s) { return text::ucase(s); }

bool empieza(const std::string& nombre, std::string_view prefijo) { return mayusculas(nombre).rfind(prefijo, 0) == 0; }

bool es_texto_libre(const std::string& nombre) { return empieza(nombre, "DF") || empieza(nombre, "Z_"); }

// The regular files of a folder whose name ends in ".TXT" (any case), by name.
std::vector<std::string> archivos_txt(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (e.is_regular_file() && n.size() >= 4 && mayusculas(n.substr(n.size() - 4)) == ".TXT") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void vacia_carpeta(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (!e.is_directory()) fs::remove(e.path());
}

// Moves `de` to `a`, replacing a file there.
void mueve(const fs::path& de, const fs::path& a) {
    std::error_code ec;
    fs::rename(de, a, ec);
    if (ec) {
        fs::copy_file(de, a, fs::copy_options::overwrite_existing);
        fs::remove(de);
    }
}

// The first line of a file (Windows-1252 bytes) as the table readers see it; empty when the
// file holds none.
std::string primera_linea(const std::string& ruta) {
    const std::string bytes = binary_files::lee_archivo(ruta);
    std::string_view linea;
    return LectorLineas(bytes).siguiente(linea) ? std::string(linea) : std::string();
}

// The fields of a decoded line: the text before each separator; a text after the last one is
// dropped, as a record always ends with its separator.
std::vector<std::string> divide(const std::string& linea) {
    std::vector<std::string> campos;
    std::size_t inicio = 0;
    for (std::size_t fin; (fin = linea.find(kSeparadorPlano, inicio)) != std::string::npos; inicio = fin + 1)
        campos.push_back(linea.substr(inicio, fin - inicio));
    return campos;
}

// Checks a table file against its check line and rewrites it decoded (without the check
// line). False when the check line does not hold.
bool verifica_y_decodifica(const std::string& ruta) {
    if (!fnValidaSuma(ruta)) return false;
    const std::string leidos = binary_files::lee_archivo(ruta);
    LectorLineas lector(leidos);
    std::string bytes;
    bytes.reserve(leidos.size());
    // Every line but the last, the check line: each written once the next one shows.
    std::string_view linea, anterior;
    for (bool primera = true; lector.siguiente(linea); primera = false) {
        if (!primera) (bytes += text::utf8_to_cp1252(common::fnCodifica(anterior, 2))) += "\r\n";
        anterior = linea;
    }
    const std::string paso = binary_files::archivo_temporal(fs::path(ruta).parent_path().string());
    binary_files::escribe_archivo(paso, bytes);
    fs::rename(paso, ruta);
    return true;
}

// The steps both entry points share, from the checking of the unpacked files on.
std::string carga(const std::string& nombre, std::string& destino, int16_t modo, bool conversion) {
    const std::string de = carpeta(common::kCarpetaDeplano);
    const std::string a = carpeta(common::kCarpetaAplano);
    vacia_carpeta(a);
    for (const auto& n : archivos_txt(de)) {
        // An empty table file (a table without rows) has no check line to hold.
        std::error_code vacio;
        if (!es_texto_libre(n) && fs::file_size(de + n, vacio) != 0 && !verifica_y_decodifica(de + n))
            return rechaza_paquete(nombre, "su tabla " + n + " está incompleta o dañada (no pasa su verificación).");
        mueve(de + n, a + n);
    }
    files::checkpoint("package load: tables decoded");
    std::string id;
    fnLeeEmpresaPlano(id);
    if (conversion) {
        id = "9999";
    } else if (id.empty()) {
        // Without its register table the package names no report: said here, once.
        return rechaza_paquete(nombre, "no contiene un dictamen (le falta la tabla Empresa).");
    }
    const std::string base = common::path_in(a, id + std::string(common::kExtensionBase));
    if (fnCreaBaseTemporal(base) != 0) {
        set_mouse_pointer(MousePointer::Default);
        MsgBox("No es posible crear la base temporal, verifique que exista el archivo " +
                   common::program_path(common::kBaseFuente),
               vbCritical, common::gsTitulo);
        rechazo_avisado = true;
        return "";
    }
    common::pfProtegeBase(base, 1);
    std::vector<std::string> rechazadas;
    for (std::string n : archivos_txt(a)) {
        if (n.find("CUANT") != std::string::npos) {
            fs::rename(a + n, a + "CUANTITATIVOS.TXT");
            n = "CUANTITATIVOS.TXT";
        }
        if (TablaRechazada(n)) rechazadas.push_back(n);
        pfCargaTabla(base, n, a, conversion);
    }
    files::checkpoint("package load: tables loaded");
    // A table the package carries is loaded or named here: none is passed over in silence.
    if (!rechazadas.empty()) {
        std::string lista;
        for (const auto& n : rechazadas) lista += (lista.empty() ? "" : ", ") + n;
        set_mouse_pointer(MousePointer::Default);
        MsgBox("El archivo " + paquete_mostrado(nombre) +
                   " contiene tablas que no se cargaron porque su nombre no es el de una tabla del dictamen: " + lista +
                   ".",
               vbExclamation, common::gsTitulo);
    }
    std::error_code ec;
    fs::remove(common::resolve_path(de + nombre), ec);
    if (modo == 1 || modo == 2) destino = de;
    if (!destino.empty() && destino.back() != '/') destino += '/';
    fs::create_directories(destino);
    for (const auto& e : fs::directory_iterator(a)) {
        if (e.is_directory()) continue;
        const fs::path meta = fs::path(destino) / e.path().filename();
        fs::remove(meta, ec);
        mueve(e.path(), meta);
    }
    return conversion ? std::string("9999") : id;
}

// The fiscal year that a full package names in its trailer; "" when the package has no whole
// trailer or the field holds no four-digit year.
std::string ejercicio_del_paquete(const std::string& ruta) {
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec) || !ValidaEncabezado(ruta)) return "";
    const std::string anio = text::mid(ObtenEncabezadoF(ruta), 53, 4);
    if (anio.size() != 4 || anio.find_first_not_of("0123456789") != std::string::npos) return "";
    return anio;
}

}  // namespace

bool fnCargaRechazada() { return rechazo_avisado; }

std::string pfCargaDePlano(const std::string& nombre, std::string& destino, int16_t modo, const std::string& original) {
    rechazo_avisado = false;
    archivo_mostrado = original;
    const std::string paquete = common::path_in(carpeta(common::kCarpetaPlano), nombre);
    // A package is its header, its archive and its trailer: a file without them is refused
    // before anything of it is read.
    if (const std::string falla = FallaMarcoPaquete(paquete); !falla.empty()) return rechaza_paquete(nombre, falla);
    // The tables' layouts follow the fiscal year: a package of another year than the current one
    // is loaded with the layouts of its own year, which its trailer names.
    struct Ejercicio {
        std::string guardado = common::gsEjercicio;
        ~Ejercicio() { common::gsEjercicio = guardado; }
    } ejercicio;
    if (const std::string anio = ejercicio_del_paquete(paquete); !anio.empty()) common::gsEjercicio = anio;
    pfQuitaEncabezado(paquete);
    if (!pfDescomprimeDic(nombre)) return "";
    return carga(nombre, destino, modo, false);
}

std::string pfCargaDePlanoConver(const std::string& nombre, std::string& destino, int16_t modo) {
    rechazo_avisado = false;
    archivo_mostrado.clear();
    if (!pfDescomprimeDic(nombre)) return "";
    return carga(nombre, destino, modo, true);
}

void pfQuitaEncabezado(const std::string& ruta) {
    // Streams the package past its header into a private file beside it, then renames that file
    // over the package: any size, and the package stays whole when a step fails.
    std::string paso;
    try {
        const fs::path real = common::resolve_path(ruta);
        paso = binary_files::archivo_temporal(real.parent_path().string());
        {
            std::ifstream in(real, std::ios::binary);
            std::ofstream out(paso, std::ios::binary | std::ios::trunc);
            if (!in || !out) throw vb_error(75);
            in.seekg(static_cast<std::streamoff>(kLargoEncabezadoDic));
            // Left uninitialised: the reads fill it.
            constexpr std::size_t kBloque = 1 << 16;
            const std::unique_ptr<char[]> bloque(new char[kBloque]);
            while (in) {
                in.read(bloque.get(), static_cast<std::streamsize>(kBloque));
                out.write(bloque.get(), in.gcount());
            }
            if (!out.flush()) throw vb_error(61);
        }
        fs::rename(paso, real);
    } catch (const std::exception&) {
        std::error_code ec;
        if (!paso.empty()) fs::remove(paso, ec);
    }
}

bool pfDescomprimeDic(const std::string& nombre) {
    // The package is unpacked in a private folder of TMPZIP, which the load holds: another
    // program's start leaves it alone, and two loads never meet there. TMPZIP goes at the end
    // unless another load holds it.
    struct Desempaque {
        std::string tmpzip;
        std::optional<files::FolderUse> uso;
        std::optional<files::TempFolder> propia;
        ~Desempaque() {
            propia.reset();
            uso.reset();
            files::remove_unless_held(tmpzip);
        }
    } desempaque{carpeta(common::kCarpetaTmpZip), {}, {}};
    auto rechaza = [&](const std::string& motivo) {
        rechaza_paquete(nombre, motivo);
        return false;
    };
    desempaque.uso.emplace(desempaque.tmpzip);
    try {
        desempaque.propia.emplace(desempaque.tmpzip, "carga-");
    } catch (const VbError& e) {
        const std::string disco = common::falla_de_disco(e);
        if (disco.empty()) throw;
        return rechaza(disco + ".");
    }
    const std::string tmp = desempaque.propia->path().string() + "/";
    const std::string de = carpeta(common::kCarpetaDeplano);
    const std::string paquete = common::path_in(carpeta(common::kCarpetaPlano), nombre);
    std::vector<fs::path> miembros;
    try {
        // The package's trailer follows the archive: the archive alone (up to the end of its
        // central directory record) is unpacked.
        const std::string archivo = binary_files::archivo_temporal(tmp);
        binary_files::escribe_archivo(archivo, SoloArchivo(binary_files::lee_archivo(paquete)));
        miembros =
            zip::extract_all(archivo, tmp + "m", {}, common::limits_of_package(), common::progress_window_turns());
    } catch (const zip::ArchiveRefused& e) {
        return rechaza(common::motivo_de_rechazo(e, common::ClaseArchivo::Paquete));
    } catch (const VbError& e) {
        if (e.number() == zip::kErrFileNotFound) return rechaza("no existe.");
        // A disk that cannot take the unpacked files is named in its own words.
        if (const std::string disco = common::falla_de_disco(e); !disco.empty()) return rechaza(disco + ".");
        return rechaza("no se pudo leer o desempacar (error " + std::to_string(e.number()) + ": " + e.description() +
                       ").");
    }
    files::checkpoint("package load: unpacked");
    if (miembros.empty()) return rechaza("no contiene ningún archivo.");
    // A package holds the files of one folder; a member anywhere else could stand in for one
    // of them under the same file name.
    const fs::path base = fs::path(tmp + "m").lexically_normal();
    const fs::path carpeta_paquete = miembros.front().parent_path().lexically_normal();
    for (const auto& m : miembros)
        if (m.parent_path().lexically_normal() != carpeta_paquete)
            return rechaza("el archivo " + m.lexically_relative(base).generic_string() + " está fuera de la carpeta " +
                           carpeta_paquete.lexically_relative(base).generic_string() +
                           " que contiene los archivos del paquete.");
    for (const auto& m : miembros) fs::copy_file(m, fs::path(de) / m.filename(), fs::copy_options::overwrite_existing);
    return true;
}

std::string_view SoloArchivo(std::string_view bytes) {
    // The end-of-central-directory record: signature, 16 bytes, the comment's length (2 bytes,
    // little-endian), the comment. The last record whose comment ends inside the bytes wins.
    static constexpr std::string_view kFirma("PK\x05\x06", 4);
    for (std::size_t p = bytes.rfind(kFirma); p != std::string_view::npos;
         p = p ? bytes.rfind(kFirma, p - 1) : std::string_view::npos) {
        if (p + 22 > bytes.size()) continue;
        const std::size_t comentario =
            static_cast<unsigned char>(bytes[p + 20]) | (static_cast<unsigned char>(bytes[p + 21]) << 8);
        if (p + 22 + comentario <= bytes.size()) return bytes.substr(0, p + 22 + comentario);
        if (p == 0) break;
    }
    return bytes;
}

int16_t fnCreaBaseTemporal(const std::string& ruta) {
    try {
        std::error_code ec;
        fs::remove(ruta, ec);
        if (fs::exists(ruta)) return 2;
        const fs::path fuente = common::program_path(common::kBaseFuente);
        if (!fs::is_regular_file(fuente)) return 1;
        fs::copy_file(fuente, ruta);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

void fnLeeEmpresaPlano(std::string& id) {
    id.clear();
    common::gsEmpresaPlano.clear();
    const fs::path ruta = common::path_in(common::program_folder(common::kCarpetaAplano), "empresa.txt");
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec) || fs::file_size(ruta, ec) == 0) return;
    const auto campos = divide(text::cp1252_to_utf8(primera_linea(ruta.string())));
    if (campos.size() < 12) throw vb_error(9, "Empresa has fewer than twelve fields");
    id = text::format(Variant(campos[0]), "0000");
    common::gsEmpresaPlano = campos[11];
}

int16_t fnCuentaCampos(std::string_view linea) {
    return static_cast<int16_t>(std::count(linea.begin(), linea.end(), kSeparadorPlano));
}

bool NombreTablaValido(std::string_view tabla) {
    const bool alfabeto = !tabla.empty() && std::all_of(tabla.begin(), tabla.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (alfabeto) return true;
    // A questionnaire's tables carry its sheet name, which may hold a blank ("X_CUESTIONARIO DF",
    // with its title and index tables "TX_..." and "IX_..."); the name is always quoted with [].
    for (const std::string_view prefijo : {"X_", "TX_", "IX_"})
        if (tabla.size() > prefijo.size() && tabla.substr(0, prefijo.size()) == prefijo)
            return workbook::annex_keys::es_cuestionario(std::string(tabla.substr(prefijo.size())));
    return false;
}

bool TablaRechazada(const std::string& nombre) {
    const std::string n = mayusculas(nombre);
    if (es_texto_libre(nombre) || n == "REPDIFR.TXT") return false;
    return !NombreTablaValido(text::replace_all(n, ".TXT", ""));
}

void pfCargaTabla(const std::string& base, const std::string& nombre, const std::string& dir, bool sin_ancho) {
    const std::string n = mayusculas(nombre);
    if (es_texto_libre(nombre)) return;
    if (n == "REPDIFR.TXT") {
        fs::remove(dir + nombre);
        return;
    }
    const int16_t campos = fnCuentaCampos(primera_linea(dir + nombre));
    const std::string tabla = text::replace_all(n, ".TXT", "");
    if (campos < 2 || !NombreTablaValido(tabla)) return;
    pfCreaTablaPlano(base, tabla, campos, sin_ancho);
    pfLlenaTablaPlano(base, dir, nombre, campos, tabla);
    std::error_code ec;
    fs::remove(dir + nombre, ec);
}

void pfLlenaTablaPlano(const std::string& base, const std::string& dir, const std::string& nombre, int16_t campos,
                       const std::string& tabla) {
    if (!NombreTablaValido(tabla)) throw vb_error(5, "table " + tabla);
    const bool cuantitativos = mayusculas(nombre).find("CUANTITATIVOS") != std::string::npos;
    db::Database b = db::Database::open(base);
    db::Database::Transaction tx(b);
    db::Recordset rs = b.open_recordset("SELECT * FROM [" + tabla + "]", db::RecordsetType::Dynaset);
    int esp_tipo = -1, emp_ruta = -1;
    std::vector<bool> texto(static_cast<std::size_t>(rs.field_count()));
    std::vector<bool> numero(static_cast<std::size_t>(rs.field_count()));
    for (int i = 0; i < rs.field_count(); ++i) {
        if (rs.field_name(i) == "ESP_TIPO") esp_tipo = i;
        if (rs.field_name(i) == "EMP_RUTA") emp_ruta = i;
        const auto t = rs.field_type(i);
        texto[static_cast<std::size_t>(i)] = t == db::FieldType::Text || t == db::FieldType::Memo;
        numero[static_cast<std::size_t>(i)] = t >= db::FieldType::Byte && t <= db::FieldType::Double;
    }
    const std::string leidos = binary_files::lee_archivo(dir + nombre);
    LectorLineas lector(leidos);
    for (std::string_view bytes; lector.siguiente(bytes);) {
        if (bytes.empty()) continue;
        const std::string linea = text::cp1252_to_utf8(bytes);
        const auto valores = divide(linea);
        if (valores.size() < static_cast<std::size_t>(campos))
            throw vb_error(5, "a line of " + nombre + " has too few fields");
        if (cuantitativos && valores[0].empty()) continue;
        rs.add_new();
        for (int i = 0; i < campos; ++i) {
            if (i >= rs.field_count())
                throw VbError(db::kErrItemNotFound, "El archivo " + nombre + " tiene " + std::to_string(campos) +
                                                        " campos y la tabla " + tabla + " solo " +
                                                        std::to_string(rs.field_count()) + ".");
            // A text where a number belongs is named here: the engine would only say "type mismatch".
            if (numero[static_cast<std::size_t>(i)] && !valores[i].empty() && !text::is_numeric(Variant(valores[i])))
                throw VbError(db::kErrDataTypeMismatch, "El valor \"" + valores[i] + "\" del campo " +
                                                            rs.field_name(i) + " del archivo " + nombre +
                                                            " no es un número.");
            try {
                // The writers write a Null as an empty field: an empty number reads back as Null.
                if (i == esp_tipo && valores[i].empty())
                    rs.set_field(i, Variant(int32_t{0}));
                // The package carries the report's folder upper-cased: it is kept as the folder is
                // spelled on disk, where it exists.
                else if (i == emp_ruta)
                    rs.set_field(i, Variant(common::path_in(valores[i], "")));
                else if (valores[i].empty() && !texto[static_cast<std::size_t>(i)])
                    rs.set_field(i, Variant::null());
                else
                    rs.set_field(i, Variant(valores[i]));
            } catch (const VbError& e) {
                throw VbError(e.number(), "El valor \"" + valores[i] + "\" del campo " + rs.field_name(i) +
                                              " del archivo " + nombre + " no es válido para la tabla " + tabla + ".");
            }
        }
        try {
            rs.update();
        } catch (const VbError& e) {
            throw VbError(e.number(), "Un registro del archivo " + nombre + " no se pudo guardar en la tabla " + tabla +
                                          " (error " + std::to_string(e.number()) + ").");
        }
    }
    tx.commit();
}

}  // namespace korvel::package
