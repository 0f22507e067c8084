// The Korvel program: the main window runs the start-up and then offers the report commands.
#include <QApplication>

#include "ui/interaction/qt_interaction.h"
#include "ui/programa.h"

// The allocator's one heap for every thread is set as the base library loads, before this
// runs and before the QApplication starts its threads (platform/process/one_heap.cpp).
int main(int argc, char** argv) {
    korvel::ui::use_spanish_dates();
    QApplication app(argc, argv);
    // The program speaks Spanish: Qt's own buttons, dialogs and menus too.
    korvel::ui::load_qt_spanish(app);
    korvel::ui::ProgramaKorvel programa(QCoreApplication::applicationDirPath().toStdString());
    if (!programa.arranca()) return 1;
    return app.exec();
}
