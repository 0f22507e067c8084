#pragma once
// The new-report dialog "FrmCapNuevo": year, type, short name, special situation and working
// folder; the build button registers, builds and opens the report.
#include <QDialog>

#include "ui/cap_nuevo.h"
#include "ui/interaction/qt_interaction.h"
#include "workbook/cls_excel_n.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvel::ui {

class FrmCapNuevo : public QDialog {
public:
    explicit FrmCapNuevo(QWidget* parent = nullptr);

    CapNuevo& control() { return c_; }
    HostedWindow& hospedada() { return hospedada_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sincroniza();
    void despues();

    // The dialog's own engine; a workbook it opened stays open for the user when it goes.
    workbook::clsExcelN motor_;
    CapNuevo c_;
    QtHostedWindow hospedada_;
    QLabel* lblTitulo_;
    QComboBox* cboEjercicio_;
    QComboBox* cboTipoDic_;
    QLineEdit* txtNomCorto_;
    QComboBox* cboConEsp_;
    QLineEdit* txtDirTrab_;
    QPushButton* cmdDirTrab_;
    QPushButton* cmdGenerar_;
    QPushButton* cmdSalir_;
};

}  // namespace korvel::ui
