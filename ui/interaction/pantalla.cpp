#include "ui/interaction/pantalla.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace korvel::ui {
namespace {

class AlMostrar final : public QObject {
public:
    explicit AlMostrar(QWidget& ventana) : QObject(&ventana) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == parent()) encaja_en_pantalla(*static_cast<QWidget*>(watched));
        return false;
    }
};

}  // namespace

QMargins marco_de(const QWidget& ventana) {
    const QRect fuera = ventana.frameGeometry(), dentro = ventana.geometry();
    const QMargins visto(dentro.left() - fuera.left(), dentro.top() - fuera.top(), fuera.right() - dentro.right(),
                         fuera.bottom() - dentro.bottom());
    if (ventana.testAttribute(Qt::WA_WState_Created) && !visto.isNull()) return visto;
    const int borde = std::max(2, ventana.style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    const int titulo =
        std::max(ventana.style()->pixelMetric(QStyle::PM_TitleBarHeight), ventana.fontMetrics().lineSpacing() * 2);
    return {borde, titulo + borde, borde, borde};
}

QRect dentro_de(const QRect& pedido, const QMargins& marco, const QRect& area) {
    const int ancho = std::min(pedido.width(), area.width() - marco.left() - marco.right());
    const int alto = std::min(pedido.height(), area.height() - marco.top() - marco.bottom());
    const int fuera_ancho = ancho + marco.left() + marco.right();
    const int fuera_alto = alto + marco.top() + marco.bottom();
    const int x = std::clamp(pedido.x(), area.left(), std::max(area.left(), area.left() + area.width() - fuera_ancho));
    const int y = std::clamp(pedido.y(), area.top(), std::max(area.top(), area.top() + area.height() - fuera_alto));
    return {x, y, ancho, alto};
}

void encaja_en_pantalla(QWidget& ventana) {
    const QScreen* pantalla = ventana.screen() ? ventana.screen() : QGuiApplication::primaryScreen();
    if (!pantalla || !ventana.isWindow()) return;
    const QRect area = pantalla->availableGeometry();
    const QMargins marco = marco_de(ventana);
    // Where the frame stands now: once the window exists, its inside less the frame, whether or
    // not the window system has told the frame yet; before, the position it was moved to.
    const QPoint lugar = ventana.testAttribute(Qt::WA_WState_Created)
                             ? ventana.geometry().topLeft() - QPoint(marco.left(), marco.top())
                             : ventana.pos();
    QRect pedido(lugar, ventana.size());
    const bool sin_lugar = !ventana.testAttribute(Qt::WA_Moved);
    if (sin_lugar) {
        // Never placed: centred over the window it belongs to (or the screen), as the window
        // system would centre it, but here before the fit, so that it stays inside the screen.
        const QWidget* duena = ventana.parentWidget() ? ventana.parentWidget()->window() : nullptr;
        const QRect sobre = duena && duena->isVisible() ? duena->geometry().marginsAdded(marco_de(*duena)) : area;
        const QSize fuera = pedido.size().grownBy(marco);
        pedido.moveTopLeft(sobre.center() - QPoint(fuera.width() / 2, fuera.height() / 2));
    }
    const QRect r = dentro_de(pedido, marco, area);
    // A design larger than the screen gives way: its minimum shrinks to what fits.
    const QSize minimo = ventana.minimumSize();
    if (minimo.width() > r.width() || minimo.height() > r.height())
        ventana.setMinimumSize(std::min(minimo.width(), r.width()), std::min(minimo.height(), r.height()));
    // Placed by its inside: until the window system tells the frame (an X11 one does so only
    // after the first showing), a move would put the inside where the frame belongs and push
    // the title bar off the top of the screen.
    const QRect dentro(r.topLeft() + QPoint(marco.left(), marco.top()), r.size());
    if (sin_lugar || dentro != ventana.geometry()) ventana.setGeometry(dentro);
}

void mantiene_en_pantalla(QWidget& ventana) { ventana.installEventFilter(new AlMostrar(ventana)); }

}  // namespace korvel::ui
