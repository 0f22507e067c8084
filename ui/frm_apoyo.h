#pragma once
// The small windows around the main menu: the access-code prompt, the report search, the
// grand-totals window, the about box and the help window with the user manual.
#include <QDialog>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "package/generation/genera_dic.h"
#include "ui/buscar.h"
#include "ui/interaction/qt_interaction.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QComboBox;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QPdfDocument;
class QPdfView;

namespace korvel::ui {

// A bold heading `escala` times the font's size.
QLabel* etiqueta_resaltada(const QString& texto, const char* nombre, double escala, QWidget* padre);

// The grand-totals window: the thirteen labels in row 0; the package generation writes the
// report's path and the thirteen totals while it is visible.
class frmGranTotal : public QWidget, public package::VentanaGranTotal {
public:
    explicit frmGranTotal(QWidget* parent = nullptr);
    // What the package generation writes while the window is shown.
    bool Visible() override { return isVisible(); }
    void PonDictamen(const std::string& texto) override;
    void PonMonto(int fila, const std::string& texto) override;
    static constexpr std::array<const char*, 13> kEtiquetas{"ISR 1",  "IETU 1",  "IDE 1",  "IA 1",   "IVA 1",
                                                            "IEPS 1", "TOTAL 1", "ISR 2",  "IETU 2", "IA 2",
                                                            "IVA 2",  "IEPS 2",  "TOTAL 2"};
    // Shows "Dictamen: " + the workbook path and the totals as plain decimal text.
    void escribe(const std::string& libro, const std::array<double, 13>& totales);

protected:
    void showEvent(QShowEvent* event) override;

private:
    int ancho_preferido_ = 0;
    QLabel* lblDic_;
    QTableWidget* grdGranTotal_;
};

// The report search, modal.
class frmBuscarDic : public QDialog {
public:
    frmBuscarDic(workbook::clsExcelN& motor, QWidget* parent = nullptr);
    BuscarDic& control() { return c_; }

private:
    void sincroniza();
    BuscarDic c_;
    QComboBox* cboEjercicio_;
    QRadioButton* optFolio_;
    QRadioButton* optArchivo_;
    QLineEdit* txtFolio_;
    QLineEdit* txtDirTrab_;
    QPushButton* cmdDirTrab_;
    QLabel* lblResul_;
    QListWidget* lstDictamen_;
};

// The access-code prompt, modeless: one code opens the search, another the grand totals.
class frmLoginFolio : public QDialog {
public:
    frmLoginFolio(workbook::clsExcelN& motor, std::function<void()> abre_totales, QWidget* parent = nullptr);
    void cmdOk_Click();

private:
    workbook::clsExcelN& motor_;
    std::function<void()> abre_totales_;
    QLineEdit* txtPassword_;
};

// The about box with the program's version.
class FrmAcerca : public QDialog {
public:
    explicit FrmAcerca(QWidget* parent = nullptr);
    // " Ver. " + major + "." + minor in two digits + "." + revision in four digits.
    static std::string linea_version(int mayor, int menor, int revision);
    // The program's one version as "2008.01.0004".
    static std::string numero_version();
};

// The help window: the user manual in a PDF viewer that fills it.
class frmAyuda : public QWidget {
public:
    explicit frmAyuda(const std::string& manual, QWidget* parent = nullptr);
    int paginas() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Esc closes the window.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPdfDocument* documento_;
    QPdfView* brwWebBrowser_;
};

}  // namespace korvel::ui
