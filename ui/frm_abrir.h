#pragma once
// The open-report chooser "FrmAbrir": year, type, short-name prefix and the list of reports.
// Shown modally through fnSeleccionaDictamen; a click on a line, or Enter on the highlighted
// line, hides it with the choice.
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
    void despues();

    Abrir c_;
    QtHostedWindow hospedada_;
    QLabel* lblTitulo_;
    QComboBox* cboEjercicio_;
    QComboBox* cboTipDic_;
    QLineEdit* txtNomCor_;
    QListWidget* lstDictamen_;
    QPushButton* cmdSalir_;
};

}  // namespace korvel::ui
