#pragma once
// A control created by class name ("UtilKorvelExc.ctrPeriodo", "UtilKorvelExc.ctrWizzard"):
// the component that the host owns (create_object's unique_ptr), holding the widget it shows.
//
//     auto obj = korvel::create_object("UtilKorvelExc.ctrPeriodo");
//     QWidget* w = dynamic_cast<korvel::ControlCreado*>(obj.get())->widget();
//     w->setParent(formulario);  // placed on a host form
//
// Ownership is safe whichever goes first: a form that is destroyed deletes the widget with
// its other children, and the component then finds it gone (widget() gives null) and deletes
// nothing; a component destroyed first deletes the widget, which leaves its form. The host
// reaches properties, methods and signals through the widget (a QObject).
#include <QPointer>
#include <QWidget>

#include "platform/components/component.h"

namespace korvel::controls {

class ControlCreado : public Component {
public:
    explicit ControlCreado(QWidget* widget) : widget_(widget) {}
    ~ControlCreado() override { delete widget_.data(); }
    ControlCreado(const ControlCreado&) = delete;
    ControlCreado& operator=(const ControlCreado&) = delete;

    // The control's widget; null once something else (its form) has deleted it.
    QWidget* widget() const { return widget_.data(); }

private:
    QPointer<QWidget> widget_;
};

}  // namespace korvel::controls
