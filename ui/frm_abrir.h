#pragma once
// The open-report chooser "FrmAbrir": year, type, short-name prefix and the list of reports.
// Shown modally through fnSeleccionaDictamen; a click on a line, or Enter on the highlighted
// line, hides it with the choice. After a click it stays up for as long as a double-click's
// second click may follow, and takes that click itself: the window behind it (the main window)
// would otherwise take it and come to the front over the report just opened.
#include <QDialog>

#include "ui/abrir.h"
#include "ui/interaction/qt_interaction.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace korvel::ui {

class FrmAbrir : public QDialog {
public:
    explicit FrmAbrir(QWidget* parent = nullptr);
    ~FrmAbrir() override;

    Abrir& control() { return c_; }
    HostedWindow& hospedada() { return hospedada_; }
    // Sets the caption of the banner (the menu entry that opened the chooser).
    void pon_titulo(const std::string& texto);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sincroniza();
    // Shows the controller's state; with `tras_clic`, a choice made by a click waits for a
    // double-click's second click before the chooser hides.
    void despues(bool tras_clic = false);
    void oculta_con_eleccion();

    Abrir c_;
    QtHostedWindow hospedada_;
    QLabel* lblTitulo_;
    QComboBox* cboEjercicio_;
    QComboBox* cboTipDic_;
    QLineEdit* txtNomCor_;
    QListWidget* lstDictamen_;
    QPushButton* cmdSalir_;
    // A line was chosen with a click: the chooser waits for a second click (`pulsado_` while
    // its button is down) before it hides.
    bool espera_ = false, pulsado_ = false;
};

}  // namespace korvel::ui
