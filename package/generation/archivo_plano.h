#pragma once
// The flat text tables of the report package: one record a line, every field followed by the
// separator (the character of code 1), every record line coded with fnCodifica (direction 1) and
// ended by CR LF, and a last line of five check digits (the "check line") without a line end.
// Files are Windows-1252 bytes; field texts here are UTF-8. A table that got no record has no
// file.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::package {

// The field separator of the table files.
inline constexpr char kSeparadorPlano = '\x01';

// The five check digits, added up line by line.
class SumaPlano {
public:
    // Adds one line (bytes as in the file). Throws VbError 6 when it is longer than 32767
    // characters.
    void agrega(std::string_view linea);
    // The five check digits of the lines added so far.
    std::string digitos() const;

private:
    float acumulado_[5]{};
};

// One record built field by field in place, for writers of many records: the line that
// ArchivoPlano::EscribeRegistro makes of the same fields, without a string for each field.
class RegistroPlano {
public:
    // Starts a new record.
    void limpia() {
        linea_.clear();
        campos_ = 0;
    }
    // The record's line: a field's text is appended to it, then closed by cierra_campo.
    std::string& linea() { return linea_; }
    // Ends the field appended last: the separator follows it.
    void cierra_campo() {
        linea_ += kSeparadorPlano;
        ++campos_;
    }
    // A whole field at once.
    void campo(std::string_view texto) {
        linea_ += texto;
        cierra_campo();
    }

private:
    friend class ArchivoPlano;
    // Readies the line to be written, in one pass over it: a line end inside a value would
    // split the record, so it travels as a blank. False when a value held the separator (the
    // line then holds more of them than it has fields): the record cannot be written.
    bool termina();
    std::string linea_;
    std::size_t campos_ = 0;
};

// A table file open for writing records. Closes itself on destruction. A table (Modo::Tabla)
// adds up its check line as its lines are written and ends with it at CierraConSuma; the other
// modes get theirs afterwards from pfAgregaSuma. A large table's lines are coded, written and
// added up on a thread of its own, in the order made, while the next ones are made; a write that
// fails there is reported by the next record handed over, or by the close.
class ArchivoPlano {
public:
    // Tabla: a table of the package, which ends with CierraConSuma: as Nuevo, but the file is
    // made by the first record, so that a table without records never has one.
    enum class Modo { Nuevo, Agrega, Tabla };
    // Opens `ruta` for output (Nuevo: an existing file is replaced) or for appending (Agrega:
    // created when missing); Tabla removes an existing file now and makes the new one at the
    // first write. Throws VbError with the VB file error (53 missing folder, 70 no permission,
    // ...).
    ArchivoPlano(const std::string& ruta, Modo modo);
    ~ArchivoPlano();
    ArchivoPlano(const ArchivoPlano&) = delete;
    ArchivoPlano& operator=(const ArchivoPlano&) = delete;

    // Writes one record: each field followed by the separator, the line coded, then CR LF.
    // A CR or LF inside a field is written as a blank, so a record always stays one line.
    // Throws VbError 5 when a field holds the separator (the record could not be read back
    // field by field) and the VB file error when the write fails.
    void EscribeRegistro(const std::vector<std::string>& campos);
    // The same for a record built in place; throws as above.
    void EscribeRegistro(RegistroPlano& registro);
    // Writes a record already joined with its separators: coded, then CR LF. Throws as above on
    // a failed write.
    void EscribeLinea(std::string_view linea);
    // Closes the file; later writes throw VbError 52. Throws VbError when the flush fails.
    void Cierra();
    // Ends the file with its check line and closes it, or leaves no file when no record was
    // written. The digits are those pfAgregaSuma would add to the closed file: the lines are
    // summed as the reader splits the file. Throws VbError 75 when the check line could not be
    // made (a line longer than 32767 characters, logged as "clsGeneraDic:pfAgregaSuma"; the
    // file stays without it), and the VB file error when the write or the flush fails.
    void CierraConSuma();

private:
    class SumaAparte;
    void abierto();  // makes a table's file at its first write; throws once closed
    void escribe(std::string_view bytes);
    void vuelca_pendientes();  // ends the thread, then codes, writes and sums the lines waiting
    void suma(std::string_view bytes);
    void entrega_pendientes();
    void termina_suma();
    std::string ruta_;
    std::FILE* archivo_ = nullptr;
    bool pendiente_ = false;  // Tabla: the file is not made yet
    bool sumando_ = false;    // Tabla: the written lines go into the sum
    RegistroPlano registro_;  // the record of EscribeRegistro's fields, reused
    std::string bytes_;       // coded bytes on their way to the file, reused
    std::string pendientes_;  // a table's lines not yet handed over, each after its length
    std::unique_ptr<SumaAparte> aparte_;
    // The sum, the table's thread's own while it sums, on cache lines apart from the members
    // above: the writer reads those for every line, and a line shared with the sum, written for
    // every line summed, would be taken from the writer's core each time.
    struct alignas(64) Sumado {
        SumaPlano suma;
        bool alguna_linea = false;
        std::exception_ptr falla;  // why the check line cannot be made, kept for the close
    } sumado_;
};

// The lines of a file's bytes as the readers of the tables see them: a line ends at CR, an LF
// right after that CR is skipped, and the last line may end at the end of the bytes (so a final
// CR LF adds no empty line, and "" has no line). Never throws.
std::vector<std::string> fnLineasPlano(std::string_view bytes);

// The same lines, one at a time, as views into `bytes` (which must outlive the reader): a
// table of millions of lines is read without a string for each.
class LectorLineas {
public:
    explicit LectorLineas(std::string_view bytes) : bytes_(bytes) {}
    // The next line into `linea`; false after the last one.
    bool siguiente(std::string_view& linea);

private:
    std::string_view bytes_;
    std::size_t inicio_ = 0;
};

// The most lines a table file of a package may hold, its check line included. Real tables hold
// a few tens of thousands; a file with more is refused as not valid before anything is built
// from it.
inline constexpr std::size_t kMaxLineasPlano = 1'000'000;

// The five check digits over `lineas` (bytes as in the file). Throws VbError 6 when a line is
// longer than 32767 characters.
std::string LineaSuma(const std::vector<std::string>& lineas);

// Appends the check line to the closed table file at `ruta`, or deletes the file when it holds
// no line. True when done (a missing file counts as a failure); on any error writes the log line
// "clsGeneraDic:pfAgregaSuma" and returns false, the file staying without its check line, so
// that no writer ships a table its reader would refuse; a disk that cannot take it (full, or a
// folder that cannot be written) throws its file error, which keeps the cause.
bool pfAgregaSuma(std::string& ruta);

// True when the last line of the file at `ruta` equals the check line of the lines before it;
// false for an empty file and for one of more than kMaxLineasPlano lines. Throws VbError when the file is missing or unreadable (53, ...) and 6
// for a line longer than 32767 characters.
bool fnValidaSuma(const std::string& ruta);

// The fields of one coded record line: decoded with fnCodifica (direction 2) and split after
// every separator. A text after the last separator (none in a well-formed record) is one more
// field.
std::vector<std::string> fnCamposPlano(std::string_view lineaCodificada);

}  // namespace korvel::package
