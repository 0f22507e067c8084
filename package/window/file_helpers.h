#pragma once
// The small file and folder helpers of the submission window and its runner. Paths are found
// without regard to case (as the rest of the program finds them); every helper answers False
// on any failure and never throws.
#include <string>
#include <vector>

namespace korvel::package {

// True when the folder exists.
bool fnExisteCarpeta(const std::string& ruta);
// True when the file exists (a regular file; a folder is not a file).
bool fnExisteArchivoFso(const std::string& ruta);
// True when the file was deleted; False for a missing file, a folder or any failure. Only a
// file in the folder exactly as spelled is deleted (its own name may differ in case).
bool fnEliminaArchivo(const std::string& ruta);
// True when the folder was created; False when it is already there, its parent is missing, or
// on any other failure.
bool fnCreaCarpeta(const std::string& ruta);
// Moves the file `de` over `a`, which is either the old file or the whole new one at every
// moment (a rename whose folder is then flushed, or across file systems a flushed copy through
// a temporary beside `a`). Unlike the helpers above, throws the layer's VbError when the move
// fails; `a` is then unchanged.
void mueve_reemplazando(const std::string& de, const std::string& a);
// The names of the regular, visible files of a folder, by name; none when it cannot be read.
std::vector<std::string> pfLlenaListaArchivos(const std::string& carpeta);
// The part of the path after its last "/": the whole path without one, "" when it ends in "/".
std::string fnNombreArchivo(const std::string& ruta);

}  // namespace korvel::package
