// Hostile inputs outside the workbooks: packages, lock files, sealed files and Jet files.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/hostile_inputs/inputs.h"
#include "common/globals.h"
#include "crypto/include/mordan32.h"
#include "package/generation/archivo_plano.h"
#include "package/generation/binary_files.h"
#include "package/generation/encabezado.h"
#include "package/loader/flat_loader.h"
#include "package/tests/package_fixture.h"
#include "platform/db/jet_import.h"
#include "platform/interaction/interaction.h"
#include "platform/settings/settings.h"
#include "platform/text/vb_error.h"
#include "platform/xl/application.h"
#include "platform/xl/lock_file.h"
#include "platform/xl/workbook.h"
#include "testing/jet_fixtures.h"
#include "testing/repeating_zip.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using namespace korvel;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, because
// the failed stream's iterator already equals the end iterator.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Writes in binary mode and replaces any existing file; the temporary stream closes at the end of
// the statement, so the bytes are on disk when the call returns.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A user who answers every box with its first button and keeps what each box said.
struct User final : MessageBoxes, InputBoxes {
    // Every box text in the order shown, so a feed can report what the loader told the user.
    std::vector<std::string> shown;
    // Records the text, then answers with the first entry answers_of gives for the box's style, so
    // every question gets its first button.
    int16_t show(const std::string& text, int style, const std::string&) override {
        shown.push_back(text);
        return answers_of(style).front();
    }
    // Every input box is answered with an empty string.
    std::string ask(const std::string&, const std::string&, const std::string&) override { return ""; }
    // Joins the shown texts with " | ", e.g. "a" then "b" gives "a | b"; empty when no box
    // appeared.
    std::string said() const {
        std::string out;
        for (const auto& s : shown) out += (out.empty() ? "" : " | ") + s;
        return out;
    }
};

// The program folder of the package loader, in `dir`, with the installed source database.
void loader_folder(const fs::path& dir) {
    // The loader finds its folders through these globals, so they are set before each load. The
    // trailing slash matters because later paths are built by string concatenation, e.g. "/tmp/x/"
    // + "PLANO/".
    common::gsRutaInstalacion = dir.string() + "/";
    common::gsRutaPlano = common::gsRutaInstalacion + "PLANO/";
    common::gsEjercicio = "2008";
    // create_directories keeps folders that already exist, so calling this twice on one folder is
    // harmless.
    fs::create_directories(dir / "PLANO");
    fs::create_directories(dir / "DePlano");
    set_settings_folder(dir / "config");
    // overwrite_existing lets both make and feed call this on the same folder without copy_file
    // throwing on the second copy.
    fs::copy_file(fs::path(KORVEL_DATA_SET_DIR) / "Fuente.mdb", dir / "Fuente.mdb",
                  fs::copy_options::overwrite_existing);
}

// The loader on the package `name` of PLANO/, as the preview calls it.
std::string load_package(const fs::path& dir, const std::string& name) {
    // The folder and globals are set again here, so the loader sees this folder whatever ran
    // before in this process.
    loader_folder(dir);
    User user;
    // The scope routes both message boxes and input boxes to `user` for as long as the load runs.
    InteractionScope scope(Interaction{&user, &user, nullptr, nullptr, nullptr, nullptr, "Korvel"});
    std::string destino;
    // An empty result means the loader refused the package; `destino` is filled by the loader and
    // not reported.
    const std::string base = package::pfCargaDePlano(name, destino, 1);
    // Asked right after the load, so it describes this call.
    const std::string preview = package::fnCargaRechazada() ? "the preview adds none" : "the preview adds its own";
    // A refusal carries every box text the user saw, plus the preview note.
    if (base.empty()) return "refused: " + user.said() + " [" + preview + "]";
    // On success the box texts are added only if some box appeared.
    return "opened: " + base + (user.shown.empty() ? "" : " after " + user.said());
}

