/*
 * Implements the activity-catalogue wizard: step navigation over five frames, layout arithmetic
 * for a given size, and four list levels filled from the year's catalogue. Selecting an item in
 * one level splits it into description and key boxes, empties the next list and queries it with
 * every key chosen so far. consulta then selects that list's first item, so inicio or a sector
 * click cascades down to the activities through nested queries. Command1_Click moves the step and,
 * on the last step, builds Giro from the activity boxes.
 */
#include "controls/wizard_controller.h"

#include <algorithm>

#include "common/base_lock.h"
#include "common/program_names.h"
#include "platform/db/errors.h"
#include "platform/text/variant.h"
#include "platform/text/vb.h"

namespace korvel::controls {
namespace {

// Splits a list item at its first "|" into the description and key boxes.
void parte(const ListaCatalogo& lista, int posicion, std::string& descripcion, std::string& clave) {
    // at throws std::out_of_range for a position outside the list. The description keeps its 100
    // trailing blanks. The key takes everything after the first bar, later bars included, and is
    // empty when there is no bar.
    const std::string& item = lista.items.at(static_cast<size_t>(posicion));
    const size_t barra = item.find('|');
    descripcion = item.substr(0, barra);
    clave = barra == std::string::npos ? "" : item.substr(barra + 1);
}

}  // namespace

std::string introduccion_wizzard() {
    const std::string cr = "\r";
    return "Este asistente  le  ayudará  a  elegir  Clave" + cr + "de   Actividad   para   Efectos   Fiscales  de" +
           cr + "manera   fácil   y   rápida." + cr + cr + "Para   iniciar   la   secuencia,   haga   clic   en" + cr +
           "\"&Siguiente >\"";
}

// At the minimum 8745 by 6135 the buttons sit at 6135 - 375 = 5760, the separator at 5560, and the
// frames are 5540 high and 8745 - 3480 = 5265 wide. Cancel is at 7530, Next at 6215 and Back at
// 5000. Larger sizes shift these values by the difference.
DisposicionWizzard UserControl_Resize(int ancho, int alto) {
    constexpr int kMarcoLeft = 3480, kBotonAncho = 1215, kBotonAlto = 375;
    DisposicionWizzard d;
    d.ancho = std::max(ancho, kWizzardAnchoMinimo);
    d.alto = std::max(alto, kWizzardAltoMinimo);
    d.separador_ancho = d.ancho;
    d.boton_top = d.alto - kBotonAlto;
    d.separador_top = d.boton_top - 200;
    d.marco_ancho = d.ancho - kMarcoLeft;
    d.marco_alto = d.separador_top - 20;
    d.imagen_alto = d.marco_alto;
    d.cancelar_left = d.ancho - kBotonAncho;
    d.siguiente_left = d.cancelar_left - kBotonAncho - 100;
    d.atras_left = d.siguiente_left - kBotonAncho;
    return d;
}

std::string WizzardControlador::catalogo() const { return common::path_in(ElPath, common::catalogue_name(Ejercicio)); }

void WizzardControlador::OcultaMarcos() {
    // Frames above UltimoPaso are left as they are; the bound of 5 keeps the index inside
    // marco_visible.
    for (int i = 0; i <= UltimoPaso && i < 5; ++i) marco_visible[static_cast<size_t>(i)] = false;
}

void WizzardControlador::muestra_paso() {
    OcultaMarcos();
    marco_visible[static_cast<size_t>(PasoActual)] = true;
}

void WizzardControlador::inicio() {
    lstActividad.vacia();
    lstRama.vacia();
    lstSector.vacia();
    lstSubsector.vacia();
    UltimoPaso = 4;
    marco_visible[0] = true;
    atras_habilitado = false;
    PasoActual = 0;
    introduccion = introduccion_wizzard();
    txtSector.clear();
    txtcveSector.clear();
    // The step, the Back state and the introduction are set before the query. When the catalogue
    // is missing and consulta throws, the wizard still shows step 0 with its text. The frame
    // switch and caption below run only after a successful query.
    consulta("SELECT * FROM Cat_Sector", {}, lstSector, "Descripcion", "Cve_Sector",
             &WizzardControlador::lstSector_Click);
    PasoActual = 0;
    atras_habilitado = false;
    muestra_paso();
    caption_siguiente = kCaptionSiguiente;
}

// Runs one list query: the catalogue's header is restored for the time of the query and
// scrambled again after it. The keys taken from the boxes are bound as parameters, so a box's
// text never changes what the statement does.
void WizzardControlador::consulta(const std::string& sql, const std::vector<std::string>& claves,
                                  ListaCatalogo& destino, const char* campo_descripcion, const char* campo_clave,
                                  Manejador al_elegir) {
    std::vector<Variant> parametros;
    for (const auto& c : claves) {
        // A blank key leaves nothing after "=", which the engine refuses as a syntax error.
        if (text::trim(c).empty()) throw db::jet_error(db::kErrSyntaxInExpression, sql);
        parametros.emplace_back(c);
    }
    // The catalogue stays open until this function returns, so each nested handler query opens it
    // again while this one is still open.
    common::BaseAbierta base(catalogo());
    auto rs = base->open_recordset(sql, db::RecordsetType::Dynaset, parametros);
    while (!rs.eof()) {
        destino.items.push_back(rs.field(campo_descripcion).text_or_empty() + text::space(100) + "|" +
                                rs.field(campo_clave).text_or_empty());
        rs.move_next();
    }
    // Selecting the first item refills the lists after this one, while this query is open.
    if (!destino.items.empty()) (this->*al_elegir)(0);
    rs.close();
}

void WizzardControlador::lstSector_Click(int posicion) {
    lstSector.indice = posicion;
    parte(lstSector, posicion, txtSector, txtcveSector);
    // Only the next level is emptied here. The branch and activity lists are replaced only if a
    // first subsector comes back.
    lstSubsector.vacia();
    txtSubsector.clear();
    txtCveSubsector.clear();
    consulta("SELECT * FROM Cat_Subsector where Cve_Sector = ?", {txtcveSector}, lstSubsector, "Descripcion",
             "Cve_Subsector", &WizzardControlador::lstSubsector_Click);
}

void WizzardControlador::lstSubsector_Click(int posicion) {
    lstSubsector.indice = posicion;
    parte(lstSubsector, posicion, txtSubsector, txtCveSubsector);
    lstRama.vacia();
    txtRama.clear();
    txtCveRama.clear();
    consulta("SELECT * FROM Cat_Rama where Cve_Sector = ? and Cve_Subsector = ?", {txtcveSector, txtCveSubsector},
             lstRama, "descripcion", "Cve_Rama", &WizzardControlador::lstRama_Click);
}

void WizzardControlador::lstRama_Click(int posicion) {
    lstRama.indice = posicion;
    parte(lstRama, posicion, txtRama, txtCveRama);
    lstActividad.vacia();
    txtActividad.clear();
    txtCveActividad.clear();
    consulta("SELECT * FROM C_Giro where Cve_Sector = ? and Cve_Subsector = ? and Cve_Rama = ?",
             {txtcveSector, txtCveSubsector, txtCveRama}, lstActividad, "Gir_Des", "Gir_Cve",
             &WizzardControlador::lstActividad_Click);
}

// The last level refills nothing.
void WizzardControlador::lstActividad_Click(int posicion) {
    lstActividad.indice = posicion;
    parte(lstActividad, posicion, txtActividad, txtCveActividad);
}

void WizzardControlador::Command1_Click(int index) {
    switch (index) {
        case 0:
            if (Cancelar) Cancelar();
            break;
        case 1:
            if (caption_siguiente == kCaptionTerminar) {
                // With an empty key Finish is ignored and Giro keeps its value.
                if (txtCveActividad.empty()) return;
                // trim removes the description's padding: key 0111 with CULTIVO DE TRIGO plus 100
                // blanks gives "0111  CULTIVO DE TRIGO". With an empty description only the key
                // remains. The step stays at the last one, so Finish can be raised again.
                Giro = text::trim(txtCveActividad + "  " + txtActividad);
                if (SeleccionaGiro) SeleccionaGiro();
                return;
            }
            if (PasoActual >= 4) return;  // before inicio: the step stays among the five frames
            atras_habilitado = true;
            ++PasoActual;
            // Reaching UltimoPaso turns Next into Finish. Before inicio UltimoPaso is 0, so this
            // never happens there.
            caption_siguiente = PasoActual == UltimoPaso ? kCaptionTerminar : kCaptionSiguiente;
            muestra_paso();
            break;
        case 2:
            if (PasoActual <= 0) return;
            caption_siguiente = kCaptionSiguiente;
            siguiente_habilitado = true;
            // Going back from step 1 lands on the introduction, where Back is disabled again.
            if (PasoActual == 1) atras_habilitado = false;
            --PasoActual;
            muestra_paso();
            break;
        default: break;
    }
}

}  // namespace korvel::controls
