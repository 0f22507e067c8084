// The Korvel program: the main window runs the start-up and then offers the report commands.
#include <QApplication>

#include "ui/programa.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    korvel::ui::ProgramaKorvel programa(QCoreApplication::applicationDirPath().toStdString());
    if (!programa.arranca()) return 1;
    return app.exec();
}