// A DER length header rewritten in its four-byte long form, claiming `claimed`.
std::string with_outer_length(const std::string& der, uint64_t claimed) {
    // The old header is two bytes (tag and length byte), plus the count in the low seven bits when
    // bit 0x80 marks the long form; e.g. a length byte of 0x82 gives a four-byte header. The input
    // must hold at least those first two bytes.
    size_t header = 2;
    if (static_cast<unsigned char>(der[1]) & 0x80) header += static_cast<unsigned char>(der[1]) & 0x7f;
    std::string out(1, der[0]);
    // 0x84 is the DER long form announcing four length bytes.
    out += '\x84';
    // Writes `claimed` big-endian in four bytes; only its low 32 bits survive, e.g. 0x12345
    // becomes 00 01 23 45.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((claimed >> shift) & 0xff);
    // The content after the old header follows unchanged, so only the claimed length differs,
    // though the header itself may grow.
    return out + der.substr(header);
}
// Reads back the claimed outer length: in the short form the length byte itself, in the long form
// the following bytes folded big-endian, e.g. 82 01 00 gives 256.
uint64_t outer_length(const std::string& der) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(der[i]); };
    if (!(b(1) & 0x80)) return b(1);
    uint64_t n = 0;
    for (size_t i = 0; i < (b(1) & 0x7fu); ++i) n = n << 8 | b(2 + i);
    return n;
}

// Reads a file from the crypto tests' data folder; empty if it is absent.
std::string crypto_fixture(const std::string& name) {
    return read(fs::path(KORVEL_SOURCE_DIR) / "crypto" / "tests" / "data" / name);
}

