#pragma once
// What an interrupted backup, restore or conversion leaves behind, and its removal at the next
// start. A restore unpacks into a folder of the program folder named "TMP" + seconds since
// midnight + "-" + six characters; a backup's archive is written in a temporary beside it
// (files::TempFile) and renamed when whole; a conversion holds a folder "conversion-" + six
// characters in a year's folder ("BASES" + yy), where it builds the new workbook, and fills the
// new database beside it under the same name + ".mdb" before renaming it. Every backup notes its
// archive's path in its program's own list in the program folder ("respaldos-" + six characters
// + ".txt", its owner's only, its first line the list's mark) before it writes it, so that the
// next start knows where to look; it exports the register text and the people into a folder of
// the program folder named as a restore's ("TMP" + seconds + "-" + six characters), which goes
// with the restores' at the next start once no live program holds it.
//
// Several programs may work on one program folder at once: whatever a running program uses
// (a restore's folder and set, a backup's exports, a conversion's folder, the flat tables'
// folders, the folder a package is unpacked in, its list of backups) it holds (files::Hold,
// files::FolderUse) while it runs, and a start takes away only what no live program holds.
// A start takes only what a program made: a scratch folder by the mark a program leaves in it
// (files::is_scratch), a list by its first line, a restore's set by its plan or its mark; a
// user's file or folder that merely has such a name stays.
#include <string>

namespace korvel::lifecycle {

// A conversion renames its new database into place before it commits the register row: a kill
// or a failure in between would leave a database under a number the register does not give, and
// every later conversion into that number refuses it. The note (the working database's path +
// ".nota": the database's name, its number, the master database, whether it replaced one)
// stands while that lasts, and names the new workbook put in place beside it. Dropped without
// done(), it takes away a database and a workbook that replaced none; a note a kill left is
// handled alike at the next start, unless the register row came.
class ConversionNote {
public:
    // Writes the note for database `base` (its folder's file) under number `id` of `master`,
    // and for the workbook `libro` of the same folder put in place with it (none when empty).
    // Throws VbError when it cannot be written.
    ConversionNote(const std::string& temporal, const std::string& base, int id, const std::string& master,
                   const std::string& libro = "");
    ~ConversionNote();
    ConversionNote(const ConversionNote&) = delete;
    ConversionNote& operator=(const ConversionNote&) = delete;
    // The register row is committed: the database stays.
    void done();

private:
    std::string nota_, base_, libro_;
    bool reemplaza_ = false, reemplaza_libro_ = false, hecho_ = false;
};

// Appends `archivo` (the full path of a backup archive) to this program's list, made at the
// first call and held while the program runs. Never throws: a list that cannot be written only
// means a leftover is not found later.
void anota_respaldo(const std::string& archivo);

// Removes the restore folders left in `programa` (the program folder, ending in "/"),
// finishes or removes the sets of killed restores in its year folders and the preview folder
// (restore_set.h), removes the conversion databases and folders left there, and, for the lists
// of ended programs, the temporaries beside every archive listed, then the list. It empties the
// flat tables' folders (Plano, Aplano, Deplano) and removes the folder a package is unpacked in
// (TMPZIP), opens once every database of the program folder that has an engine's journal
// beside it, which rolls back the transaction a kill interrupted, and puts back in the master
// databases the person entries that killed programs left unsaved (data/person_journal.h). The
// locks of ours that killed programs left (xl/lock_file.h), and the temporaries of killed saves
// (files::TempFile), go from the program folder, the year folders, the preview folder and every
// report folder a year's register names, and from the settings folder. What a live program
// holds is passed over. Only names
// of those exact forms, bearing a program's mark, are touched, never a link. Never throws.
void limpia_temporales(const std::string& programa);

}  // namespace korvel::lifecycle
