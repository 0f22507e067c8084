#pragma once
// The logic of the submission window frmEnvioRecepcionKorvel: the action list and what choosing
// an action does to the window's groups, the signer input checks, and the action runner
// (preparation, first and second signature, the all-in-one action, preview, credential test).
// The Qt window binds its widgets to the public fields below and calls the members; tests drive
// the same members through the user-interaction interfaces.
//
// A run (cmdEjecutar_Click) always ends with its end steps, in a scope guard: this run's work
// files (macpaso.tmp, temporal.tmp, temporal_2.tmp) deleted, the signature component released,
// the default pointer back, the window enabled. A run holds the program folder's turn only while
// it works in the folders and files that the program folder's programs share: it takes the turn
// after its user's confirmation and lets it go, its work files removed, before any box waits on
// its user (every box of the window goes through its own MsgBox); work after a box takes it again. Passwords are never logged or stored, and the
// copies the runner makes are wiped when it is done.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "package/generation/genera_dic.h"
#include "package/signature/signature_component.h"

namespace korvel::package {

// The application name under which the program keeps its settings.
inline constexpr const char* kAplicacion = "KorvelExcel";

// The program-wide folders of the submission window (each ends in "/").
extern std::string gsRutaCertificado, gsRutaCertificado1, gsRutaLlave, gsRutaLlave1, gsRutaDestinatario;
extern std::string gsFiltroSalida;

// The authority's submission page, shown after a second signature.
inline constexpr const char* kPaginaEnvio = "https://www.nur.gob/dictamen";

// The eight lines of the action list, by list index.
extern const std::array<std::string, 8> kAcciones;

// One group of controls as the action selection leaves it.
struct Grupo {
    bool habilitado = false;
    std::string titulo;  // group title (signers) or label caption (input, output)
};

class EnvioRecepcion {
public:
    EnvioRecepcion();
    ~EnvioRecepcion();

    // Control texts. A key or certificate box holds a file name in the folder remembered for it
    // (gsRutaLlave, gsRutaCertificado, ...), or a full path typed in.
    std::string txtArchiEntrada, txtArchiSalida;
    std::string txtLlave, txtCertificado, txtPassword;
    std::string txtLlave1, txtCertificado1, txtPassword1;
    std::string txtLlavePublicaElejida1;
    std::vector<std::string> lstLlavesPublicas;
    std::vector<std::string> cmbAccion;  // the list's lines
    int ListIndex = -1;                  // the chosen action, -1 none
    // Group states that the action selection sets.
    bool cmdEjecutarHabilitado = true;
    Grupo firma, firma1, destinatario, entrada, salida;
    std::string msFiltroEntrada, msTituloSalida;
    // The chosen report workbook (set by the report choice).
    std::string msRutaDictamen, msArchivoDictamen;
    // Whether the window is shown and enabled (the preparation actions hide and disable it).
    bool visible = true, habilitada = true;
    // Hides and disables the window and shows the progress window, owned by the main window,
    // as actions 0 and 4 start their long work; set by the window and the program.
    std::function<void()> ocultaYMuestraProgreso;
    // Called before a box of the window waits on its user, so that the window shows under the
    // box what the run put in its boxes (the output it made); set by the window.
    std::function<void()> antesDeCaja;

    // Makes the component of each run (the one over Mordan32 unless a test sets another).
    std::function<std::unique_ptr<FirmaAvanzada>()> creaFirma = CreaFirmaAvanzada;
    // The printer of the relation of files (Qt's default printer in the program).
    ImpresoraTexto* impresora = nullptr;
    // The report validation handed to every report object of a run.
    ValidaDictamenFn validacion;
    // Makes the report object of a preparation; the program hands it the same grand-totals
    // window and printer as its own. Unset, a plain object with `validacion` and `impresora`.
    std::function<std::unique_ptr<clsGeneraDic>()> creaDic;
    // Rebuilds the report of a preview from Deplano/DCMORV??.Dic (the restore's entry point).
    std::function<bool(int16_t modo, const std::string& ruta)> pfRestauraDictamen;

    // Appends the eight lines of the action list.
    void llenaComboAccion();
    // The window's load: folders (a folder that cannot be made is told, and loading goes on),
    // the list, no action chosen.
    void Form_Load();
    // Applies the action chosen in ListIndex to the groups.
    void cmbAccion_Click();
    // Shows the support access-code window without modality; set by the program.
    std::function<void()> muestraLoginFolio;
    // A key pressed in the action list (key codes as VB gives them): F4 (115) shows the
    // access-code window whatever action is chosen; other keys are the list's own.
    void cmbAccion_KeyDown(int KeyCode);
    // Runs the chosen action to its end.
    void cmdEjecutar_Click();

