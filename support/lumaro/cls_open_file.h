#pragma once
// The document window class of the Lumaro library ("Lumaro.clsOpenFile").
#include "platform/components/component.h"
#include "support/lumaro/lumaro.h"

namespace korvel::lumaro {

class clsOpenFile : public Component, public DocumentoAnexo {
public:
    int16_t Ruta() override;

private:
    void pfMuestraArchivo();
};

}  // namespace korvel::lumaro
