#include "lifecycle/restore_set.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <regex>

#include "common/base_lock.h"
#include "common/fallas_de_disco.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "common/register.h"
#include "lifecycle/files.h"
#include "lifecycle/master_records.h"
#include "lifecycle/services.h"
#include "lifecycle/staged_checks.h"
#include "platform/db/database.h"
#include "platform/db/errors.h"
#include "platform/files/files.h"
#include "platform/interaction/interaction.h"
#include "platform/text/cp1252.h"
#include "platform/text/records.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "platform/xl/calculation_bound.h"

namespace fs = std::filesystem;

namespace korvel::lifecycle {
namespace {

constexpr const char* kPrefijo = ".restauracion-";
constexpr const char* kPlan = "plan.txt";
constexpr const char* kCabecera = "KORVEL-RESTAURACION 1";

VbError plan_invalido(const fs::path& plan) { return VbError(75, "Plan de restauración no válido: " + plan.string()); }

// A plain name of a file of the set's folder.
bool nombre_simple(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

void renombra(const fs::path& de, const fs::path& a) {
    std::error_code ec;
    fs::rename(de, a, ec);
    if (ec) throw vb_error(vb_error_for_errno(ec.value()), a.string());
}

// The names of a report's files that carry its number: its database and its free texts
// ("0005.mdb", "0005OP.txt"). The name `nombre` with the number `de` carries `a` instead; "" when
// it carries no number `de`.
std::string con_otro_numero(const std::string& nombre, int de, int a) {
    const std::string base_de = common::report_db_name(de), base_a = common::report_db_name(a);
    const std::string raiz_de = base_de.substr(0, base_de.size() - common::kExtensionBase.size());
    const std::string raiz_a = base_a.substr(0, base_a.size() - common::kExtensionBase.size());
    bool numerado = text::same_name(nombre, base_de);
    for (const std::string_view sufijo : common::kTextosJuegoAntiguo)
        numerado = numerado || text::same_name(nombre, common::free_text_name(raiz_de, sufijo));
    return numerado ? raiz_a + nombre.substr(raiz_de.size()) : std::string();
}

// The file name under which `destino` (a file of `carpeta`) stands on disk, in the spelling it
// already has.
std::string nombre_en(const std::string& carpeta, const std::string& destino) {
    const fs::path p(resolved_path(destino));
    if (fs::path(resolved_path(carpeta)) / "" != p.parent_path() / "" || !nombre_simple(p.filename().string()))
        throw VbError(75, "El archivo " + destino + " no está en la carpeta " + carpeta);
    return p.filename().string();
}

struct PlanDeRestauracion {
    std::vector<RestoreSet::Preparado> archivos;
    std::vector<std::string> borrar;
    // The register work: an archive's row (master, carpeta, id, registro) or the master
    // records of an installed database (ejercicio, base, id, carpeta, modo).
    std::string master, carpeta, ejercicio, base;
    bool base_privada = false;  // `base` is a file kept in the private folder
    std::string personas;       // the archive's people, a file kept in the private folder
    int16_t id = 0, modo = 0;
    RegisterText registro;

    std::string text() const {
        std::string t = std::string(kCabecera) + "\n";
        for (const auto& [preparado, nombre, enlazado] : archivos)
            t += "archivo\t" + text::record_field(preparado) + "\t" + text::record_field(nombre) +
                 (enlazado.empty() ? "" : "\t" + text::record_field(enlazado)) + "\n";
        for (const auto& nombre : borrar) t += "borra\t" + text::record_field(nombre) + "\n";
        if (!master.empty()) {
            t += "registro\t" + text::record_field(master) + "\t" + std::to_string(id) + "\t" +
                 text::record_field(carpeta);
            for (size_t i = 1; i < registro.valores.size(); ++i) t += "\t" + text::record_field(registro.valores[i]);
            t += "\n";
        }
        if (!personas.empty()) t += "personas\t" + text::record_field(personas) + "\n";
        if (!base.empty())
            t += "maestra\t" + text::record_field(ejercicio) + "\t" + text::record_field(base) + "\t" +
                 std::to_string(id) + "\t" + text::record_field(carpeta) + "\t" + std::to_string(modo) +
                 (base_privada ? "\tprivada" : "") + "\n";
        return t + "fin\n";
    }

    static PlanDeRestauracion read(const fs::path& ruta) {
        const std::string bytes = files::read_file(ruta);
        PlanDeRestauracion p;
        std::vector<std::string> lineas;
        for (size_t inicio = 0; inicio < bytes.size();) {
            const size_t fin = bytes.find('\n', inicio);
            if (fin == std::string::npos) throw plan_invalido(ruta);
            lineas.push_back(bytes.substr(inicio, fin - inicio));
            inicio = fin + 1;
        }
        if (lineas.size() < 2 || lineas.front() != kCabecera || lineas.back() != "fin") throw plan_invalido(ruta);
        static const std::regex kPreparado("nuevo-[0-9]+");
        for (size_t i = 1; i + 1 < lineas.size(); ++i) {
            const auto c = text::record_fields(lineas[i]);
            if (c[0] == "archivo" && (c.size() == 3 || (c.size() == 4 && fs::path(c[3]).is_absolute())) &&
                std::regex_match(c[1], kPreparado) && nombre_simple(c[2])) {
                p.archivos.push_back({c[1], c[2], c.size() == 4 ? c[3] : std::string()});
            } else if (c[0] == "borra" && c.size() == 2 && nombre_simple(c[1])) {
                p.borrar.push_back(c[1]);
            } else if (c[0] == "personas" && c.size() == 2 && std::regex_match(c[1], kPreparado)) {
                p.personas = c[1];
            } else if (c[0] == "registro" && c.size() == 4 + p.registro.valores.size() - 1) {
                p.master = c[1];
                p.id = static_cast<int16_t>(std::stoi(c[2]));
                p.carpeta = c[3];
                for (size_t k = 1; k < p.registro.valores.size(); ++k) p.registro.valores[k] = c[3 + k];
            } else if (c[0] == "maestra" && nombre_simple(c[2]) &&
                       (c.size() == 6 || (c.size() == 7 && c[6] == "privada" && std::regex_match(c[2], kPreparado)))) {
                p.base_privada = c.size() == 7;
                p.ejercicio = c[1];
                p.base = c[2];
                p.id = static_cast<int16_t>(std::stoi(c[3]));
                p.carpeta = c[4];
                p.modo = static_cast<int16_t>(std::stoi(c[5]));
            } else {
                throw plan_invalido(ruta);
            }
        }
        return p;
    }

    // Puts the files in place; what was done already is skipped.
    void apply(const fs::path& carpeta_set, const fs::path& privada) const {
        for (const auto& [preparado, nombre, enlazado] : archivos) {
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(privada / preparado, ec))) continue;
            if (enlazado.empty())
                renombra(privada / preparado, carpeta_set / nombre);
            else
                move_over((privada / preparado).string(), enlazado);
        }
        for (const auto& nombre : borrar) {
            std::error_code ec;
            fs::remove(carpeta_set / nombre, ec);
            if (ec) throw vb_error(vb_error_for_errno(ec.value()), (carpeta_set / nombre).string());
        }
        files::sync_folder(carpeta_set);
    }

