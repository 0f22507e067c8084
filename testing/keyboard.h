#pragma once
// Keys as a person presses them in the Qt windows' tests: each key goes to whatever has the
// keyboard at that moment (the open list of a box, else the widget with the focus), never to
// a widget the test picks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace korvel::testing {

// Where a person's keys go: the open list of a box, else the widget with the focus.
inline QWidget* keyboard() {
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    return QApplication::focusWidget();
}

// One key to whatever has the keyboard; fails the test when nothing has it.
inline void press(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    QWidget* to = keyboard();
    ASSERT_NE(to, nullptr) << "no widget has the keyboard";
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* home = popup && popup->parentWidget() ? popup->parentWidget()->window() : nullptr;
    QTest::keyClick(to, key, mods);
    QCoreApplication::processEvents();
    // The offscreen platform leaves the activation on a list that closed; a window manager
    // gives it back to the window, whose focus widget then has the keyboard again.
    if (home && !QApplication::activePopupWidget() && QApplication::activeWindow() != home) {
        home->activateWindow();
        ASSERT_TRUE(QTest::qWaitFor([home] { return QApplication::activeWindow() == home; }));
    }
}

// Types the characters of `text` (Latin-1), each to whatever has the keyboard then.
inline void type_keys(const QString& text) {
    for (QChar ch : text) {
        QWidget* to = keyboard();
        ASSERT_NE(to, nullptr) << "no widget has the keyboard";
        QTest::keyClick(to, ch.toLatin1());
    }
}

}  // namespace korvel::testing
