#pragma once
// Keys as a person presses them in the Qt windows' tests: each key goes to whatever has the
// keyboard at that moment (the open list of a box, else the widget with the focus), never to
// a widget the test picks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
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

// One key of a quick typist's run: a click, or a press or a release alone (a key held down).
// `ch` is a character to type (with its key), `key` any other key.
struct Keystroke {
    Qt::Key key = Qt::Key_unknown;
    char ch = 0;
    Qt::KeyboardModifiers mods = {};
    QTest::KeyAction action = QTest::Click;
};

// A quick typist: every key of a run is queued before the first is taken, as a window system
// queues what is typed faster than the program takes it, and typing never waits for a box.
// At its turn each key goes to whatever has the keyboard then: a modal box as soon as one is
// shown (a window system hands it the keyboard at once), else what `keyboard()` names; once
// the box is gone, the window beneath (`home`) has the keyboard again, as a window manager
// gives it back.
class QuickTypist final : public QObject {
public:
    explicit QuickTypist(QWidget& home) : home_(&home) {}

    // Queues the characters of `text` (Latin-1; "\n" is Enter), and returns at once.
    void type(const QString& text) {
        for (QChar ch : text) {
            if (ch == '\n')
                type(Keystroke{Qt::Key_Return});
            else
                type(Keystroke{Qt::Key_unknown, ch.toLatin1()});
        }
    }
    void type(const Keystroke& key) {
        ++queued_;
        QCoreApplication::postEvent(this, new Turn(key));
    }
    // Every key queued has had its turn.
    bool done() const { return queued_ == 0; }
    // The keys that found nothing with the keyboard.
    int lost = 0;
    // Keys go on to the window that had the keyboard while a box is up, as the window system
    // sends a run typed before the box became the active window.
    bool past_the_box = false;

protected:
    bool event(QEvent* e) override {
        if (e->type() != Turn::type()) return QObject::event(e);
        --queued_;
        const Keystroke k = static_cast<Turn*>(e)->key;
        QWidget* to = where();
        if (!to) {
            ++lost;
            return true;
        }
        if (k.ch)
            QTest::keyEvent(k.action, to, k.ch, k.mods);
        else
            QTest::keyEvent(k.action, to, k.key, k.mods);
        return true;
    }

private:
    struct Turn : QEvent {
        explicit Turn(const Keystroke& k) : QEvent(type()), key(k) {}
        static QEvent::Type type() {
            static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
            return t;
        }
        Keystroke key;
    };
    QWidget* where() {
        if (QWidget* box = QApplication::activeModalWidget(); box && box->isVisible() && past_the_box && home_)
            return home_->focusWidget() ? home_->focusWidget() : home_.data();
        if (QWidget* box = QApplication::activeModalWidget(); box && box->isVisible()) {
            if (QApplication::activeWindow() != box) QApplication::setActiveWindow(box);
            return box->focusWidget() ? box->focusWidget() : box;
        }
        if (!QApplication::activeWindow() && home_) QApplication::setActiveWindow(home_);
        return keyboard();
    }
    QPointer<QWidget> home_;
    int queued_ = 0;
};

}  // namespace korvel::testing