    // The master database the register work writes: the archive's, or that of the installed
    // database's year; "" when the set has no register work.
    std::string maestra() const {
        if (!master.empty()) return master;
        return base.empty() ? std::string() : common::fnNombreMaster(ejercicio, "1");
    }

    // The register work, once the files are in place, in the master database `m` open under the
    // caller's write transaction: the archive's row and the people it names, or the installed
    // database's master records. Returns the report type of the master records.
    // The people the master database held with other values, and keeps, go in `conservadas`.
    int16_t register_work(const fs::path& carpeta_set, const fs::path& privada, db::Database& m,
                          std::vector<std::string>* conservadas = nullptr) const {
        if (!master.empty()) {
            escribe_registro(m, registro, id, carpeta);
            if (!personas.empty())
                agrega_personas(m, (privada / personas).string(), rfcs_del_registro(registro),
                                std::string(common::kPersonasRespaldo), conservadas);
        }
        if (base.empty()) return 0;
        struct Anio {
            std::string guardado = common::gsEjercicio;
            ~Anio() { common::gsEjercicio = guardado; }
        } anio;
        common::gsEjercicio = ejercicio;
        return register_master_records(m, ruta_base(carpeta_set, privada), id, carpeta, modo, conservadas);
    }

    // Once the register work is committed: the installed database no longer holds what moved.
    void after_register(const fs::path& carpeta_set, const fs::path& privada) const {
        if (!base.empty()) drop_moved_tables(ruta_base(carpeta_set, privada));
    }

