#include "cleanup/window/frm_presentacion.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "cleanup/component_cleanup.h"

namespace korvel::cleanup {

namespace {

// The window's picture: the program's name over a plain gradient.
QPixmap imagen_presentacion() {
    QPixmap pixmap(frmPresentacion::kAncho, frmPresentacion::kAlto);
    QPainter p(&pixmap);
    QLinearGradient fondo(0, 0, 0, frmPresentacion::kAlto);
    fondo.setColorAt(0, QColor(0x1f, 0x4e, 0x79));
    fondo.setColorAt(1, QColor(0x9d, 0xc3, 0xe6));
    p.fillRect(pixmap.rect(), fondo);
    p.setPen(Qt::white);
    QFont titulo = p.font();
    titulo.setPointSize(30);
    titulo.setBold(true);
    p.setFont(titulo);
    p.drawText(QRect(0, 70, frmPresentacion::kAncho, 60), Qt::AlignCenter, "Korvel");
    QFont texto = p.font();
    texto.setPointSize(13);
    texto.setBold(false);
    p.setFont(texto);
    p.drawText(QRect(0, 140, frmPresentacion::kAncho, 40), Qt::AlignCenter,
               QString::fromUtf8("Actualización de la instalación"));
    return pixmap;
}

// The accept button's picture, 75 by 24.
QPixmap imagen_aceptar() {
    QPixmap pixmap(75, 24);
    pixmap.fill(QColor(0xf0, 0xf0, 0xf0));
    QPainter p(&pixmap);
    p.setPen(QColor(0x1f, 0x4e, 0x79));
    p.drawRect(0, 0, 74, 23);
    p.drawText(pixmap.rect(), Qt::AlignCenter, "Aceptar");
    return pixmap;
}

}  // namespace

frmPresentacion::frmPresentacion(std::filesystem::path carpeta_programa, QWidget* parent)
    : QWidget(parent), carpeta_programa_(std::move(carpeta_programa)) {
    setObjectName("frmPresentacion");
    setWindowTitle(QString::fromUtf8("Presentación"));
    setFixedSize(kAncho, kAlto);
    imagen_ = new QLabel(this);
    imagen_->setGeometry(0, 0, kAncho, kAlto);
    imagen_->setPixmap(imagen_presentacion());
    cmdAceptar_ = new QPushButton(this);
    cmdAceptar_->setObjectName("cmdAceptar");
    cmdAceptar_->setIcon(QIcon(imagen_aceptar()));
    cmdAceptar_->setIconSize(QSize(75, 24));
    cmdAceptar_->setAccessibleName("Aceptar");
    cmdAceptar_->setGeometry(kAncho - 75 - 4 - 16, kAlto - 24 - 4 - 16, 75 + 8, 24 + 8);
    QObject::connect(cmdAceptar_, &QPushButton::clicked, this, &QWidget::close);
}

void frmPresentacion::Form_Load() {
    if (const QScreen* pantalla = screen() ? screen() : QGuiApplication::primaryScreen())
        move(fnIzquierdaVentana(pantalla->geometry().width(), frameGeometry().width()), y());
    pfLimpiaInstalacion(carpeta_programa_);
}

}  // namespace korvel::cleanup
