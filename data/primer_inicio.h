#pragma once
// The program folder on a user's machine: on the first start (and after an update) it
// receives the installation data set and the template generator shipped beside the program,
// and the component registry learns where the program's component libraries are.
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::data {

// What prepare_program_folder did, for the caller's log.
struct ProgramFolderReport {
    std::vector<std::string> copied;  // file names copied into the program folder
};

// Prepares `program_folder` (created when missing) from the folder of the running program,
// `shipped`, which holds the data set in "instalacion/", the generator "plantillas" and the
// component libraries:
//   - each file of the data set that the program folder lacks (compared without regard to
//     case) is copied in; a file already there is never replaced, since the master databases
//     hold the user's register of reports;
//   - the generator is copied in when missing or different from the shipped one, so that the
//     program folder always starts the generator of this version;
//   - each class of the shipped component libraries ("Tessar.clsEQuery", "Tessar.clsExcel",
//     the controls and support classes) is registered to its library, when that is shipped.
// Each copy is written under a temporary name and renamed into place. Throws VbError 76 when
// the shipped data set is missing, 75 when the program folder cannot be written.
ProgramFolderReport prepare_program_folder(const std::filesystem::path& shipped,
                                           const std::filesystem::path& program_folder);

}  // namespace korvel::data
