#pragma once
// Lookups in the catalogue (Catalo<yy>.mdb) and master (Master<yy>.mdb) databases of the
// current fiscal year (yy = last two characters of gsEjercicio) and the selection lists the
// dialogs show: numbered messages, the reports of one type, report types, special situations,
// fiscal years, and the template check. Lists are filled through ListControl.
#include <cstdint>
#include <string>

#include "common/list_control.h"
#include "platform/db/database.h"
#include "platform/interaction/interaction.h"
#include "platform/text/variant.h"

namespace korvel::common {

// Title of the boxes that the system shows "without a title of their own".
inline constexpr const char* kTituloAplicacion = "Korvel";
// The tax authority's web address, named where a message sends the user for a file.
inline constexpr const char* kDireccionNur = "https://www.nur.gob.mx";

// ---- report-type list items ----------------------------------------------------------------

// An entry of a report-type list: `nombre` padded with blanks to 100 characters, "|", then
// `tipo` in decimal. Throws VbError 5 for a name longer than 100 characters.
std::string ItemTipoDic(const std::string& nombre, int tipo);
// The type code of an entry: at most two characters from column 102, trimmed ("" when the
// entry is shorter).
std::string fnTipoDeItem(const std::string& item);

// ---- messages ------------------------------------------------------------------------------

// Message `numero` of table c_mensajes ("_" becomes a line break, "Cuantitativos" becomes
// "Generales"). With `bSoloTexto` the text goes to `sComplemento` and the result is the
// message's box style. Otherwise a box (title gsTitulo, the message's style) shows the text
// followed by `sComplemento` (and the sentence on foreign residents when it ends with
// "REPRESENTANTE LEGAL"), and the result is the user's answer. A number without a row gives
// an empty text and style 0. Any failure returns 0 without a message. Never throws.
int16_t fnObtenMensaje(int16_t numero, std::string& sComplemento, bool bSoloTexto);

// ---- lists ---------------------------------------------------------------------------------

// The open-report dialog registers its report list here while it is loaded (nullptr when it
// unloads); fnLlenaListaDictamenes() refills the registered list.
void registra_lstDictamen(ListControl* lista);
ListControl* lstDictamen();

// Fills `lista` with the reports of type giTipoDictamen, by number: short name (15), blank,
// folder (60), blank, 23 blanks, EMP_ID (8). A missing master database shows message 14 with
// " actual no existe, ..." and leaves the list. Throws the layer's VbError on other failures.
void fnLlenaListaDictamenes(ListControl& lista);
// The same on the registered list; does nothing when none is registered.
void fnLlenaListaDictamenes();

// Shows the open-report dialog `frmAbrir` modally through the window host; the dialog leaves
// its choice in gsDictamenElegido. 0 with `sArchivo` the workbook path (the choice from its
// third character, at most 100 characters, trimmed), or 1 and "" when nothing was chosen.
int16_t fnSeleccionaDictamen(std::string& sArchivo, HostedWindow& frmAbrir);

// Fills `cbo` with the report types of the catalogue as ItemTipoDic entries, nothing selected.
// In 2007 with `modo` 1 only the types 1, 2, 3, 8 and 16. A missing catalogue shows "No se
// encontro el archivo ...", sets gsEjercicio to "2004" and returns false; a failing query is
// logged ("ModFunciones:fnLlenaCboTipDic"), shown ("Ocurrio un error al obtener la
// información de la BD") and returns false. The catalogue is locked again in every case.
bool fnLlenaCboTipDic(ListControl& cbo, int16_t modo);

// Appends the six special situations ("NINGUNO" 0 ... "ASOC. EN PARTICIPACION" 5) with their
// item data. Returns 0.
int16_t fnLlenaCboEspecial(ListControl& cbo);

// Fills `cbo` with "20" + yy for each program-folder file "Master<yy>.mdb" whose yy reads below
// 57, in file-name order, and selects the entry of the current year. A failing step shows its
// message and the filling goes on. True at the end.
bool fnLlenaCboEjercicio(ListControl& cbo);

// Integer 0 when the templates database of gsEjercicio holds the template of `iTipo`, else 1.
// From 2004 a missing template is reported; before 2004 the user is offered to generate it,
// and Yes starts the template generator (kProgramaPlantillas in the program folder) with the argument
// `iTipo` + "|" + `sArgs`, without waiting. Failures are logged ("ModFunciones:pfExisteFormato").
Variant pfExisteFormato(int16_t iTipo, const std::string& sArgs);

// True when Plantillas<yy>.mdb of the program folder holds a template (kind 0) of `tipo` for
// gsEjercicio. Failures are logged ("clsExcelN:VerificaPlantilla") and give false. The file is
// locked again afterwards.
bool VerificaPlantilla(int16_t tipo);

// The four-letter key of a report type ("DFEF" for 1 ... "DFSC" for 16, "EXTR" otherwise).
std::string fnClaveTipoDic(const std::string& sTipo);
// The order code "1".."32" of an index code; "9" for any code not in the table.
std::string fnOrdenIndice(const std::string& sCodigo);
// The catalogue's name of a report type, "" when unknown, on failure, for an empty type or
// when gsEjercicio is not four characters long.
std::string fnNombreTipoDic(const std::string& sTipo);
// The same from a catalogue the caller holds open (the package step has it open already).
std::string fnNombreTipoDic(db::Database& catalogo, const std::string& sTipo);

}  // namespace korvel::common
