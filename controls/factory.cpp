// The controls library's factory: the component layer asks it for a class by name. Each
// control comes as a ControlCreado (control.h) holding its widget, through which a host
// reaches its properties, methods and signals.
#include <QApplication>
#include <QByteArray>
#include <cstring>

#include "controls/control.h"
#include "controls/ctr_periodo.h"
#include "controls/ctr_wizzard.h"

extern "C" __attribute__((visibility("default"))) korvel::Component* korvel_component_create(const char* class_name) {
    if (!class_name || !QApplication::instance()) return nullptr;  // widgets need the host's application
    const QByteArray nombre = QByteArray(class_name).toLower();
    if (nombre == "utilkorvelexc.ctrperiodo")
        return new korvel::controls::ControlCreado(new korvel::controls::ctrPeriodo);
    if (nombre == "utilkorvelexc.ctrwizzard")
        return new korvel::controls::ControlCreado(new korvel::controls::ctrWizzard);
    return nullptr;
}
