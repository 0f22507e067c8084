// What a package would carry against what the workbook shows, checked before anything is written:
// the package takes the people from the year's master database, which every report that shares
// a person writes, and writes its texts in Windows-1252.
#include <algorithm>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/register.h"
#include "data/person_sheets.h"
#include "package/generation/detail.h"
#include "package/generation/genera_dic.h"

#include <algorithm>
#include "platform/text/cp1252.h"
#include "platform/xl/application.h"
#include "platform/xl/control.h"
#include "platform/xl/workbook.h"

namespace korvel::package {

namespace {

// The free-text sheets whose boxes go into the package, and the 2008 notes list.
constexpr const char* kHojasDeTexto[] = {"Notas", "Declaratoria", "Opinion", "Informe", "Información Adicional"};

// Each free text (and note) that the package's files cannot hold, one line each.
std::string textos_que_no_caben(xl::Workbook& libro) {
    std::string lineas;
    const auto nombra = [&](const std::string& donde, const std::string& texto) {
        if (std::string falta = text::cp1252_lacks(texto); !falta.empty())
            lineas += (lineas.empty() ? "" : "\n") + donde + ": " + falta + ".";
    };
    for (const char* nombre : kHojasDeTexto) {
        xl::Worksheet* hoja = libro.find_sheet(nombre);
        if (!hoja) continue;
        const std::string caja = detail::caja_de(nombre);
        if (xl::Control* c = hoja->control(caja))
            nombra(std::string(nombre) + ", cuadro " + caja, c->value().text_or_empty());
        if (xl::Control* notas = hoja->control("ListBoxNotasIA"))
            for (const auto& nota : notas->list()) nombra(std::string(nombre) + ", lista de notas", nota);
    }
    return lineas;
}

}  // namespace

std::string clsGeneraDic::RevisaLoQueSeFirma() {
    auto& app = objExcelN().ExcApp;
    if (!app || !app->active_workbook()) return {};
    xl::Workbook& libro = *app->active_workbook();
    std::string negativa;
    std::string textos = textos_que_no_caben(libro);
    if (const auto personas = data::person_sheets::outside_cp1252(libro); !personas.empty())
        textos += (textos.empty() ? "" : "\n") + data::person_sheets::describe(personas);
    if (!textos.empty())
        negativa = "Los archivos del paquete no pueden llevar estos textos del dictamen:\n" + textos +
                   "\nQuite o cambie esos caracteres, guarde el dictamen y genere el paquete de nuevo.";
    std::vector<data::person_sheets::Difference> distintos, sin_guardar;
    {
        const std::string ruta = common::fnRutaMasterActual(common::gsEjercicio);
        common::BaseAbierta master(ruta, {.read_only = true});
        distintos = data::person_sheets::differences(libro, *master);
        sin_guardar = data::person_sheets::held_unsaved(libro, *master, ruta);
    }
    // What another report holds unsaved is never signed: it may yet be thrown away.
    std::erase_if(distintos, [&](const auto& d) {
        return std::any_of(sin_guardar.begin(), sin_guardar.end(),
                           [&](const auto& u) { return u.sheet == d.sheet && u.cell == d.cell; });
    });
    if (!sin_guardar.empty())
        negativa += std::string(negativa.empty() ? "" : "\n\n") +
                    "Otro dictamen que comparte personas con este tiene datos sin guardar: el paquete no lleva datos "
                    "que ningún dictamen ha guardado:\n" +
                    data::person_sheets::describe(sin_guardar) +
                    "\nGuarde o cierre sin guardar ese dictamen (lo que dejó un programa que terminó sin cerrarlo "
                    "se corrige al iniciar el programa de nuevo) y genere el paquete de nuevo.";
    if (!distintos.empty())
        negativa += std::string(negativa.empty() ? "" : "\n\n") +
                    "Otro dictamen que comparte personas con este cambió sus datos después de que este se guardó: el "
                    "paquete llevaría lo que guarda la base de datos del ejercicio y no lo que muestran las hojas:\n" +
                    data::person_sheets::describe(distintos) +
                    "\nAbra el dictamen para ver en sus hojas los datos actuales, guárdelo y genere el paquete de "
                    "nuevo.";
    return negativa;
}

}  // namespace korvel::package
