#pragma once
// The one window of Pardel: a picture that fills it and an accept button. Loading it runs the
// installation clean-up before it is first shown; the accept button closes it, which ends the
// program.
#include <QWidget>
#include <filesystem>

class QLabel;
class QPushButton;

namespace korvel::cleanup {

class frmPresentacion : public QWidget {
public:
    // Client area of 9360 by 5310 twips, at 15 twips a pixel.
    static constexpr int kAncho = 624;
    static constexpr int kAlto = 354;

    // The window, not yet loaded; errors of the clean-up go to `carpeta_programa`'s log.
    explicit frmPresentacion(std::filesystem::path carpeta_programa, QWidget* parent = nullptr);

    // The window's load: moves its left edge a quarter of the free screen width from the left
    // (the top stays), then runs pfLimpiaInstalacion, whose result is not used.
    void Form_Load();

    QPushButton* cmdAceptar() const { return cmdAceptar_; }

private:
    std::filesystem::path carpeta_programa_;
    QLabel* imagen_ = nullptr;
    QPushButton* cmdAceptar_ = nullptr;
};

}  // namespace korvel::cleanup
