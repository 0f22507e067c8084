#pragma once
// The one spelling of every file and folder name the program builds in its program folder and
// in its report folders. Linux file names are case-sensitive, while the names were handed down
// from a system that ignored case and spelled one name several ways ("Plano" and "PLANO",
// "OP.txt" and "OP.TXT"); here each has one spelling, the one start-up creates.
//
// Every path built from these names goes through resolve_path (path_resolver.h): an entry
// already on disk is found whatever its case when exactly one entry matches; a new entry is
// created in the spelling below. A path the user chose in a file dialog is taken as chosen and
// never built from here.
#include <string>
#include <string_view>

namespace korvel::common {

// Folders of the program folder, created at start-up.
inline constexpr std::string_view kCarpetaPlano = "Plano";     // the package's flat tables
inline constexpr std::string_view kCarpetaDeplano = "Deplano"; // a package being unpacked
inline constexpr std::string_view kCarpetaAplano = "Aplano";   // its tables being loaded
inline constexpr std::string_view kCarpetaTmpImp = "TMPImp";
inline constexpr std::string_view kCarpetaTmpWeb = "TMPWeb";
inline constexpr std::string_view kCarpetaEntrada = "Entrada";
inline constexpr std::string_view kCarpetaSalida = "Salida";
inline constexpr std::string_view kCarpetaRemitente = "Remitente";
inline constexpr std::string_view kCarpetaCertificados = "Remitente/Certificado";
inline constexpr std::string_view kCarpetaLlaves = "Remitente/Llave";
// Folders of the program folder that the installation brings or the user fills.
inline constexpr std::string_view kCarpetaDestinatario = "Destinatario";
inline constexpr std::string_view kCarpetaManual = "Manual";
inline constexpr std::string_view kCarpetaImagenes = "Imagenes";
// The submission window's folder of signed files, and its work files in the program folder.
inline constexpr std::string_view kCarpetaConsulta = "Consulta";
inline constexpr std::string_view kTemporalFirma = "temporal.tmp";
inline constexpr std::string_view kTemporalFirma2 = "temporal_2.tmp";
inline constexpr std::string_view kCopiaFirma = "macpaso.tmp";
inline constexpr std::string_view kPruebaEntrada = "Entrada/Prueba.dic";  // the connection test's files
inline constexpr std::string_view kPruebaSalida = "Consulta/Prueba.fr1";
inline constexpr std::string_view kArchivoDictamenElegido = "Dictamen.txt";  // the chosen report's database
inline constexpr std::string_view kArchivoKorvelTmp = "Korvel.tmp";
inline constexpr std::string_view kCertificadoServidor = "De_srv_x509.CER";  // offered from Destinatario/
// The journals of the person entries of open workbooks, not yet saved (data/person_journal.h).
inline constexpr std::string_view kCarpetaDiarioPersonas = "DiarioPersonas";
// Short-lived folder of the package's unpacking.
inline constexpr std::string_view kCarpetaTmpZip = "TMPZIP";
// The report folder of the package preview (start-up creates it beside the year folders).
inline constexpr std::string_view kCarpetaVistaPrevia = "bases";
// The year folders "Bases97" ... : year_folder_name.
inline constexpr std::string_view kPrefijoCarpetaEjercicio = "Bases";

// The folder the package's archive stores its members under. A fixed part of the package
// format, not a folder on disk.
inline constexpr std::string_view kMiembrosPaquete = "PLANO/";

// Files of the program folder.
inline constexpr std::string_view kArchivoLog = "Korvel.Log";
inline constexpr std::string_view kArchivoTurno = "Trabajo.lck";  // the program folder's turn (turno.h)
inline constexpr std::string_view kBaseMaestra = "Maestra.mdb";  // the register of 1997
inline constexpr std::string_view kBaseFuente = "Fuente.mdb";    // the empty database a load fills
inline constexpr std::string_view kArchivoPaquete = "DCMORVZI.DIC";  // the package while built, in Plano/
inline constexpr std::string_view kPaqueteEnPlano = "Plano/DCMORVZI.DIC";
inline constexpr std::string_view kLibroVistaPrevia = "VISUALIZADO.XLS";  // the preview's workbook
inline constexpr std::string_view kArchivoRespuesta = "RESPUEST.TXT";
inline constexpr std::string_view kProgramaSoporte = "SOPORTE.BAT";  // compacts a report into a set
inline constexpr std::string_view kJuegoRespaldo = "Respaldo.CID";   // the sets it writes
inline constexpr std::string_view kJuegoPaquete = "DCMORVZI.CID";
inline constexpr std::string_view kProgramaPlantillas = "plantillas";  // the template generator
inline constexpr std::string_view kCarpetaCompactacion = "111Tmp";  // where a report is compacted
inline constexpr std::string_view kPatronPaquete = "DCMORV??.DIC";  // a package unpacked in Deplano/
inline constexpr std::string_view kBaseJuegoAntiguo = "dictm.mdb";   // the database of a legacy backup set
inline constexpr std::string_view kArchivoDirectorios = "directorios.txt";
// The register text a backup exports into its report's folder and carries in its archive.
inline constexpr std::string_view kTextoRegistro = "Empresa.txt";
// The report's people (their master rows) a backup exports beside it and carries in its archive,
// so that another installation's master database gets them.
inline constexpr std::string_view kPersonasRespaldo = "Personas.dat";
// The flat tables of the package that carry a name of their own, in Plano/ (an annex's tables
// are "T", "I" or nothing + its number + ".txt").
inline constexpr std::string_view kPlanoEmpresa = "Empresa.txt";
inline constexpr std::string_view kPlanoPersona = "Persona.txt";
inline constexpr std::string_view kPlanoDespacho = "Despacho.txt";
inline constexpr std::string_view kPlanoAdicontri = "Adicontri.txt";
inline constexpr std::string_view kPlanoAdirepr = "Adirepr.txt";
inline constexpr std::string_view kPlanoCarta = "Carta.txt";
inline constexpr std::string_view kPlanoCuantitativos = "Cuantitativos.txt";
inline constexpr std::string_view kPlanoNotasIA = "Z_NotasIA.txt";
inline constexpr std::string_view kPlanoFormulas = "FORMULASEXC.txt";
inline constexpr std::string_view kPlanoDiferencias = "RepDifR.txt";
// The memory of database files that checks of the program found in good order.
inline constexpr std::string_view kArchivoBasesVistas = "bases.chk";
// The report number a package loaded for a conversion takes in Deplano/.
inline constexpr int kIdConversion = 9999;
inline constexpr std::string_view kArchivoErroresBorrado = "err_delete_arch.log";
inline constexpr std::string_view kManualUsuario = "Manual/M_UsuarioKorvel2008.pdf";
inline constexpr std::string_view kDocumentoAnexoRmf = "Manual/Anexo_6_RMF_2007_DOF030507.pdf";
inline constexpr std::string_view kAnimacionCopia = "Imagenes/filecopy.avi";
// Where the clean-up program is installed in the program folder: its folder and executable.
inline constexpr std::string_view kCarpetaLimpieza = "Verifica_Estatus";
inline constexpr std::string_view kProgramaLimpieza = "Pardel";
// The folder of an older installation, in the user's home folder.
inline constexpr std::string_view kCarpetaInstalacionAnterior = "Korvel";
// The extension of every database the program creates ("0001.mdb", "Master08.mdb").
inline constexpr std::string_view kExtensionBase = ".mdb";

// The databases of one fiscal year, by the year's last two digits.
std::string master_name(std::string_view ejercicio);      // "Master08.mdb"
std::string catalogue_name(std::string_view ejercicio);   // "Catalo08.mdb"
std::string templates_name(std::string_view ejercicio);   // "Plantillas08.mdb"
std::string mapping_name(std::string_view ejercicio);     // "Trans08.mdb"
// The year folder of a fiscal year: "Bases" + its last two digits ("2008" and "08" give "Bases08").
std::string year_folder_name(std::string_view ejercicio);
// The package preview's loaded database as Deplano/ keeps it: "DCMORV" + yy + ".DIC".
std::string preview_package_name(std::string_view ejercicio);
// The package a legacy submission diskette carries: "dcmorv" + yy + ".dic".
std::string disk_package_name(std::string_view ejercicio);
// The preview's database of an older version in its folder: "dcmorv" + yy + ".mdb".
std::string legacy_preview_db_name(std::string_view ejercicio);
// The name of report database `id` of a register: four digits + ".mdb" ("0001.mdb").
std::string report_db_name(int id);
// The conversion log of the new report of short name `nombre` in fiscal year `ejercicio`, in the
// program folder: "TRANKOR" + yy + "_" + nombre + ".txt" ("TRANKOR08_ACME.txt"), one per new
// report, so that a conversion never writes another's list.
std::string conversion_log_name(std::string_view ejercicio, std::string_view nombre);

// The free texts of a report, kept beside its database as its four-digit number + suffix +
// ".txt" ("0001OP.txt"): by the key the engine gives each kind, the suffix and the sheet that
// shows it.
struct TextoLibre {
    char clave;
    std::string_view sufijo;
    std::string_view hoja;
};
inline constexpr TextoLibre kTextosLibres[] = {
    {'N', "N1", "Notas"}, {'L', "D1", "Declaratoria"}, {'O', "OP", "Opinion"},
    {'I', "IN", "Informe"}, {'A', "IA", "Información Adicional"}};
// Every free text a restore installs or clears: the five above and those of older reports.
inline constexpr std::string_view kTextosRestaurados[] = {"N1", "N2", "D1", "D2", "D3", "OP", "IN", "IA"};
// The free texts a legacy backup set may hold.
inline constexpr std::string_view kTextosJuegoAntiguo[] = {"N1", "N2", "D1", "D2", "D3", "D4", "OP", "IN", "IA"};
inline constexpr std::string_view kExtensionTexto = ".txt";
// The suffix of the free text of key `clave` ('N' gives "N1"); "" for another key.
std::string_view free_text_suffix(char clave);
// The file name of a free text: `raiz` (the report's number, or any stem) + suffix + ".txt".
std::string free_text_name(std::string_view raiz, std::string_view sufijo);

// The path of `nombre` (one name of the table, or a relative path built from them) in the
// program folder, as resolve_path finds it: the entry on disk whatever its case, or the table's
// spelling for an entry yet to be created. Folders end in "/" when `nombre` does.
std::string program_path(std::string_view nombre);
// A folder of the program folder through program_path, always ending in "/".
std::string program_folder(std::string_view nombre);
// The year folder of `ejercicio` in the program folder through program_path, ending in "/".
std::string year_folder(std::string_view ejercicio);
// `nombre` in `carpeta` (a folder the program built or the register holds) through
// resolve_path: the file on disk whatever its case, or `nombre` as given for a new file.
std::string path_in(std::string_view carpeta, std::string_view nombre);

}  // namespace korvel::common
