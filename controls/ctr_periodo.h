#pragma once
// The period selector control "UtilKorvelExc.ctrPeriodo": a thin widget over
// PeriodoControlador. Hosts reach it by property and method name (Qt's meta-object system):
// the text properties ElPath, FechaInicioAct, FechaFinalAct, FechaInicioAnt, FechaFinalAnt,
// Ejercicio, PasoGlobal and Paso, the methods inicio() and PonPeriodo(), and the signal
// sPeriodo(). Methods throw VbError to their caller as the control's error.
#include <QWidget>
#include <array>
#include <vector>

#include "controls/period_controller.h"

class QComboBox;
class QFrame;
class QPushButton;
class QTimer;

namespace korvel::controls {

class ctrPeriodo : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString ElPath READ ElPath WRITE setElPath)
    Q_PROPERTY(QString FechaInicioAct READ FechaInicioAct WRITE setFechaInicioAct)
    Q_PROPERTY(QString FechaFinalAct READ FechaFinalAct WRITE setFechaFinalAct)
    Q_PROPERTY(QString FechaInicioAnt READ FechaInicioAnt WRITE setFechaInicioAnt)
    Q_PROPERTY(QString FechaFinalAnt READ FechaFinalAnt WRITE setFechaFinalAnt)
    Q_PROPERTY(QString Ejercicio READ Ejercicio WRITE setEjercicio)
    Q_PROPERTY(QString PasoGlobal READ PasoGlobal WRITE setPasoGlobal)
    Q_PROPERTY(QString Paso READ Paso WRITE setPaso)

public:
    explicit ctrPeriodo(QWidget* parent = nullptr);

    QString ElPath() const;
    void setElPath(const QString& v);
    QString FechaInicioAct() const;
    void setFechaInicioAct(const QString& v);
    QString FechaFinalAct() const;
    void setFechaFinalAct(const QString& v);
    QString FechaInicioAnt() const;
    void setFechaInicioAnt(const QString& v);
    QString FechaFinalAnt() const;
    void setFechaFinalAnt(const QString& v);
    QString Ejercicio() const;
    void setEjercicio(const QString& v);
    QString PasoGlobal() const;
    void setPasoGlobal(const QString& v);
    QString Paso() const;
    void setPaso(const QString& v);

    // Lays the control out for the properties set; the lists show the result.
    Q_INVOKABLE void inicio();
    // Builds the period title into Paso; returns psConcepto as the call leaves it (the title
    // for the kind "A", otherwise unchanged).
    Q_INVOKABLE QVariant PonPeriodo(const QVariant& psConcepto, int Tipodedictamen, const QVariant& piAnexo);

    PeriodoControlador& controlador() { return c_; }

    // One row of a frame as designed: its pieces in order, each with its designed left edge
    // (-1: right after the piece before) and width, in pixels.
    struct PiezaColocada {
        QWidget* widget;
        int left;
        int ancho;
    };
    struct Fila {
        QFrame* marco;
        int top;
        std::vector<PiezaColocada> piezas;
    };

signals:
    void sPeriodo();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresca();
    // Sizes every piece from the font's metrics so that its longest value shows (never below
    // its designed size), keeping the designed order and spacing, and grows the frames, the
    // button and the control to fit.
    void acomoda();
    void Command1_Click();

    PeriodoControlador c_;
    std::vector<Fila> filas_;
    std::array<QFrame*, 4> Frame1_{};
    std::array<QComboBox*, 5> CmbDia1_{}, CmbMes1_{}, CmbDia2_{}, CmbMes2_{};
    std::array<QComboBox*, 4> CmbAno1_{}, CmbAno2_{};
    QPushButton* Command1_ = nullptr;
    QTimer* Timer1_ = nullptr;
};

}  // namespace korvel::controls
