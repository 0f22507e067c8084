#pragma once
// The progress window "Korvel WinLog": the log of a long run, its current line and the exit
// button, over an animation while the run lasts. It is the program's ProgressWindow.
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/components/component.h"
#include "platform/interaction/interaction.h"
#include "ui/win_log.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace korvel::ondrix32 {
class Animacion;
}

namespace korvel::ui {

class frmWinLog : public QWidget, public ProgressWindow {
public:
    explicit frmWinLog(QWidget* parent = nullptr);
    ~frmWinLog() override;

    bool Visible() override { return isVisible(); }
    void EscribeWinLog(const std::string& texto, bool bGira) override;
    void HabilitaClick() override;

    // Shows the window for a new run (not modal): empty boxes and a new animation.
    void inicia();
    // Shows the submission window again when it started the run (set by that window).
    std::function<void()> muestra_envio;

    const WinLog& estado() const { return log_; }
    bool con_animacion() const { return animacion_ != nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc closes the window once its run has ended (as Salir does).
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void muestra();

    WinLog log_;
    // How much of the log the box already shows.
    size_t mostrado_ = 0;
    // Turns of the spinner in a row are shown this far apart at the closest (see EscribeWinLog).
    static constexpr std::chrono::milliseconds kPausaGiro{40};
    bool girando_ = false;  // the last write shown was a turn of the spinner
    static constexpr int kGirosPorLectura = 64;
    int giros_sin_reloj_ = 0;  // turns since the clock was read last
    std::chrono::steady_clock::time_point mostrado_en_;
    QLabel* Image1_;
    QPlainTextEdit* txtLog_;
    QLineEdit* txtTmp_;
    QPushButton* cmdSalir_;
    std::unique_ptr<Component> objeto_;
    ondrix32::Animacion* animacion_ = nullptr;
};

}  // namespace korvel::ui
