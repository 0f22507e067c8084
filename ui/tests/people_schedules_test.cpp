// Random schedules of two and three programs on one program folder, played through the
// program's own windows offscreen over three reports (ACME, BETA, GAMMA) that share a taxpayer,
// an accountant and a representative. Each program is this test program run again, following a
// script the test writes step by step: it opens its report ("3. Modificar"), types a shared
// person's value (from a small pool, or the value the master database holds), saves (Ctrl+S),
// closes answering "No", is killed or ends; one more program, started first, restores a closed
// report from the archive made at set-up ("7. Restaurar"), after deleting it ("4. Eliminar") or
// not; a kill is followed by a start, an open, or such a restore. After
// each schedule (every program ended, then a start) the master database holds what the model of
// data/tests/person_schedules.h says, and each report's package is either made and carries what
// the report's saved sheets show, or refused in one box naming every field that differs; then
// the report opened through the window, saved and packaged again is made and carries its sheets.
// The seed is printed on failure: KORVEL_WINDOW_SEED, KORVEL_WINDOW_SCHEDULES and
// KORVEL_WINDOW_STEPS replay it (each test of the suite plays one schedule from its own seed);
// KORVEL_WINDOW_TRACE=1 prints the steps played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data/tests/person_schedules.h"
#include "ui/tests/personas.h"
#include "ui/tests/scene.h"

