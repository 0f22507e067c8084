/*
 * Implements the critical message box and the two variant conversions. a_variant maps a QVariant's
 * type to the nearest program Variant, and a_qvariant maps back, keeping numbers numeric.
 */
#include "controls/qt_helpers.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/text/vb.h"

namespace korvel::controls {

void avisa_critico(QWidget* padre, const std::string& mensaje) {
    QApplication::beep();
    QMessageBox caja(QMessageBox::Critical, QString(), q(mensaje), QMessageBox::Ok, padre);
    caja.exec();
}

// An invalid QVariant becomes the empty Variant. Only a null of type nullptr becomes
// Variant::null, so a null QString falls through to the string branch and yields "".
Variant a_variant(const QVariant& v) {
    if (!v.isValid()) return Variant();
    if (v.isNull() && v.typeId() == QMetaType::Nullptr) return Variant::null();
    switch (v.typeId()) {
        case QMetaType::Bool: return Variant(v.toBool());
        case QMetaType::Short: return Variant(static_cast<int16_t>(v.toInt()));
        case QMetaType::Int: return Variant(static_cast<int32_t>(v.toInt()));
        case QMetaType::Float:
        case QMetaType::Double:
        // A LongLong is read as a double, so 64-bit values beyond 2^53 lose precision.
        case QMetaType::LongLong: return Variant(v.toDouble());
        default: return Variant(v.toString().toStdString());
    }
}

QVariant a_qvariant(const Variant& v) {
    if (v.is_empty()) return QVariant();
    if (v.is_null()) return QVariant::fromValue(nullptr);
    // A string that reads as a number stays text. Only a non-string numeric Variant becomes a
    // double QVariant.
    if (text::is_numeric(v) && !v.is_string()) return QVariant(text::cdbl(v));
    return QVariant(q(v.text_or_empty()));
}

}  // namespace korvel::controls