    // The register work whole, in a write of the master database of its own (the next start's).
    void register_alone(const fs::path& carpeta_set, const fs::path& privada) const {
        const std::string ruta = maestra();
        if (ruta.empty()) return;
        if (!file_exists(ruta)) throw vb_error(kErrVbFileNotFound, ruta);
        common::BaseAbierta b(ruta);
        common::EscrituraDelRegistro escritura(*b, ruta);
        register_work(carpeta_set, privada, *b);
        escritura.commit();
        b.close();
        after_register(carpeta_set, privada);
    }

    // Why the installed database of the set is not one whose records may go into the master
    // database (revisa_tablas_del_dictamen), looked at where it stands now: staged in the
    // private folder, or already in place. "" when it is, or when the set installs none.
    std::string base_no_entera(const fs::path& carpeta_set, const fs::path& privada) const {
        if (base.empty()) return "";
        std::string ruta = ruta_base(carpeta_set, privada);
        for (const auto& a : archivos) {
            std::error_code ec;
            if (!base_privada && a.nombre == base && fs::exists(fs::symlink_status(privada / a.preparado, ec)))
                ruta = (privada / a.preparado).string();
        }
        return revisa_tablas_del_dictamen(ruta, base);
    }

private:
    std::string ruta_base(const fs::path& carpeta_set, const fs::path& privada) const {
        return ((base_privada ? privada : carpeta_set) / base).string();
    }
};

// Errors by which the register refuses a row for its values, which no later try mends.
bool refusal_by_value(long numero) {
    return numero == db::kErrFieldTooSmall || numero == db::kErrFieldRequired || numero == db::kErrZeroLength ||
           numero == db::kErrDataTypeMismatch || numero == 13 || numero == 6;
}

// The set is done: the plan goes first, so that a run killed while removing the rest never
// carries out the set again.
void termina(const fs::path& privada) {
    std::error_code ec;
    fs::remove(privada / kPlan, ec);
    if (ec) throw vb_error(vb_error_for_errno(ec.value()), (privada / kPlan).string());
    files::sync_folder(privada);
    files::remove_scratch(privada);
}

// Finishes the sets in `carpeta` whose plan stands and, with `sin_plan`, removes those without
// one. Never throws: a set that cannot be finished stays, and the log says why.
void termina_juegos(const std::string& carpeta, bool sin_plan) {
    static const std::regex kSet(std::string("\\") + kPrefijo + "[A-Za-z0-9]{6}");
    std::error_code ec;
    const fs::path dir(resolved_path(carpeta));
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::error_code ec2;
        if (!std::regex_match(e.path().filename().string(), kSet) || e.is_symlink(ec2) || !e.is_directory(ec2))
            continue;
        // A set a live run holds is that run's to finish; one this takes is finished by this
        // alone.
        const files::Hold tenido = files::Hold::take(e.path());
        if (!tenido) continue;
        try {
            const fs::path plan = e.path() / kPlan;
            // Without a plan only a set a run made (its mark) goes: a user's folder of that name
            // stays. A plan is a run's own text, whatever build wrote it.
            if (!fs::exists(fs::symlink_status(plan, ec2))) {
                if (sin_plan && files::is_scratch(e.path())) files::remove_scratch(e.path());
                continue;
            }
            const auto p = PlanDeRestauracion::read(plan);
            // A database that is not whole never reaches the master database, nor its place: a
            // set planned by an earlier build over one would fail again at every start, its
            // people added anew each time.
            if (const std::string motivo = p.base_no_entera(dir, e.path()); !motivo.empty()) {
                common::log_error("finish_restore_sets", 0,
                                  "Se descarta la restauración " + e.path().string() + ": " + motivo);
                termina(e.path());
                continue;
            }
            p.apply(dir, e.path());
            try {
                p.register_alone(dir, e.path());
            } catch (const VbError& x) {
                // A row the register refuses by its values never goes in: the set is dropped.
                if (!refusal_by_value(x.number())) throw;
                common::log_error("finish_restore_sets", x.number(),
                                  "Se descarta la restauración " + e.path().string() + ": " + x.description());
            }
            termina(e.path());
        } catch (const std::exception& x) {
            common::log_error("finish_restore_sets", x);
        }
    }
}

}  // namespace

RestoreSet::RestoreSet(const std::string& carpeta) : carpeta_(carpeta) {
    // A set that an earlier run of this session could not finish goes first, so that it never
    // lands over this one at the next start.
    termina_juegos(carpeta, false);
    // Held while this set lives, so that no other program's start finishes or removes it.
    try {
        auto [privada, tenida] = files::make_held_folder(resolved_path(carpeta), kPrefijo);
        privada_ = privada.string();
        tenida_ = std::move(tenida);
    } catch (const VbError& e) {
        throw vb_error(vb_error_for_errno(e.cause()), carpeta);
    }
    files::checkpoint("restore set: made");
}