namespace korvel::ui {
namespace {

using namespace personas;
namespace sch = data::person_journal::schedules;

constexpr const char* kReportes[] = {"ACME", "BETA", "GAMMA"};

// The person sheets the reports share, with the RFC typed on each at set-up.
struct Hoja {
    const char* sheet;
    const char* rfc;
    const char* kind;
};
constexpr Hoja kHojas[] = {
    {"Contribuyente", "AAA010101AAA", "E"}, {"Contador", "PEGJ7605101P8", "C"}, {"Representante", "ROLM7001019K5", "R"}};

// The cells the schedules type into (each a column of the master database), with their value
// from set-up.
struct Campo {
    int hoja;
    const char* key;  // the sheet's field, which is the master database's column
    const char* inicial;
};
constexpr Campo kCampos[] = {
    {0, "PER_DOM", "DOM INICIAL E"}, {1, "PER_DOM", "DOM INICIAL C"}, {2, "PER_NOM", "NOM INICIAL R"}};

// A representative no report names at set-up.
constexpr const char* kNueva = "NUE800101AB1";

// The fields of a person sheet compared with the master database and the package.
constexpr const char* kComparados[] = {"PER_NOM", "PER_DOM"};

uint64_t env_or(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// One schedule of `programs` programs and `steps` steps from `seed` on a fresh program folder.
class Horario {
public:
    Horario(int anio, uint64_t seed, int programs, int steps)
        : anio_(anio), r_(seed), programs_(programs), steps_(steps), ledger_(std::size(kCampos)) {}

    // Plays it and checks the end; "" when all holds, else what went wrong.
    std::string juega() {
        common::gsEjercicio = std::to_string(anio_);
        if (std::string w = prepara(); !w.empty()) return w;
        master_ = master_of(e_, anio_);
        p_.resize(static_cast<size_t>(programs_) + 1);
        // One more program, started before any other, restores and deletes reports for the others.
        log_ << "a program that restores and deletes starts\n";
        arranca(programs_);
        p_[programs_].estado = Estado::Libre;
        for (int s = 0; s < steps_; ++s)
            if (std::string w = paso(); !w.empty()) return w + registro();
        for (int i = 0; i <= programs_; ++i)
            if (std::string w = termina(i); !w.empty()) return w + registro();
        return revisa();
    }
    // The steps played, and the boxes each program met (by the number of its start).
    std::string registro() const {
        std::string cajas;
        for (int n = 1; n <= lanzados_; ++n) {
            std::ifstream in(e_.raiz() / ("cajas-" + std::to_string(n) + ".txt"));
            for (std::string l; std::getline(in, l);) cajas += "  program " + std::to_string(n) + ": " + l + "\n";
        }
        return "\nsteps played:\n" + log_.str() + (cajas.empty() ? "" : "boxes met:\n" + cajas);
    }

private:
    // No program for the report; a program without it open; with it open; killed.
    enum class Estado { Cerrado, Libre, Abierto, Muerto };
    struct Programa {
        std::unique_ptr<SegundoPrograma> proc;
        fs::path guion;
        Estado estado = Estado::Cerrado;
    };

    std::string archivo_de(int i) const { return (e_.raiz() / "respaldos" / (std::string(kReportes[i]) + ".kor")).string(); }
    std::string valor(int c) { return held(master_, kHojas[kCampos[c].hoja].rfc, kHojas[kCampos[c].hoja].kind, kCampos[c].key); }

    // The reports made; ACME's people typed, BETA's and GAMMA's filled from their RFCs; all saved
    // and backed up, through the windows of a program that then ends.
    std::string prepara() {
        reportes_guardados(e_, anio_, {"ACME", "BETA", "GAMMA"});
        if (::testing::Test::HasFailure()) return "the reports were not made";
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        InteractionScope boxes({&user, &user, &user, &user, &user, &user, ""});
        if (!k.arranca()) return "the set-up's program did not start";
        Persona p(k, user, anio_);
        fs::create_directories(e_.raiz() / "respaldos");
        for (int i = 0; i < 3; ++i) {
            p.abre(kReportes[i]);
            for (const Hoja& h : kHojas) p.escribe(h.sheet, "PER_RFC", h.rfc);
            if (i == 0) {
                p.escribe("Contribuyente", "PER_NOM", "ACME SA");
                p.escribe("Contador", "PER_NOM", "JUAN PEREZ GOMEZ");
                for (const Campo& c : kCampos) p.escribe(kHojas[c.hoja].sheet, c.key, c.inicial);
            }
            p.cierra_guardado();
            p.respalda(kReportes[i], archivo_de(i));
        }
        for (const auto& b : user.boxes())
            if (b.kind == test_support::BoxKind::Message && b.prompt != "El archivo se respaldo exitosamente.")
                return "the set-up met a box: " + b.prompt;
        if (::testing::Test::HasFailure()) return "the set-up did not go as a person does it";
        return "";
    }

    // A program started for report `i`, following its script as the test writes it.
    void arranca(int i) {
        Programa& me = p_[i];
        me.guion = e_.raiz() / ("guion-" + std::to_string(++lanzados_) + ".txt");
        std::ofstream(me.guion) << "sigue\ncajas\tcajas-" << lanzados_ << ".txt\n";
        me.proc = std::make_unique<SegundoPrograma>(e_, anio_, me.guion, "salida-" + std::to_string(lanzados_) + ".txt");
    }
    // Program `i` does `lineas` and says so; "" once it has, else its output.
    std::string manda(int i, const std::vector<std::string>& lineas) {
        Programa& me = p_[i];
        const std::string senal = "s" + std::to_string(++senales_);
        {
            std::ofstream out(me.guion, std::ios::app);
            for (const auto& l : lineas) out << l << "\n";
            out << "senal\t" << senal << "\n";
        }
        const auto hecho = me.proc->espera(senal);
        return hecho ? std::string() : std::string(hecho.message()) + "\n";
    }
    // Program `i` ends on its own; "" when its part passed.
    std::string sale(int i) {
        Programa& me = p_[i];
        std::ofstream(me.guion, std::ios::app) << "sale\n";
        const auto bien = me.proc->termina();
        me.proc.reset();
        me.estado = Estado::Cerrado;
        return bien ? std::string() : "program " + std::to_string(i) + " failed:\n" + bien.message() + "\n";
    }
    // A program started for report `i` unless one runs.
    void en_marcha(int i) {
        if (p_[i].proc) return;
        log_ << "  a new program\n";
        arranca(i);
        p_[i].estado = Estado::Libre;
    }
    // Report `i` restored from its archive ("7. Restaurar") by the program that restores, which
    // started before any kill; after a delete ("4. Eliminar") when `borra`.
    std::string restaura(int i, bool borra) {
        log_ << (borra ? "delete " : "") << (borra ? kReportes[i] : "") << (borra ? ", " : "") << "restore "
             << kReportes[i] << " from its archive\n";
        if (p_[i].estado == Estado::Muerto) p_[i].estado = Estado::Cerrado;
        guardado_[i] = kHojas[2].rfc;
        // The restore shows the restored report: the person closes it ("No" if asked to save).
        std::vector<std::string> lineas{"restaura\t" + archivo_de(i), "cierra_no"};
        if (borra) lineas.insert(lineas.begin(), "borra\t" + std::string(kReportes[i]));
        if (std::string w = manda(programs_, lineas); !w.empty()) return w;
        return conservadas_ciertas();
    }
    // Every value the restore's box says "se conserva" is what the master database holds.
    std::string conservadas_ciertas() {
        std::ifstream in(e_.raiz() / "cajas-1.txt");  // the boxes of the program that restores
        std::vector<std::string> lineas;
        for (std::string l; std::getline(in, l);) lineas.push_back(l);
        std::string wrong;
        static const std::regex kept(R"re(([A-Z&Ñ0-9]{12,13}): (PER_[A-Z]+) "([^"]*)" se conserva)re");
        for (size_t n = cajas_vistas_; n < lineas.size(); ++n)
            for (std::sregex_iterator m(lineas[n].begin(), lineas[n].end(), kept), end; m != end; ++m)
                for (const Hoja& h : kHojas)
                    if ((*m)[1] == h.rfc) {
                        const std::string now = held(master_, h.rfc, h.kind, (*m)[2].str().c_str());
                        if (now != (*m)[3])
                            wrong += "the restore's box says " + (*m)[2].str() + " \"" + (*m)[3].str() + "\" of " +
                                     h.rfc + " se conserva; the master database holds \"" + now + "\"\n";
                    }
        cajas_vistas_ = lineas.size();
        return wrong;
    }
    std::string abre(int i) {
        log_ << "open " << kReportes[i] << "\n";
        en_marcha(i);
        p_[i].estado = Estado::Abierto;
        vista_[i] = guardado_[i];
        return manda(i, {"abre\t" + std::string(kReportes[i])});
    }

    // Whether the master database holds the new person.
    bool fila_nueva() { return held(master_, kNueva, "R", "PER_RFC") != "(none)"; }

    // The representative of report `i` changed on its sheet: to a new person (RFC typed: the row
    // made, or the sheet filled from the row another report made; before 2008 also picked in
    // the sheet's box when the box lists it), or back to the shared one.
    std::string representante(int i) {
        const bool nueva = vista_[i] != kNueva;
        const std::string rfc = nueva ? kNueva : kHojas[2].rfc;
        const bool existe = fila_nueva();
        vista_[i] = rfc;
        if (nueva) {
            if (!existe && ledger_.row_kept()) return "the new row is gone though a saved workbook holds it\n";
            if (!existe) ledger_.row_uses.clear();
            ledger_.row_uses.push_back({i, "", sch::State::Unsaved});
            // The box lists the people of its last listing (its report's making, or an entry
            // on the sheet): one made since is typed instead, which takes it just the same.
            if (anio_ < 2008 && existe && r_.below(3) != 0) {
                log_ << "pick " << rfc << " in " << kReportes[i] << "'s Representante box (or type it)\n";
                return manda(i, {"elige_o_escribe\tRepresentante\t" + rfc});
            }
        }
        log_ << "type " << kReportes[i] << " Representante PER_RFC " << rfc
             << (nueva ? (existe ? " (the row is there)" : " (the row is made)") : "") << "\n";
        return manda(i, {"escribe\tRepresentante\tPER_RFC\t" + rfc});
    }

    std::string paso() {
        const int i = static_cast<int>(r_.below(static_cast<uint32_t>(programs_)));
        Programa& me = p_[i];
        if (me.estado == Estado::Muerto) {
            switch (r_.below(4)) {
                case 0:
                    log_ << "start\n";
                    en_marcha(i);
                    return manda(i, {});
                case 1: return abre(i);
                default: return restaura(i, r_.below(2) == 0);
            }
        }
        if (me.estado == Estado::Cerrado) {
            const uint32_t u = r_.below(4);
            return u < 2 ? restaura(i, u == 1) : abre(i);
        }
        if (me.estado == Estado::Libre) {
            switch (r_.below(5)) {
                case 0: return restaura(i, false);
                case 1: return restaura(i, true);
                case 2: log_ << "the program of " << kReportes[i] << " ends\n"; return sale(i);
                default: return abre(i);
            }
        }
        switch (r_.below(10)) {
            case 0:
            case 1:
            case 2: {
                // Not the representative's name while the sheet names the new person.
                const uint32_t campos = vista_[i] == kNueva ? 2 : std::size(kCampos);
                const int c = static_cast<int>(r_.below(campos));
                const std::string value = r_.below(4) == 0 ? valor(c) : sch::kValues[r_.below(3)];
                const char* sheet = kHojas[kCampos[c].hoja].sheet;
                log_ << "type " << kReportes[i] << " " << sheet << " " << kCampos[c].key << " '" << value << "'\n";
                ledger_.columns[c].push_back({i, value, sch::State::Unsaved});
                return manda(i, {"escribe\t" + std::string(sheet) + "\t" + kCampos[c].key + "\t" + value});
            }
            case 3:
            case 4: return representante(i);
            case 5:
            case 6:
                log_ << "save " << kReportes[i] << "\n";
                ledger_.settle(i, sch::State::Saved);
                guardado_[i] = vista_[i];
                return manda(i, {"guarda"});
            case 7:
                log_ << "close " << kReportes[i] << " answering No\n";
                ledger_.settle(i, sch::State::Gone);
                me.estado = Estado::Libre;
                return manda(i, {"cierra_no"});
            default:
                log_ << "kill " << kReportes[i] << "'s program\n";
                ledger_.settle(i, sch::State::Gone);
                me.proc->mata();
                me.proc.reset();
                me.estado = Estado::Muerto;
                return "";
        }
    }

    // Program `i` ends: saves and closes, or closes answering "No"; a killed one is left as it is.
    std::string termina(int i) {
        if (p_[i].estado == Estado::Libre) {
            log_ << "the program of " << (i < programs_ ? kReportes[i] : "restores") << " ends\n";
            return sale(i);
        }
        if (p_[i].estado != Estado::Abierto) return "";
        if (r_.below(2)) {
            log_ << "save " << kReportes[i] << ", close, the program ends\n";
            ledger_.settle(i, sch::State::Saved);
            guardado_[i] = vista_[i];
            if (std::string w = manda(i, {"guarda", "cierra_no"}); !w.empty()) return w;
        } else {
            log_ << "close " << kReportes[i] << " answering No, the program ends\n";
            ledger_.settle(i, sch::State::Gone);
            if (std::string w = manda(i, {"cierra_no"}); !w.empty()) return w;
        }
        return sale(i);
    }

    // What the saved sheets of report `nombre` show that the master database does not hold, as
    // the refusal's box words it; each person's sheet fields into `hojas`.
    std::vector<std::string> distintos(const std::string& nombre, std::map<std::string, std::map<std::string, std::string>>& hojas) {
        std::vector<std::string> found;
        for (const Hoja& h : kHojas) {
            hojas[h.sheet] = shown_on(e_, anio_, nombre, h.sheet);
            for (const char* field : kComparados) {
                const std::string shown = hojas[h.sheet][field];
                const std::string kept = held(master_, hojas[h.sheet]["PER_RFC"].c_str(), h.kind, field);
                if (shown != kept)
                    found.push_back(std::string(h.sheet) + ", celda |la hoja muestra \"" + shown +
                                    "\" y la base de datos guarda \"" + kept + "\"");
            }
        }
        return found;
    }
    // The package of `nombre` made now carries what its saved sheets show; "" when it does.
    std::string lleva_sus_hojas(const std::string& nombre, std::map<std::string, std::map<std::string, std::string>>& hojas) {
        std::string wrong;
        auto people = records_of(master_, "PERSONA", "Persona.txt");
        for (const Hoja& h : kHojas) {
            const std::string rfc = hojas[h.sheet]["PER_RFC"];
            if (!people.count(rfc)) {
                wrong += nombre + "'s package lacks " + h.sheet + " " + rfc + "\n";
                continue;
            }
            for (const char* field : kComparados)
                if (people[rfc][field] != hojas[h.sheet][field])
                    wrong += nombre + "'s package carries " + h.sheet + " " + field + " '" + people[rfc][field] +
                             "', its saved sheet shows '" + hojas[h.sheet][field] + "'\n";
        }
        return wrong;
    }
    std::string empaqueta(const std::string& nombre, CajasPorRegla& reglas, bool& hecho,
                          std::map<std::string, std::map<std::string, std::string>>& hojas) {
        const std::vector<std::string> differ = distintos(nombre, hojas);
        if (!common::gsRutaPlano.empty()) fs::remove(common::gsRutaPlano + "Persona.txt");
        reglas.vistas.clear();
        hecho = package_of(e_, anio_, nombre);
        std::string wrong;
        if (differ.empty()) {
            if (!hecho) wrong += nombre + "'s package refused though its sheets show what the master database holds: " +
                                 (reglas.vistas.empty() ? std::string("(no box)") : reglas.vistas.back()) + "\n";
            else wrong += lleva_sus_hojas(nombre, hojas);
            return wrong;
        }
        if (hecho) return nombre + "'s package made though its sheets differ from the master database: " + differ[0] + "\n";
        if (reglas.vistas.size() != 1) return nombre + "'s refusal shown in " + std::to_string(reglas.vistas.size()) + " boxes\n";
        for (const std::string& d : differ) {
            const size_t bar = d.find('|');
            if (reglas.vistas[0].find(d.substr(0, bar)) == std::string::npos ||
                reglas.vistas[0].find(d.substr(bar + 1)) == std::string::npos)
                wrong += nombre + "'s refusal does not name " + d + ":\n" + reglas.vistas[0] + "\n";
        }
        return wrong;
    }

    // After a start: the master database as the model says, then each report's package.
    std::string revisa() {
        ProgramaKorvel k(Escena::compilados().string());
        test_support::ScriptedInteraction user;
        CajasPorRegla reglas(user);
        reglas.activo = true;
        InteractionScope boxes({&reglas, &user, &user, &user, &user, &user, ""});
        log_ << "start\n";
        if (!k.arranca()) return "the last start failed" + registro();
        std::string wrong;
        for (size_t c = 0; c < std::size(kCampos); ++c) {
            const std::string want = ledger_.want(c, kCampos[c].inicial);
            const std::string got = valor(static_cast<int>(c));
            if (got != want)
                wrong += std::string(kHojas[kCampos[c].hoja].sheet) + " " + kCampos[c].key + " holds '" + got +
                         "', the model '" + want + "'\n";
        }
        if (fila_nueva() != ledger_.row_kept())
            wrong += std::string("the new representative's row ") +
                     (fila_nueva() ? "stays, though no saved workbook holds it" : "is gone, though a saved workbook holds it") +
                     "\n";
        Persona p(k, user, anio_);
        for (int i = 0; i < 3; ++i) {
            const std::string nombre = kReportes[i];
            std::map<std::string, std::map<std::string, std::string>> hojas;
            bool hecho = false;
            wrong += empaqueta(nombre, reglas, hecho, hojas);
            // Opened through the window, saved, packaged again: made, and carrying its sheets.
            p.abre(nombre);
            p.cierra_guardado();
            if (::testing::Test::HasFailure()) return wrong + "opening and saving " + nombre + " failed" + registro();
            wrong += empaqueta(nombre, reglas, hecho, hojas);
            if (!hecho) wrong += nombre + "'s package refused after an open and a save\n";
        }
        return wrong.empty() ? std::string() : wrong + registro();
    }

    Escena e_;
    int anio_;
    sch::Random r_;
    int programs_;
    int steps_;
    sch::Ledger ledger_;
    std::string master_;
    std::vector<Programa> p_;
    // The representative's RFC each report shows: in its program's open workbook, and saved.
    std::vector<std::string> vista_ = std::vector<std::string>(4, kHojas[2].rfc);
    std::vector<std::string> guardado_ = std::vector<std::string>(4, kHojas[2].rfc);
    int lanzados_ = 0;
    size_t cajas_vistas_ = 0;  // lines of the restoring program's boxes already checked
    int senales_ = 0;
    std::ostringstream log_;
};

// Plays `count` schedules from `first` in `anio`; the first that goes wrong fails the test with
// the line that replays it.
void juega_desde(int anio, uint64_t first, uint64_t count, int steps, const char* replay_filter) {
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t seed = first + k;
        const int programs = 2 + static_cast<int>(seed % 2);
        Horario h(anio, seed, programs, steps);
        const std::string wrong = h.juega();
        if (std::getenv("KORVEL_WINDOW_TRACE")) std::cout << "seed " << seed << h.registro();
        ASSERT_TRUE(wrong.empty()) << "year " << anio << ", " << programs
                                   << " programs; replay with KORVEL_WINDOW_SEED=" << seed
                                   << " KORVEL_WINDOW_SCHEDULES=1 KORVEL_WINDOW_STEPS=" << steps
                                   << " korvel_ui_tests --gtest_filter='" << replay_filter << anio << "_0'\n"
                                   << wrong;
    }
}

struct Tanda {
    int anio;
    int slot;  // the suite's schedules of a year each start from their own seed
};

void PrintTo(const Tanda& t, std::ostream* os) { *os << t.anio << ", schedule " << t.slot; }

class PeopleSchedules : public ::testing::TestWithParam<Tanda> {};

TEST_P(PeopleSchedules, the_master_and_each_package_end_as_the_model_and_the_saved_sheets_say) {
    const Tanda t = GetParam();
    const uint64_t first = env_or("KORVEL_WINDOW_SEED", std::random_device{}()) + static_cast<uint64_t>(t.slot) * 7919;
    juega_desde(t.anio, first, env_or("KORVEL_WINDOW_SCHEDULES", 1),
                static_cast<int>(env_or("KORVEL_WINDOW_STEPS", 16)), "Years/PeopleSchedules.*/");
}

INSTANTIATE_TEST_SUITE_P(Years, PeopleSchedules,
                         ::testing::Values(Tanda{2008, 0}, Tanda{2008, 1}, Tanda{2006, 0}, Tanda{2006, 1}),
                         [](const auto& i) { return std::to_string(i.param.anio) + "_" + std::to_string(i.param.slot); });

// Seeds the generator found, each a schedule some earlier form of the program got wrong.
struct Semilla {
    int anio;
    uint64_t seed;
    int steps;
};

void PrintTo(const Semilla& s, std::ostream* os) { *os << s.anio << ", seed " << s.seed << ", " << s.steps << " steps"; }

class PeopleScheduleSeeds : public ::testing::TestWithParam<Semilla> {};

// 1013 (2008) and 4000 (2006): a program killed with unsaved people, whose report another
// program that ran meanwhile restores from its archive; wrong while the restore did not put the
// killed program's entries back first (the master kept them, and the restore's box said they
// "se conserva"). 7055 and 8058 (before 2008): a new representative made unsaved by one
// program and picked in another report's box, which is saved; the maker discards it; wrong while
// a pick in the box did not take the row as a typed RFC does (the row went, and the report that
// picked it could not be packaged, even after an open and a save). 50060 (2008): ACME types a
// new representative's RFC (the row made, unsaved); BETA types it (takes the row) and saves; its
// program is killed; BETA is deleted and restored from its archive; ACME answers "No": wrong
// while a saved take was judged by its workbook alone (once the workbook was gone the take
// counted as unsaved, and the row went).
TEST_P(PeopleScheduleSeeds, play_as_the_model_and_the_saved_sheets_say) {
    const Semilla s = GetParam();
    juega_desde(s.anio, s.seed, 1, s.steps, "Years/PeopleSchedules.*/");
}

INSTANTIATE_TEST_SUITE_P(Years, PeopleScheduleSeeds,
                         ::testing::Values(Semilla{2008, 1013, 16}, Semilla{2006, 4000, 16}, Semilla{2006, 7055, 16},
                                           Semilla{2006, 8058, 16}, Semilla{2008, 50060, 16}),
                         [](const auto& i) {
                             return std::to_string(i.param.anio) + "_seed_" + std::to_string(i.param.seed);
                         });

}  // namespace
}  // namespace korvel::ui
