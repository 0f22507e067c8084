#pragma once
// The animation class of the Ondrix32 library ("Ondrix32.cOndrix32").
#include <QLabel>
#include <QPointer>

#include "platform/components/component.h"
#include "support/ondrix32/ondrix32.h"

class QMovie;

namespace korvel::ondrix32 {

class cOndrix32 : public Component, public Animacion {
public:
    cOndrix32() = default;
    cOndrix32(const cOndrix32&) = delete;
    cOndrix32& operator=(const cOndrix32&) = delete;

    void Create(QWidget* hwnd, const std::string& StrAVI, int32_t Left, int32_t Top, int32_t width,
                int32_t height) override;
    void AnimatePlay() override;
    void AnimateStop() override;
    void Destroy() override;
    void AutoPlay() override {}

private:
    QMovie* clip() const;

    // The animation window; null before Create and once it is gone (destroyed here or with
    // its parent).
    QPointer<QLabel> ventana_;
};

}  // namespace korvel::ondrix32
