// Times scrolling a 2,000-row, 100-column sheet of numbers in a #,##0.00 format through the
// workbook window, top to bottom a page at a time with every page painted, first with a
// cold cache and then again; then the same scroll over a QStandardItemModel holding the same
// displayed texts (every cell a Qt item), as reference. Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/xl/application.h"
#include "platform/xl/window/workbook_window.h"

using namespace korvel;
using namespace korvel::xl;

namespace {

constexpr int kRows = 2000, kCols = 100;

// Scrolls the view from top to bottom one page at a time, painting each page.
// Returns the milliseconds per page and the number of pages.
std::pair<double, int> scroll(QTableView& view) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(0);
    view.viewport()->repaint();
    int pages = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        view.viewport()->repaint();
        ++pages;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return {pages ? ms / pages : 0, pages};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    window::WorkbookWindows windows;
    auto app = Application::create();
    app->set_visible(true);
    auto wb = app->workbooks().add();
    Worksheet& ws = wb->sheet(1);
    Block block(kRows, kCols);
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) block.at(r, c) = Variant(r * 1000.5 + c);
    Range all = ws.range("A1").resize(kRows, kCols);
    all.set_values(block);
    all.set_number_format("#,##0.00");
    window::WorkbookWindow* w = windows.window_of(*app);
    QCoreApplication::processEvents();  // the window has fitted itself to the screen: size it after
    w->resize(1280, 900);
    w->show();
    QCoreApplication::processEvents();

    auto [cold, pages] = scroll(*w->grid());
    auto [warm, pages2] = scroll(*w->grid());
    std::printf("workbook window  %d x %d, %d pages: %.2f ms/page cold, %.2f ms/page cached\n", kRows, kCols, pages,
                cold, warm);

    QStandardItemModel reference(kRows, kCols);
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c)
            reference.setItem(r, c,
                              new QStandardItem(w->model()->data(w->model()->index(r, c), Qt::DisplayRole).toString()));
    double fill = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    QTableView view;  // the same geometry as the window's grid
    view.setModel(&reference);
    view.horizontalHeader()->setDefaultSectionSize(64);
    view.verticalHeader()->setDefaultSectionSize(20);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.setWordWrap(false);
    view.resize(w->grid()->size());
    view.show();
    QCoreApplication::processEvents();
    auto [ref, pages3] = scroll(view);
    std::printf("QStandardItemModel reference, %d pages: %.2f ms/page (filling it took %.0f ms)\n", pages3, ref, fill);
    (void)pages2;
    return 0;
}