RestoreSet::~RestoreSet() {
    // A set whose plan stands and could not be carried out is left, unheld, for the next start.
    if (pendiente_) return;
    files::remove_scratch(privada_);
}

std::string RestoreSet::replace(const std::string& origen, const std::string& destino) {
    return stage(origen, destino, true);
}

std::string RestoreSet::copy(const std::string& origen, const std::string& destino) {
    return stage(origen, destino, false);
}

std::string RestoreSet::stage(const std::string& origen, const std::string& destino, bool mover) {
    const std::string nombre = nombre_en(carpeta_, destino);
    // Only a file is replaced: anything else in the way would stop the set half done. A link
    // stays a link: the file it leads to gets the new one, as a save through it would.
    const std::string en_la_carpeta = (fs::path(resolved_path(carpeta_)) / nombre).string();
    const std::string lleva_a = through_link(en_la_carpeta);
    const std::string enlazado = lleva_a == en_la_carpeta ? std::string() : lleva_a;
    retiene(nombre);
    const std::string preparado = "nuevo-" + std::to_string(guardados_++);
    const fs::path a = fs::path(privada_) / preparado;
    std::error_code ec;
    if (mover) fs::rename(resolved_path(origen), a, ec);
    if (!mover || ec) files::copy_file(resolved_path(origen), a);
    // A workbook keeps the mode of the one it replaces, as a save keeps it: one the user made
    // read-only stays so.
    if (text::ucase(nombre).ends_with(".XLS")) {
        const auto antes = fs::status(lleva_a, ec);
        if (!ec && fs::is_regular_file(antes)) fs::permissions(a, antes.permissions() & fs::perms::mask, ec);
    }
    // A name replaced is never also deleted: a set finished twice would delete the new file.
    std::erase_if(borrar_, [&](const std::string& b) { return text::same_name(b, nombre); });
    archivos_.push_back({preparado, nombre, enlazado});
    files::checkpoint("restore set: file staged");
    return a.string();
}

std::string RestoreSet::keep(const std::string& origen) {
    const fs::path a = fs::path(privada_) / ("nuevo-" + std::to_string(guardados_++));
    files::copy_file(resolved_path(origen), a);
    return a.string();
}

void RestoreSet::remove(const std::string& destino) {
    if (!file_exists(destino)) return;
    const std::string nombre = nombre_en(carpeta_, destino);
    for (const auto& a : archivos_)
        if (text::same_name(a.nombre, nombre)) return;
    retiene(nombre);
    borrar_.push_back(nombre);
}

int16_t RestoreSet::build_workbook(const std::string& base,
                                   const std::vector<std::pair<std::string, std::string>>& textos,
                                   const std::string& id,
                                   const std::function<std::string(const std::string& copia)>& master_para,
                                   const std::string& libro, int16_t tipo, int16_t vista) {
    const fs::path obra = fs::path(privada_) / "libro";
    fs::create_directories(obra);
    const std::string carpeta_obra = obra.string() + "/";
    const std::string copia = carpeta_obra + id + std::string(common::kExtensionBase);
    files::copy_file(resolved_path(base), copia);
    for (const auto& [hallado, instalado] : textos)
        files::copy_file(resolved_path(hallado), obra / fs::path(instalado).filename());
    const std::string master = master_para(copia);
    const std::string nombre = fs::path(libro).filename().string();
    set_mouse_pointer(MousePointer::Default);
    common::pfEscribeLog("Se está generando el archivo de excel, por favor espere...", false);
    int16_t r = 0;
    {
        // The engine builds under the bound of a workbook taken in from outside: one whose
        // formulas pass it is refused, whatever the engine made of the error it met.
        xl::CalculationBound acotado;
        r = report_services().build_rebuilt_workbook(master, carpeta_obra, id, nombre, tipo, vista, carpeta_);
        if (acotado.exceeded()) return kCalculoExcesivo;
    }
    if (r != 0) return r;
    set_mouse_pointer(MousePointer::Hourglass);
    replace(carpeta_obra + nombre, libro);
    return 0;
}