// 64 KiB of line ends, one in 64 after a letter in no order deflate can use, so that the
// table packs at a ratio the unpacking takes.
std::string line_ends() {
    // Starts as 65,536 CR bytes; the loop then overwrites offsets 0, 64, 128 and so on, 1,024
    // letters in all.
    std::string out(65536, '\r');
    uint32_t x = 12345;
    for (size_t i = 0; i < out.size(); i += 64) {
        // A linear congruential step; (x >> 16) % 26 picks a letter a to z. The fixed seed gives
        // the same bytes on every call, which matters because dic_of_line_ends calls this twice.
        x = x * 1103515245 + 12345;
        out[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    return out;
}

// The register table of a package, one report, with its check line, in PLANO/; returns its path.
std::string empresa_table() {
    // Built under gsRutaPlano, so loader_folder must have run first.
    std::string empresa = common::gsRutaPlano + "Empresa.txt";
    {
        package::ArchivoPlano f(empresa, package::ArchivoPlano::Modo::Nuevo);
        // One record of twelve fields. The inner scope ends `f` first, so the record is on disk
        // before pfAgregaSuma adds the check line.
        f.EscribeRegistro({"1", "AAA", "B", "C", "1", "/x/", "", "", "", "", "ACME", ""});
    }
    package::pfAgregaSuma(empresa);
    return empresa;
}

// A package whose one table is `mib` MiB of line ends and a check line that holds for them.
Input dic_of_line_ends(const char* what, uint64_t mib) {
    // The make closure copies `mib`, so each Input keeps its own size.
    return Input{"5", what,
                 [mib](const fs::path& dir, const fs::path&) {
                     loader_folder(dir);
                     const std::string empresa = empresa_table();
                     const std::string zip = common::gsRutaPlano + "p.zip";
                     // The 64 KiB block repeats (mib << 20) / 65,536 = mib × 16 times, e.g. 127
                     // MiB gives 2,032 copies, followed by LineaSuma({}) once.
                     testing::write_repeating_zip(
                         zip, {{"PLANO/Empresa.txt", {testing::Piece{read(empresa), 1}}, std::nullopt},
                               {"PLANO/Carta.txt",
                                {testing::Piece{line_ends(), (uint64_t{mib} << 20) / line_ends().size()},
                                 testing::Piece{package::LineaSuma({}), 1}},
                                std::nullopt}});
                     // The .dic is the framing head, then the zip bytes, then the framing tail.
                     const auto [encabezado, cola] = testing::marco_de_paquete();
                     package::binary_files::escribe_archivo(common::gsRutaPlano + "p.dic",
                                                            encabezado + read(zip) + cola);
                     // The temporary zip and table are removed, so only p.dic is left in PLANO for
                     // the feed.
                     fs::remove(zip);
                     fs::remove(empresa);
                 },
                 [](const fs::path& dir, const fs::path&) { return load_package(dir, "p.dic"); }};
}

}  // namespace

// Inputs run in the order listed; fault labels repeat, e.g. two inputs each for "54" and "12".
std::vector<Input> other_inputs() {
    return {
        dic_of_line_ends("a 150 KB .dic whose table is 127 MiB of CR", 127),
        dic_of_line_ends("a .dic whose table is 31 MiB of CR (within the unpacking caps)", 31),
        Input{"12", "a preview of a file that is not a package",
              [](const fs::path& dir, const fs::path&) {
                  // Only PLANO is created here; load_package in the feed prepares the rest of the
                  // folder.
                  fs::create_directories(dir / "PLANO");
                  // 100,000 'x' bytes with no package framing at all.
                  write(dir / "PLANO" / "texto.dic", std::string(100'000, 'x'));
              },
              [](const fs::path& dir, const fs::path&) { return load_package(dir, "texto.dic"); }},
        Input{"63", "a .dic of 50,000 empty members",
              [](const fs::path& dir, const fs::path&) {
                  loader_folder(dir);
                  const std::string zip = common::gsRutaPlano + "p.zip";
                  // The zip holds 50,000 members, all empty, wrapped in the same framing as a real
                  // package.
                  testing::write_empty_members_zip(zip, 50'000);
                  const auto [encabezado, cola] = testing::marco_de_paquete();
                  package::binary_files::escribe_archivo(common::gsRutaPlano + "p.dic", encabezado + read(zip) + cola);
                  fs::remove(zip);
              },
              [](const fs::path& dir, const fs::path&) { return load_package(dir, "p.dic"); }},
        Input{"54", "a 600 MB .dic",
              [](const fs::path& dir, const fs::path&) {
                  // As with the non-package input, the feed's load_package prepares the rest of
                  // the folder.
                  fs::create_directories(dir / "PLANO");
                  write(dir / "PLANO" / "grande.dic", testing::marco_de_paquete().first);
                  // resize_file pads with zeros, which the filesystem may leave unallocated, so
                  // 600 MiB cost little disk; only the framing head is real data.
                  fs::resize_file(dir / "PLANO" / "grande.dic", uint64_t{600} << 20);  // sparse
              },
              [](const fs::path& dir, const fs::path&) { return load_package(dir, "grande.dic"); }},
        Input{"54", "a .dic whose trailer is missing",
              [](const fs::path& dir, const fs::path&) {
                  loader_folder(dir);
                  const std::string empresa = empresa_table();
                  const std::string zip = common::gsRutaPlano + "p.zip";
                  testing::write_repeating_zip(
                      zip, {{"PLANO/Empresa.txt", {testing::Piece{read(empresa), 1}}, std::nullopt}});
                  // p.dic is the framing head and the zip, with nothing after it.
                  write(dir / "PLANO" / "p.dic", testing::marco_de_paquete().first + read(zip));
                  // q.dic puts kLargoEncabezadoF bytes of 0x7f where the framing tail would be.
                  write(dir / "PLANO" / "q.dic", testing::marco_de_paquete().first + read(zip) +
                                                     std::string(package::kLargoEncabezadoF, '\x7f'));
                  fs::remove(zip);
                  fs::remove(empresa);
              },
              [](const fs::path& dir, const fs::path&) {
                  // Both loads are reported in one line, p.dic first.
                  return load_package(dir, "p.dic") + " / garbage trailer: " + load_package(dir, "q.dic");
              }},
        Input{"9", "a FIFO named as the report workbook's lock file",
              [](const fs::path&, const fs::path& report) {
                  ::mkfifo(xl::lock_file_path(report / "ACME.xls").c_str(), 0600);
              },
              [](const fs::path&, const fs::path& report) -> std::string {
                  // Lock presence and holder are read before the open, so the result shows what
                  // the lock-file functions make of a FIFO.
                  const fs::path book = report / "ACME.xls";
                  const bool present = xl::lock_file_present(book);
                  const bool holder = xl::lock_file_holder(book).has_value();
                  auto app = xl::Application::create();
                  try {
                      // The workbook is closed at once so nothing is held; a VbError from the open
                      // is reported as the refusal.
                      auto wb = app->workbooks().open(book);
                      wb->close();
                  } catch (const VbError& e) {
                      return "refused: " + e.description();
                  }
                  return std::string("opened: lock present ") + (present ? "yes" : "no") + ", holder named " +
                         (holder ? "yes" : "no");
              }},
        Input{"10", "a sealed file whose outer length claims one byte more",
              [](const fs::path& dir, const fs::path&) {
                  // 10,000 bytes of a varied pattern, i × 7 + i / 32 truncated to a byte.
                  std::string source(10'000, '\0');
                  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 7 + (i >> 5));
                  write(dir / "source", source);
                  const std::string cert = crypto_fixture("user.cer"), key = crypto_fixture("user.p8"),
                                    to = crypto_fixture("ca.cer");
                  // Sealed with the user's certificate and key, and the CA certificate as `to`;
                  // the feed opens it with the CA's certificate and key.
                  PKCS_BuildFile_((dir / "source").c_str(), (dir / "sealed").c_str(), 1,
                                  reinterpret_cast<const unsigned char*>(cert.data()),
                                  reinterpret_cast<const unsigned char*>(key.data()), "secreto",
                                  reinterpret_cast<const unsigned char*>(to.data()), 3);
                  const std::string sealed = read(dir / "sealed");
                  // The hostile file is the genuine sealed bytes with the outer length raised by
                  // one, e.g. a claim of 4,660 becomes 4,661, written in the four-byte form.
                  write(dir / "hostile.sb2", with_outer_length(sealed, outer_length(sealed) + 1));
              },
              [](const fs::path& dir, const fs::path& report) -> std::string {
                  const std::string cert = crypto_fixture("ca.cer"), key = crypto_fixture("ca.p8");
                  const fs::path out = report / "abierto.dic";
                  int32_t status = -1;
                  const int32_t code = PKCS_OpenFile_BI(
                      (dir / "hostile.sb2").c_str(), out.c_str(), reinterpret_cast<const unsigned char*>(cert.data()),
                      reinterpret_cast<const unsigned char*>(key.data()), "secreto", &status, 0);
                  // Notes whether the open left an output file in the report folder, whatever code
                  // it returned.
                  const std::string left = fs::exists(out) ? ", output left" : ", no output";
                  // Only code 2000 counts as opened; the code is reported either way.
                  return (code == 2000 ? "opened: code " : "refused: code ") + std::to_string(code) + left;
              }},
        Input{"12", "a 2.1 GB sparse Jet file",
              [](const fs::path& dir, const fs::path&) {
                  // An empty path means no Jet fixtures; nothing is written, and the feed then
                  // reports the input as skipped.
                  const fs::path fixtures = testing::jet_fixtures();
                  if (fixtures.empty()) return;
                  // The first 4,096 bytes of a real Jet file give a genuine head before the
                  // padding.
                  write(dir / "grande.mdb", read(fixtures / "DateTestDatabase.mdb").substr(0, 4096));
                  // (21 << 30) / 10 = 2,254,857,830 bytes after integer division, the 2.1 GB of
                  // the name.
                  fs::resize_file(dir / "grande.mdb", (uint64_t{21} << 30) / 10);
              },
              [](const fs::path& dir, const fs::path& report) -> std::string {
                  // Matches the make's early return when no fixtures exist.
                  if (!fs::exists(dir / "grande.mdb")) return "skipped: no Jet files (set KORVEL_JET_FIXTURES)";
                  try {
                      // Imports into the report folder as 0001.mdb; a VbError is the refusal.
                      db::import_jet(dir / "grande.mdb", report / "0001.mdb");
                  } catch (const VbError& e) {
                      return "refused: " + e.description();
                  }
                  return "opened: imported";
              }},
    };
}

}  // namespace hostile
