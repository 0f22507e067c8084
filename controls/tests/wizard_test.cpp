/*
 * Drives WizzardControlador directly against a temporary catalogue built by the fixture, and
 * checks its public state after each call. The fixture tests call prepara and then inicio, so
 * every list is already filled through the cascade of first-item selections before the test acts.
 * The last two tests use a bare controller or only the free layout function. After queries the
 * tests check that the fixture helper still reports the catalogue file as locked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/tests/catalogue_fixture.h"
#include "controls/wizard_controller.h"
#include "platform/text/vb.h"
#include "platform/text/vb_error.h"
#include "testing/temp_dir.h"

namespace korvel {
namespace {

// One hundred blanks, the padding consulta puts between a description and its key, so expected
// items and description boxes can be spelled out in full.
const std::string k100(100, ' ');

class Wizzard : public ::testing::Test {
protected:
    // Builds Catalo08.mdb in the temporary folder, which matches Ejercicio 2008, optionally
    // without sector rows, and points the controller at it. The two callbacks only count how often
    // Finish and Cancel raise them.
    void prepara(bool con_sectores = true) {
        korvel::testing::crea_catalogo(dir_ / "Catalo08.mdb", {}, con_sectores);
        w_.ElPath = dir_.path().string() + "/";
        w_.Ejercicio = "2008";
        w_.SeleccionaGiro = [this] { ++giros_; };
        w_.Cancelar = [this] { ++cancelados_; };
    }
    bool bloqueada() { return korvel::testing::bloqueada(dir_ / "Catalo08.mdb"); }

    korvel::testing::TempDir dir_;
    controls::WizzardControlador w_;
    int giros_ = 0, cancelados_ = 0;
};

TEST_F(Wizzard, InicioSelectsTheFirstItemOfEveryLevel) {
    prepara();
    w_.inicio();
    EXPECT_EQ(w_.lstSector.items, (std::vector<std::string>{"AGRICULTURA" + k100 + "|1", "MINERIA" + k100 + "|2",
                                                            "SIN SUBSECTORES" + k100 + "|3"}));
    EXPECT_EQ(w_.lstSubsector.items.size(), 2u);
    EXPECT_EQ(w_.lstRama.items.size(), 1u);
    EXPECT_EQ(w_.lstActividad.items.size(), 3u);
    for (const auto* l : {&w_.lstSector, &w_.lstSubsector, &w_.lstRama, &w_.lstActividad}) EXPECT_EQ(l->indice, 0);
    EXPECT_EQ(w_.txtSector, "AGRICULTURA" + k100);
    EXPECT_EQ(w_.txtcveSector, "1");
    EXPECT_EQ(w_.txtSubsector, "CULTIVOS" + k100);
    EXPECT_EQ(w_.txtCveSubsector, "11");
    EXPECT_EQ(w_.txtRama, "GRANOS" + k100);
    EXPECT_EQ(w_.txtCveRama, "111");
    EXPECT_EQ(w_.txtActividad, "CULTIVO DE TRIGO" + k100);
    EXPECT_EQ(w_.txtCveActividad, "0111");
    EXPECT_EQ(w_.PasoActual, 0);
    EXPECT_EQ(w_.UltimoPaso, 4);
    EXPECT_FALSE(w_.atras_habilitado);
    EXPECT_EQ(w_.caption_siguiente, "&Siguiente >");
    EXPECT_EQ(w_.marco_visible, (std::array<bool, 5>{true, false, false, false, false}));
    EXPECT_EQ(w_.introduccion,
              "Este asistente  le  ayudará  a  elegir  Clave\rde   Actividad   para   Efectos   Fiscales  de\r"
              "manera   fácil   y   rápida.\r\rPara   iniciar   la   secuencia,   haga   clic   en\r\"&Siguiente >\"");
    EXPECT_TRUE(bloqueada());
}

TEST_F(Wizzard, EmptySectorTableLeavesEverythingEmptyAndTheCatalogueLocked) {
    // With no sector rows consulta calls no handler, so the later lists stay empty and only the
    // sector boxes are cleared, by inicio itself.
    prepara(false);
    w_.txtSector = "viejo";
    w_.inicio();
    for (const auto* l : {&w_.lstSector, &w_.lstSubsector, &w_.lstRama, &w_.lstActividad})
        EXPECT_TRUE(l->items.empty());
    EXPECT_EQ(w_.txtSector, "");
    EXPECT_EQ(w_.txtcveSector, "");
    EXPECT_TRUE(w_.marco_visible[0]);
    EXPECT_TRUE(bloqueada());
}

TEST_F(Wizzard, SectorWithoutSubsectorsEmptiesOnlyTheNextLevel) {
    prepara();
    w_.inicio();
    // Sector 3 has no subsectors: its handler empties the subsector list and boxes, and with no
    // first item to select it never reaches the branch or activity levels.
    w_.lstSector_Click(2);
    EXPECT_EQ(w_.txtcveSector, "3");
    EXPECT_TRUE(w_.lstSubsector.items.empty());
    EXPECT_EQ(w_.txtSubsector, "");
    EXPECT_EQ(w_.txtCveSubsector, "");
    EXPECT_EQ(w_.lstRama.items.size(), 1u);  // the later levels keep what they held
    EXPECT_EQ(w_.txtCveActividad, "0111");

    w_.lstSector_Click(1);
    EXPECT_EQ(w_.txtCveActividad, "0211");
    EXPECT_EQ(w_.txtActividad, "EXTRACCION DE PETROLEO" + k100);
    EXPECT_TRUE(bloqueada());
}

TEST_F(Wizzard, StepsCaptionsAndBackButton) {
    prepara();
    w_.inicio();
    struct Paso {
        int boton;
        int16_t paso;
        const char* caption;
        bool atras;
    };
    // Each row gives the button, the expected step, the Next caption and the Back state. The rows
    // go forward to 1, back to 0 (Back disabled), forward to 4 where Next becomes Finish, back to
    // 3, forward again, then an unknown index 7 that changes nothing.
    const Paso pasos[] = {
        {1, 1, "&Siguiente >", true}, {2, 0, "&Siguiente >", false}, {1, 1, "&Siguiente >", true},
        {1, 2, "&Siguiente >", true}, {1, 3, "&Siguiente >", true},  {1, 4, "&Terminar", true},
        {2, 3, "&Siguiente >", true}, {1, 4, "&Terminar", true},     {7, 4, "&Terminar", true},
    };
    for (const auto& p : pasos) {
        w_.Command1_Click(p.boton);
        EXPECT_EQ(w_.PasoActual, p.paso);
        EXPECT_EQ(w_.caption_siguiente, p.caption);
        EXPECT_EQ(w_.atras_habilitado, p.atras);
        for (int16_t i = 0; i < 5; ++i) EXPECT_EQ(w_.marco_visible[size_t(i)], i == p.paso) << p.paso;
    }
    // No row pressed button 1 while Finish was showing, so the event was never raised.
    EXPECT_EQ(giros_, 0);
}

TEST_F(Wizzard, FinishWritesGiroAndRaisesTheEventEachTime) {
    prepara();
    w_.inicio();
    w_.Command1_Click(1);
    w_.Command1_Click(1);
    w_.Command1_Click(1);
    w_.lista_DblClick();  // double-click moves on as Next does
    ASSERT_EQ(w_.caption_siguiente, "&Terminar");
    w_.lista_DblClick();  // and finishes on the last step
    // trim drops the 100 blanks padding the description, leaving the key, two spaces and the
    // description.
    EXPECT_EQ(w_.Giro, "0111  CULTIVO DE TRIGO");
    EXPECT_EQ(giros_, 1);
    EXPECT_EQ(w_.PasoActual, 4);

    struct Caso {
        int posicion;
        std::string giro;
    };
    // An activity without description gives the key alone; a "|" in a description splits there.
    for (const Caso& c : {Caso{2, "0113"}, Caso{1, "BLANCO" + k100 + "|0112  CULTIVO DE MAIZ"}}) {
        // Finish leaves the step at 4, so each new selection followed by button 1 raises the event
        // again.
        w_.lstActividad_Click(c.posicion);
        w_.Command1_Click(1);
        EXPECT_EQ(w_.Giro, c.giro);
    }
    EXPECT_EQ(giros_, 3);

    // An empty key box is ignored.
    w_.txtCveActividad.clear();
    w_.Command1_Click(1);
    EXPECT_EQ(giros_, 3);
    EXPECT_EQ(w_.Giro, "BLANCO" + k100 + "|0112  CULTIVO DE MAIZ");
}

TEST_F(Wizzard, CancelRaisesItsEventAndChangesNothing) {
    prepara();
    w_.inicio();
    w_.Command1_Click(1);
    w_.Giro = "previo";
    // Cancel only raises its callback; step, Giro and the selected key are untouched.
    w_.Command1_Click(0);
    EXPECT_EQ(cancelados_, 1);
    EXPECT_EQ(w_.PasoActual, 1);
    EXPECT_EQ(w_.Giro, "previo");
    EXPECT_EQ(w_.txtCveActividad, "0111");
}

TEST_F(Wizzard, KeyBoxTextIsAValueNeverPartOfTheStatement) {
    prepara();
    w_.inicio();
    w_.txtcveSector = "1 OR 1=1";
    // The text is bound as a parameter, so it matches no sector key and no branch rows come back.
    w_.lstSubsector_Click(0);
    EXPECT_TRUE(w_.lstRama.items.empty());
    // A blank key fails as the engine's syntax error and leaves the catalogue locked.
    w_.txtcveSector = "";
    try {
        w_.lstSubsector_Click(0);
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        // 3075 is the number the blank-key check in consulta throws, before the catalogue is
        // opened.
        EXPECT_EQ(e.number(), 3075);
    }
    EXPECT_TRUE(bloqueada());
}

TEST_F(Wizzard, MissingCatalogueFailsInicioAfterTheIntroduction) {
    prepara();
    // No Catalo09.mdb exists in the folder, so the sector query throws after inicio has already
    // set the step, the Back state and the introduction.
    w_.Ejercicio = "2009";
    EXPECT_THROW(w_.inicio(), VbError);
    EXPECT_EQ(w_.PasoActual, 0);
    EXPECT_TRUE(w_.marco_visible[0]);
    EXPECT_FALSE(w_.atras_habilitado);
    EXPECT_FALSE(w_.introduccion.empty());
    w_.Ejercicio = "";
    EXPECT_EQ(w_.catalogo(), w_.ElPath + "Catalo.mdb");
    w_.Ejercicio = "8";
    EXPECT_EQ(w_.catalogo(), w_.ElPath + "Catalo8.mdb");
}

TEST(WizzardWithoutStart, ButtonsKeepTheStepAmongTheFrames) {
    controls::WizzardControlador w;
    // Without inicio UltimoPaso is 0, so Back at step 0 is refused and Next never shows Finish.
    // Only the PasoActual >= 4 guard stops the six clicks at 4.
    w.Command1_Click(2);
    EXPECT_EQ(w.PasoActual, 0);
    for (int i = 0; i < 6; ++i) w.Command1_Click(1);
    EXPECT_EQ(w.PasoActual, 4);
}

TEST(WizzardLayout, MinimumSizeAndWhatFollowsTheSize) {
    const auto chico = controls::UserControl_Resize(8000, 5000);
    EXPECT_EQ(chico.ancho, 8745);
    EXPECT_EQ(chico.alto, 6135);

    const auto d = controls::UserControl_Resize(8745, 6135);
    EXPECT_EQ(d.boton_top, 5760);
    EXPECT_EQ(d.separador_top, 5560);
    EXPECT_EQ(d.separador_ancho, 8745);
    EXPECT_EQ(d.marco_alto, 5540);
    EXPECT_EQ(d.imagen_alto, 5540);
    EXPECT_EQ(d.marco_ancho, 5265);
    EXPECT_EQ(d.cancelar_left, 7530);
    EXPECT_EQ(d.siguiente_left, 6215);
    EXPECT_EQ(d.atras_left, 5000);

    // Adding 1000 twips of width shifts every button anchored to the right and widens the frame
    // and separator by the same 1000.
    const auto ancho = controls::UserControl_Resize(9745, 6135);
    EXPECT_EQ(ancho.marco_ancho, d.marco_ancho + 1000);
    EXPECT_EQ(ancho.separador_ancho, d.separador_ancho + 1000);
    EXPECT_EQ(ancho.cancelar_left, d.cancelar_left + 1000);
    EXPECT_EQ(ancho.siguiente_left, d.siguiente_left + 1000);
    EXPECT_EQ(ancho.atras_left, d.atras_left + 1000);
}

}  // namespace
}  // namespace korvel