void RestoreSet::retiene(const std::string& nombre) {
    if (!text::ucase(nombre).ends_with(".XLS")) return;
    for (const std::string& r : retenidos_)
        if (text::same_name(r, nombre)) return;
    cerrojos_.emplace_back(fs::path(resolved_path(carpeta_)) / nombre);
    retenidos_.push_back(nombre);
}

void RestoreSet::register_row(const std::string& master, const RegisterText& r, int16_t id,
                              const std::string& personas) {
    master_ = master;
    registro_ = r;
    id_ = id;
    personas_ = personas.empty() ? std::string() : fs::path(personas).filename().string();
}

void RestoreSet::master_records(const std::string& ejercicio, const std::string& base, int16_t id,
                                const std::string& carpeta, int16_t modo) {
    ejercicio_ = ejercicio;
    base_privada_ = fs::path(base).parent_path() == fs::path(privada_);
    base_ = base_privada_ ? fs::path(base).filename().string() : nombre_en(carpeta_, base);
    id_ = id;
    carpeta_registro_ = carpeta;
    modo_ = modo;
}

void RestoreSet::numbered(const std::string& corto, int16_t previsto) {
    corto_ = corto;
    id_ = previsto;
}

void RestoreSet::renumera(db::Database& m) {
    if (corto_.empty()) return;
    const Variant p[] = {Variant(corto_)};
    auto rs = m.open_recordset("SELECT EMP_ID FROM [EMPRESA] WHERE [EMP_NCORTO] = ?", db::RecordsetType::Snapshot, p);
    int16_t elegido = 0;
    for (; !rs.eof(); rs.move_next()) elegido = text::cint(rs.field(0));
    if (elegido == 0) elegido = common::siguiente_id(m);
    if (elegido == 0) throw VbError(6, "El registro de dictámenes del ejercicio está lleno");
    if (elegido == id_) return;
    // Another program registered a report under the number these files were named by: they go
    // in under the one the register gives now, into names that hold nothing.
    const fs::path carpeta(resolved_path(carpeta_));
    const auto nuevo_nombre = [&](std::string& nombre) {
        const std::string otro = con_otro_numero(nombre, id_, elegido);
        if (otro.empty()) return;
        if (file_exists((carpeta / otro).string()))
            throw VbError(kErrFileAlreadyExists, "El dictamen recibe el número " + std::to_string(elegido) +
                                                     " del registro, y la carpeta " + carpeta_ +
                                                     " ya tiene el archivo " + otro + ", que no es suyo.");
        nombre = otro;
    };
    for (Preparado& a : archivos_) nuevo_nombre(a.nombre);
    for (std::string& b : borrar_) nuevo_nombre(b);
    if (!base_privada_ && !base_.empty()) nuevo_nombre(base_);
    id_ = elegido;
}

int16_t RestoreSet::commit(db::Database* registro) {
    PlanDeRestauracion p;
    p.master = master_;
    p.ejercicio = ejercicio_;
    p.base = base_;
    // The register's write comes first: a master database that another program keeps busy
    // refuses the set before anything is replaced, and the number, the row and the people then
    // go in with the files or not at all.
    const std::string maestra = p.maestra();
    std::optional<common::BaseAbierta> propia;
    db::Database* m = registro;
    if (!maestra.empty() && !m) {
        if (!file_exists(maestra)) throw vb_error(kErrVbFileNotFound, maestra);
        propia.emplace(maestra);
        m = &**propia;
    }
    std::optional<common::EscrituraDelRegistro> escritura;
    if (m) {
        escritura.emplace(*m, maestra);
        renumera(*m);
    }
    p.archivos = archivos_;
    p.borrar = borrar_;
    p.carpeta = base_.empty() ? carpeta_ : carpeta_registro_;
    p.id = id_;
    p.registro = registro_;
    p.base = base_;
    p.base_privada = base_privada_;
    p.modo = modo_;
    p.personas = personas_;
    // A row the register would refuse stops the set before its plan stands.
    if (!master_.empty()) {
        if (const std::string motivo = revisa_registro(*m, registro_, p.carpeta); !motivo.empty())
            throw VbError(db::kErrFieldTooSmall, motivo);
    }
    const fs::path privada(privada_), carpeta(resolved_path(carpeta_));
    files::write_file(privada / kPlan, p.text());
    files::sync_folder(carpeta);
    pendiente_ = true;
    files::checkpoint("restore set: plan written");
    p.apply(carpeta, privada);
    files::checkpoint("restore set: files in place");
    int16_t tipo = 0;
    if (m) {
        try {
            conservadas_.clear();
            tipo = p.register_work(carpeta, privada, *m, &conservadas_);
            escritura->commit();
        } catch (const VbError& e) {
            // Told in the user's words; the set stands for the next start.
            throw VbError(e.number(),
                          "el dictamen no pasó a la base de datos maestra: " + common::falla_de_base(e, maestra),
                          e.cause(), e.item());
        }
        p.after_register(carpeta, privada);
    }
    files::checkpoint("restore set: registered");
    termina(privada);
    pendiente_ = false;
    // The workbooks stand whole: whoever opens them next takes their locks anew.
    cerrojos_.clear();
    retenidos_.clear();
    return tipo;
}

