#pragma once
// The program's viewer of validation reports: a read-only window per report, showing its
// Windows-1252 text decoded, in a fixed-width font. Installed at start-up in place of an
// outside text editor; nothing waits for the window to close.
#include <QDialog>
#include <filesystem>

#include "validation/report_viewer.h"

class QPlainTextEdit;

namespace korvel::ui {

class FrmReporte : public QDialog {
public:
    // Shows the text of `archivo` (or the reason it cannot be read).
    explicit FrmReporte(const std::filesystem::path& archivo, QWidget* parent = nullptr);
    QPlainTextEdit* txtReporte() const { return txt_; }

private:
    QPlainTextEdit* txt_;
};

// The viewer that validation uses: opens a FrmReporte, modeless, deleted when closed.
class VisorReportesQt final : public validation::VisorReportes {
public:
    void Muestra(const std::filesystem::path& archivo) override;
};

}  // namespace korvel::ui
