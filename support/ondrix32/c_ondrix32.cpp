#include "support/ondrix32/c_ondrix32.h"

#include <QApplication>
#include <QMovie>

namespace korvel::ondrix32 {

void cOndrix32::Create(QWidget* hwnd, const std::string& StrAVI, int32_t Left, int32_t Top, int32_t width,
                       int32_t height) {
    ventana_.clear();
    if (!hwnd || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    auto* ventana = new QLabel(hwnd);
    ventana->setObjectName("cOndrix32");
    ventana->setAttribute(Qt::WA_TranslucentBackground);
    ventana->setAttribute(Qt::WA_TransparentForMouseEvents);
    ventana->setAlignment(Qt::AlignCenter);
    ventana->setGeometry(Left, Top, width, height);
    ventana_ = ventana;

    // The clip is recognised by its content, so a GIF keeps the .avi name the callers use.
    auto* movie = new QMovie(QString::fromStdString(StrAVI), QByteArray(), ventana);
    if (movie->isValid()) {
        // A clip that ends (or has a finite loop count) starts over: it plays until stopped.
        QObject::connect(
            movie, &QMovie::finished, movie,
            [movie] {
                if (movie->state() == QMovie::NotRunning) movie->start();
            },
            Qt::QueuedConnection);
        ventana->setMovie(movie);
        movie->start();
    } else {
        delete movie;
    }
    ventana->show();
}

QMovie* cOndrix32::clip() const { return ventana_ ? ventana_->movie() : nullptr; }

void cOndrix32::AnimatePlay() {
    if (QMovie* movie = clip()) {
        movie->stop();
        movie->start();
    }
}

void cOndrix32::AnimateStop() {
    if (QMovie* movie = clip()) movie->setPaused(true);
}

void cOndrix32::Destroy() {
    AnimateStop();
    delete ventana_.data();
}

}  // namespace korvel::ondrix32