void escribe_registro(db::Database& base, const RegisterText& r, int16_t id, const std::string& carpeta) {
    const auto& v = r.valores;
    const Variant p[] = {Variant(v[11])};
    auto rs = base.open_recordset("select * from [EMPRESA] where [EMP_NCORTO] = ?", db::RecordsetType::Dynaset, p);
    if (rs.eof()) {
        rs.add_new();
    } else {
        rs.move_last();
        rs.edit();
    }
    rs.set_field("EMP_ID", Variant(id));
    rs.set_field("PER_RFC", Variant(v[2]));
    rs.set_field("PER_RFC2", Variant(v[3]));
    rs.set_field("PER_RFC3", Variant(v[4]));
    rs.set_field("DIC_TIPO", Variant(text::cint(Variant(v[5]))));
    rs.set_field("EMP_RUTA", Variant(carpeta));
    rs.set_field("PER_RFC4", Variant(v[7]));
    rs.set_field("PER_RFC5", Variant(v[8]));
    rs.set_field("PER_RFC6", Variant(v[9]));
    rs.set_field("PER_RFC7", Variant(v[10]));
    rs.set_field("EMP_NCORTO", Variant(v[11]));
    rs.set_field("FOLIO_ENV", Variant(v[13]));
    rs.set_field("ESP_TIPO", Variant(text::cint(Variant(v[14]))));
    rs.update();
}

std::string revisa_registro(db::Database& base, const RegisterText& r, const std::string& carpeta) {
    // The register text's values by the column they go to; the folder is the destination's.
    struct Columna {
        int indice;  // 0: the folder
        const char* nombre;
    };
    static constexpr Columna kColumnas[] = {{2, "PER_RFC"},   {3, "PER_RFC2"},    {4, "PER_RFC3"},   {5, "DIC_TIPO"},
                                            {0, "EMP_RUTA"},  {7, "PER_RFC4"},    {8, "PER_RFC5"},   {9, "PER_RFC6"},
                                            {10, "PER_RFC7"}, {11, "EMP_NCORTO"}, {13, "FOLIO_ENV"}, {14, "ESP_TIPO"}};
    const auto& v = r.valores;
    const std::string corto = text::trim(v[11]);
    if (corto.empty() || corto == "." || corto == ".." || std::any_of(corto.begin(), corto.end(), [](char c) {
            return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        }))
        return "el nombre corto del dictamen (" + text::trim(v[11]) + ") no es un nombre de archivo válido.";
    const std::vector<db::FieldDef> campos = base.table_fields("EMPRESA");
    for (const Columna& c : kColumnas) {
        const auto campo = std::find_if(campos.begin(), campos.end(),
                                        [&](const db::FieldDef& f) { return text::same_name(f.name, c.nombre); });
        if (campo == campos.end()) continue;  // an older register: its write names the missing field
        const std::string& valor = c.indice == 0 ? carpeta : v[c.indice];
        if (campo->type == db::FieldType::Text && text::len(valor) > campo->size)
            return "el campo " + std::string(c.nombre) + " (" + valor + ") tiene " + std::to_string(text::len(valor)) +
                   " caracteres y el registro de dictámenes admite " + std::to_string(campo->size) + ".";
        if (campo->type == db::FieldType::Integer || campo->type == db::FieldType::Byte ||
            campo->type == db::FieldType::Long) {
            const Variant n(valor);
            const double d = text::is_numeric(n) ? text::val(valor) : -1e9;
            if (!text::is_numeric(n) || d < -32768 || d > 32767)
                return "el campo " + std::string(c.nombre) + " (" + valor + ") no es un número válido.";
        }
    }
    return "";
}

void finish_restore_sets(const std::string& carpeta) { termina_juegos(carpeta, true); }

}  // namespace korvel::lifecycle
