#pragma once
// Mirrors a controller's list into its Qt box: the entries are copied again only when they
// changed, and the selection is set without raising the box's own signals, so that the
// controller's click handling runs once, from the controller.
#include <QComboBox>
#include <QListWidget>
#include <QSignalBlocker>
#include <QVariant>

#include "ui/list_box.h"

namespace korvel::ui {

// What a combo box shows of an entry: a report-type entry (its name padded to 100 characters, "|"
// and the type code) shows its name only; the code stays in the controller's entry, which the
// box keeps as the item's data.
inline QString texto_visible(const std::string& entrada) {
    if (entrada.size() > 100 && entrada[100] == '|') return QString::fromStdString(entrada.substr(0, 100)).trimmed();
    return QString::fromStdString(entrada);
}

template <class Caja>
void refleja(const Lista& lista, Caja* caja) {
    const QSignalBlocker bloqueo(caja);
    const QVariant vista = caja->property("korvel_version");
    if (!vista.isValid() || vista.toUInt() != lista.version() || caja->count() != lista.ListCount()) {
        caja->clear();
        for (const auto& e : lista.items()) {
            if constexpr (std::is_same_v<Caja, QComboBox>)
                caja->addItem(texto_visible(e), QString::fromStdString(e));
            else
                caja->addItem(QString::fromStdString(e));
        }
        caja->setProperty("korvel_version", lista.version());
    }
    if constexpr (std::is_same_v<Caja, QListWidget>)
        caja->setCurrentRow(lista.ListIndex());
    else
        caja->setCurrentIndex(lista.ListIndex());
}

// The width, in pixels, of `caracteres` average characters of the widget's font plus its
// frame, so that a box shows its longest text unclipped.
inline int ancho_texto(const QWidget* w, int caracteres) {
    return w->fontMetrics().horizontalAdvance(QString(caracteres, QLatin1Char('M'))) * 3 / 4 +
           w->fontMetrics().averageCharWidth() * 4;
}

}  // namespace korvel::ui
