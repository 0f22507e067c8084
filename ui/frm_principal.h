#pragma once
// The main window "frmPrincipal": runs start-up before it is first shown, then offers the
// numbered menu of report commands, the About, Help and Exit buttons and the version line.
#include <QColor>
#include <QWidget>
#include <array>
#include <memory>

#include "ui/configuracion.h"
#include "ui/frm_win_log.h"
#include "ui/inicio.h"
#include "ui/principal.h"
#include "workbook/cls_excel_n.h"

class QLabel;
class QPushButton;

namespace korvel::package {
class VentanaGranTotal;
}

namespace korvel::ui {

class frmGranTotal;

class frmPrincipal : public QWidget, public VentanaColocable, public VentanasPrincipal {
public:
    frmPrincipal(ServiciosInicio servicios, EntradasSubsistemas entradas);
    ~frmPrincipal() override;

    // Runs the start-up sequence; false when the program must end without showing the window.
    bool arranca();

    Principal& menu() { return *menu_; }
    // The progress window, made hidden at its first use (a start that runs no long command
    // never builds it).
    frmWinLog& progreso();
    // The progress window for the interaction: asking whether it is shown does not make it.
    ProgressWindow& ventana_progreso() { return progreso_diferido_; }
    // What the progress window does when it closes after a run of the submission window.
    void al_cerrar_progreso_envio(std::function<void()> f);
    // The older diskette form of a report's submission; no menu entry offers it.
    void GeneraDisco();
    // Called instead of quitting the application (tests).
    std::function<void()> al_terminar;
    // Runs when the user has confirmed the exit, before the program ends: the open workbooks
    // ask about what the user typed in them. False (the user cancelled) keeps the program
    // running.
    std::function<bool()> close_workbooks;

    // VentanaColocable
    Colocacion colocacion() const override;
    void coloca(const Colocacion& c) override;
    // VentanasPrincipal
    int16_t selecciona_dictamen(const std::string& titulo, std::string& ruta) override;
    void captura_nuevo() override;
    void muestra_login_folio() override;
    void muestra_acerca() override;
    void muestra_ayuda(const std::string& manual) override;
    bool progreso_visible() override;
    // The grand-totals window, created hidden on first use and kept with the main window.
    frmGranTotal& gran_total();
    // The grand-totals window for the package generation: asking whether it is shown does not
    // make it.
    package::VentanaGranTotal& ventana_gran_total();
    void termina() override;
    void muestra_marcada() override;

    // The menu's grey, at least 4.5:1 against the window's light grey.
    inline static const QColor kGrisMenu{80, 80, 80};
    // "Versión 2008.01.0004   |   KORVEL   |   Año 2008", from the program's one version.
    static std::string linea_version_sistema();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sincroniza();
    void coloca_puntero();
    // Runs menu entry `i` as its click does.
    void ejecuta_entrada(int i);
    // Gives the focus to the next shown entry after `desde` (-1: from either end) in the
    // direction of `paso` (1 down, -1 up).
    void enfoca_entrada(int desde, int paso);

    // Hands the interaction's calls to the progress window, made only when one needs it.
    class ProgresoDiferido : public ProgressWindow {
    public:
        explicit ProgresoDiferido(frmPrincipal& v) : v_(v) {}
        bool Visible() override { return v_.winlog_ && v_.winlog_->Visible(); }
        void EscribeWinLog(const std::string& texto, bool bGira) override {
            v_.progreso().EscribeWinLog(texto, bGira);
        }
        void HabilitaClick() override { v_.progreso().HabilitaClick(); }

    private:
        frmPrincipal& v_;
    };

    workbook::clsExcelN motor_;
    Inicio inicio_;
    std::unique_ptr<Principal> menu_;
    frmWinLog* winlog_ = nullptr;
    ProgresoDiferido progreso_diferido_{*this};
    std::function<void()> muestra_envio_;
    frmGranTotal* gran_total_ = nullptr;
    std::unique_ptr<package::VentanaGranTotal> gran_total_diferido_;
    std::array<QLabel*, 9> lblMenu_{};
    std::array<QPushButton*, 4> picComandos_{};
    QLabel* imgPuntero_;
    bool terminando_ = false;
};

}  // namespace korvel::ui
