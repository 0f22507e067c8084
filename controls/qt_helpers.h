#pragma once
// What the two controls' widgets share: twips to pixels, the critical message of a refused
// choice or a failed handler, and conversions between Qt's and the program's variants.
#include <QString>
#include <QVariant>
#include <string>

#include "platform/text/variant.h"

class QWidget;

namespace korvel::controls {

// Twips to pixels at 15 twips a pixel.
inline int px(int twips) { return twips / 15; }

// Beeps and shows `mensaje` in a modal box with the critical icon, OK only and no caption of
// its own. The controls live in their host's process, not the program's, so they use the
// toolkit's box directly.
void avisa_critico(QWidget* padre, const std::string& mensaje);

Variant a_variant(const QVariant& v);
QVariant a_qvariant(const Variant& v);

inline QString q(const std::string& s) { return QString::fromStdString(s); }
inline std::string s(const QString& q) { return q.toStdString(); }

}  // namespace korvel::controls
