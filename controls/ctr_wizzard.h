#pragma once
// The activity-catalogue wizard control "UtilKorvelExc.ctrWizzard": a thin widget over
// WizzardControlador. Hosts reach it by property and method name: the text properties ElPath,
// Ejercicio and Giro, the method inicio(), and the signals SeleccionaGiro() and Cancelar().
// inicio() throws VbError to its caller; a failure inside a list or button handler, which has
// no caller in the host, is logged and shown to the user instead.
#include <QWidget>
#include <array>

#include "controls/wizard_controller.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace korvel::controls {

class ctrWizzard : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString ElPath READ ElPath WRITE setElPath)
    Q_PROPERTY(QString Ejercicio READ Ejercicio WRITE setEjercicio)
    Q_PROPERTY(QString Giro READ Giro WRITE setGiro)

public:
    explicit ctrWizzard(QWidget* parent = nullptr);

    Q_INVOKABLE void inicio();

    QString ElPath() const;
    void setElPath(const QString& v);
    QString Ejercicio() const;
    void setEjercicio(const QString& v);
    QString Giro() const;
    void setGiro(const QString& v);

    WizzardControlador& controlador() { return c_; }

signals:
    void SeleccionaGiro();
    void Cancelar();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Runs a handler of the user's; a failure is logged and shown, never passed on.
    template <class F>
    void maneja(const char* procedimiento, F&& f);
    void refresca();
    void dispone();

    WizzardControlador c_;
    bool refrescando_ = false;
    QLabel* Image1_ = nullptr;
    QLabel* Label1_ = nullptr;
    std::array<QWidget*, 5> FrMarco_{};
    QFrame* Frame1_ = nullptr;
    std::array<QPushButton*, 3> Command1_{};
    std::array<QListWidget*, 4> listas_{};
    std::array<QLineEdit*, 4> descripciones_{}, claves_{};
};

}  // namespace korvel::controls
