#pragma once
// The animation of the progress window, as callers reach it after creating "Ondrix32.cOndrix32"
// by class name: dynamic_cast the created korvel::Component to korvel::ondrix32::Animacion.
//
//     auto obj = korvel::create_object("Ondrix32.cOndrix32");
//     auto* a = dynamic_cast<korvel::ondrix32::Animacion*>(obj.get());
//     a->Create(this, ruta + "Imagenes/filecopy.avi", 45, 0, 330, 60);
//     a->AnimatePlay();
//
// The clip is any animation that Qt reads by its content (an animated GIF, whatever the file
// is called). No member raises an error or reports one.
#include <cstdint>
#include <string>

class QWidget;

namespace korvel::ondrix32 {

class Animacion {
public:
    virtual ~Animacion() = default;

    // Makes a visible child window of `hwnd` at `Left`, `Top` of `width` by `height` pixels,
    // with a transparent background and the clip centred, and starts the clip, repeating
    // without end. A clip that is missing or cannot be read leaves the window empty; a null
    // parent, or no running Qt application, makes no window. A second call makes a second
    // window and forgets the first, which stays with its parent.
    virtual void Create(QWidget* hwnd, const std::string& StrAVI, int32_t Left, int32_t Top, int32_t width,
                        int32_t height) = 0;
    // Plays the clip from its start, repeating without end.
    virtual void AnimatePlay() = 0;
    // Stops the clip.
    virtual void AnimateStop() = 0;
    // Stops the clip and removes the window.
    virtual void Destroy() = 0;
    // Does nothing.
    virtual void AutoPlay() = 0;
};

}  // namespace korvel::ondrix32
