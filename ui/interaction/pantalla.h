#pragma once
// Keeps the program's windows on the screen: a window is never larger than the available area
// of its screen, less its frame, and its frame, title bar included, lies inside that area.
#include <QMargins>
#include <QRect>

class QWidget;

namespace korvel::ui {

// The frame around the window's inside: the window system's once the window has been shown,
// an estimate from the style before that (a title bar and thin borders).
QMargins marco_de(const QWidget& ventana);

// The position and inside size, frame position first, that put `pedido` (frame position and
// inside size) into `area` with the frame `marco` around it: shrunk to fit, then moved in.
QRect dentro_de(const QRect& pedido, const QMargins& marco, const QRect& area);

// Fits the window to the available area of its screen now.
void encaja_en_pantalla(QWidget& ventana);

// Fits the window each time it is shown (the filter is a child of the window).
void mantiene_en_pantalla(QWidget& ventana);

}  // namespace korvel::ui
