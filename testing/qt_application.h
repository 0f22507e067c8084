#pragma once
// Shared by the tests of Qt windows: one QApplication for the whole process, made on first
// use and never destroyed (Qt's own globals are gone by the time static objects are).
#include <QApplication>

namespace korvel::testing {

inline void ensure_qt_application() {
    static int argc = 1;
    static char name[] = "korvel_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

}  // namespace korvel::testing
