#pragma once
// The window that shows one PDF document in a viewer that fills it. The document's path is
// the window's Tag; the document is loaded again at every resize.
#include <QString>
#include <QWidget>

class QPdfDocument;
class QPdfView;

namespace korvel::lumaro {

class frmMuestraArchivo : public QWidget {
public:
    frmMuestraArchivo();

    void set_Tag(const QString& ruta) { tag_ = ruta; }
    const QString& Tag() const { return tag_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString tag_;
    QPdfDocument* documento_;
    QPdfView* WebBrowser_;
};

}  // namespace korvel::lumaro
