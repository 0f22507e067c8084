#pragma once
// The submission window: Qt widgets named as the controls of frmEnvioRecepcionKorvel, bound to
// the controller EnvioRecepcion, which holds every decision. The window copies the widgets'
// texts into the controller before a run and shows the controller's state afterwards.
#include <QWidget>
#include <array>
#include <functional>

#include "package/window/envio_recepcion.h"
#include "package/window/qt/qt_printer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace korvel::package {

// Salir (or the window manager's close) destroys the window with what was typed in it: the next
// opening loads afresh. Actions 0 and 4 hide it while the progress window shows their run.
class frmEnvioRecepcionKorvel : public QWidget {
public:
    explicit frmEnvioRecepcionKorvel(QWidget* parent = nullptr);
    EnvioRecepcion& controlador() { return c_; }
    // Shows the window inside the available area of its screen, frame included.
    void muestra_en_pantalla();
    // Shows the program's progress window when actions 0 and 4 hide this one (set by the
    // program).
    std::function<void()> muestraProgreso;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    // Shown (opened, or back after the progress window), the window shows where the keyboard
    // is: on the box that had it, or on the first one, the action list.
    void showEvent(QShowEvent* evento) override;

private:
    // A "..." button that runs `picker` of the controller.
    QPushButton* boton(const char* nombre, void (EnvioRecepcion::*picker)());
    void aControlador();
    void muestra();
    QLineEdit* caja(const char* nombre, bool clave = false);

    EnvioRecepcion c_;
    QWidget* contenido_;
    ImpresoraQt impresora_;
    QComboBox* cmbAccion_;
    QLabel *lblFirma_, *lblFirma1_, *lblEntrada_, *lblSalida_;
    QLineEdit *txtLlave_, *txtCertificado_, *txtPassword_, *txtLlave1_, *txtCertificado1_, *txtPassword1_;
    QLineEdit *txtLlavePublicaElejida1_, *txtArchiEntrada_, *txtArchiSalida_;
    QListWidget* lstLlavesPublicas_;
    QPushButton *cmdEjecutar_, *cmdSeleccionar_, *cmdSalir_;
    // The "..." buttons, enabled with their boxes.
    QPushButton *cmdLlave_, *cmdCertificado_, *cmdLlave1_, *cmdCertificado1_, *cmdCertificadoDes_, *cmdEntrada_,
        *cmdSalida_;
};

}  // namespace korvel::package
