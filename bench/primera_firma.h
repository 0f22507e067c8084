#pragma once
// The first signature as the user asks for it in the submission window: the action, the
// credentials that the benchmark put in the window's folders (c.cer, c.key with the password
// "secreto", the recipient NUR.cer), the package and the file to write.
#include <string>

#include "package/window/envio_recepcion.h"

namespace korvel::bench {

inline void pide_primera_firma(package::EnvioRecepcion& ventana, const std::string& entrada,
                               const std::string& salida) {
    ventana.ListIndex = 1;
    ventana.cmbAccion_Click();
    ventana.txtCertificado = "c.cer";
    ventana.txtLlave = "c.key";
    ventana.txtPassword = "secreto";
    ventana.txtLlavePublicaElejida1 = "NUR.cer";
    ventana.txtArchiEntrada = entrada;
    ventana.txtArchiSalida = salida;
}

}  // namespace korvel::bench