    // --- pickers and the report choice ---
    // Shows the report chooser and gives its choice (0 chosen, 1 cancelled; the choice is the
    // workbook path); set by the program to the main window's chooser.
    std::function<int16_t(std::string& eleccion)> fnSeleccionaDictamen;
    // The derived output name that the input picker keeps with txtArchiEntrada (its tag).
    std::string tagArchiEntrada;
    // Input picker: the report choice for actions 0 and 4, a file dialog otherwise; proposes
    // the output.
    void txtArchiEntrada_DblClick();
    // An input path typed by hand (the box left with a changed text): the output proposed as
    // the input picker proposes it; for actions 0 and 4 the typed workbook is taken as the
    // report choice takes a chosen one (a workbook the register does not hold is told).
    void txtArchiEntrada_Validate();
    // Output picker: a save dialog with the action's filter and title.
    void txtArchiSalida_DblClick();
    // The open dialog for an input file (it starts in Entrada for packages, Consulta for any
    // other filter): `caja` takes the chosen path, `derivado` the chosen name up to its first
    // "." followed by `extension`, or "" when the name has no "." or the file does not exist.
    // False when cancelled: then nothing changes.
    bool fnBuscaDic(std::string& caja, std::string& derivado, const std::string& filtro, const std::string& extension);
    // The save dialog for an output file, starting where fnBuscaDic starts: `caja` takes the
    // chosen path and `derivado` is emptied; a cancel changes nothing.
    void fnBuscaDicSalida(std::string& caja, std::string& derivado, const std::string& filtro,
                          const std::string& titulo);
    // The open dialog for a certificate (`certificado`) or a private key (it only picks an
    // existing file, never asks to replace one), starting in the folder
    // remembered in the setting "RutaCer" or "RutaKey" (stored with the program's default
    // first when empty); a choice remembers its folder there and in the folder argument, and
    // `caja` shows the file's name alone. A cancel changes nothing more.
    void fnBuscaCertificado(std::string& caja, bool certificado, std::string& carpetaCer, std::string& carpetaLlave);
    // Certificate and key pickers of both signers, and the recipient's ("..." button).
    void txtCertificado_DblClick();
    void txtLlave_DblClick();
    void txtCertificado1_DblClick();
    void txtLlave1_DblClick();
    void cmdCertificadoDes_Click();
    // The recipient list: the current item becomes the chosen certificate (button, double-click
    // or a drop on the chosen box).
    int lstLlavesPublicasIndex = -1;
    void cmdSeleccionar_Click();
    void txtLlavePublicaElejida1_DragDrop();
    // The report choice of the preparation actions: the chosen workbook, its database and id,
    // the proposed input (the workbook's real path) and output.
    void psEligeDictamen();
    // The database file name ("0012.MDB") of the report registered with that folder and short
    // name in the master database of `anio`, or "" when none. Values are bound, never spliced.
    std::string fnTraeMdb(const std::string& carpeta, const std::string& corto, const std::string& anio);
    // Kind "1": the master database path of a year (Maestra.Mdb for 1997); "0": its file name
    // alone; any other kind "".
    static std::string ArmaMaster(const std::string& anio, const std::string& tipo);
    // Makes the folders of the window; "" when all stand, else why one could not be made (the
    // end of a Spanish sentence naming the folder).
    std::string creaDirectoriosdelSistema();
    // The input checks of signer 2 (second) or any other value (first): given texts, the key and
    // certificate files there (a missing one is named), the credentials tested by the component,
    // the input existing, the output cleared. False after the message that tells why.
    bool fnValidaFirmante(int signer);

private:
    // The report choice's steps once a workbook is chosen (`r` 0, `eleccion` its path) or not.
    void tomaDictamen(int16_t r, const std::string& eleccion);
    // The output the input proposes: the extension of the action's output, the name the input
    // gives (tagArchiEntrada) and the folder of the action.
    std::string extensionSalida() const;
    void proponeSalida();
    void Prepara();
    void PrimeraFirma();
    void SegundaFirma();
    void TodoEnUno();
    void Previsualiza();
    void PruebaCredencial();
    // The printed relations of a preparation; `sin_firma` the unsigned package (the output when
    // empty). False when a relation asked for was not printed.
    bool ImprimeRelaciones(const std::string& sin_firma = "");
    bool DestinatarioElegido();
    // True when a report was chosen, or when none was and its register can be written (the
    // generation then says a report is missing); false once the databases' check named why the
    // register cannot be written.
    bool ConDictamenOCausa();
    // The report object of this run (creaDic's, with the validation and printer it lacks).
    void nuevoDic();
    // Generates the package of the chosen workbook into Plano/ with a new report object; false
    // when it was not made (the generation told why).
    bool GeneraPaquete();
    // Moves the package GeneraPaquete made to `salida`, where its registered folio stays with it.
    void MuevePaquete(const std::string& salida);
    int32_t Firma(bool segundo, const std::string& entradaArchivo, const std::string& salidaArchivo);
    std::string ruta(std::string_view nombre) const;
    // Takes the program folder's turn for this run's work, unless held; a run's first take empties
    // Deplano/ and TmpWeb/. Ends the run when the user gives up while another program holds it.
    void TomaTurno();
    // Lets go of the turn, this run's work files deleted first (they are this run's only while
    // it holds the turn). Nothing when the turn is not held.
    void SueltaTurno();
    // The window's boxes: the turn is let go before the box waits on the user.
    int16_t MsgBox(const std::string& texto, int estilo, const std::string& titulo);
    // What comes before any box of a run, the layers' below too: the turn let go, and before a
    // box that only informs (OK alone), what the run freed handed back to the system, so that
    // the user reading it holds what the program holds after it.
    void AntesDeCaja(int estilo);

    struct Turno;
    std::unique_ptr<Turno> turno_;
    bool carpetas_vaciadas_ = false;  // this run emptied Deplano/ and TmpWeb/

    std::string msBaseDictamen;  // the chosen report's database name, kept between choices

    std::unique_ptr<FirmaAvanzada> firma_;
    std::unique_ptr<clsGeneraDic> dic_;
};

}  // namespace korvel::package
