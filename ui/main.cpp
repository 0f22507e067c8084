// The Korvel program. The main window and its dialogs grow here; for now it opens a window
// that says which parts of the system are in place.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Korvel");
    auto* label = new QLabel(
        "Korvel: preparación del dictamen fiscal.\n\n"
        "En construcción: capas de plataforma, servicios compartidos y biblioteca criptográfica.");
    label->setMargin(24);
    window.setCentralWidget(label);
    window.resize(640, 240);
    window.show();
    return app.exec();
}
