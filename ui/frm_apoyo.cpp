/*
 * Builds the small windows around the main menu and ties each one to its logic. The grand-totals
 * window is a one-row table that the package generation fills through PonDictamen and PonMonto, or
 * that escribe fills in one call. The report search mirrors a BuscarDic controller: each widget
 * event writes into the controller and calls its handler, and then sincroniza copies the
 * controller's state back, including a one-shot focus request by widget name. The access-code
 * prompt opens either the search, modal and on the stack, or the grand totals through a callback.
 * The about box formats the program's version, and the help window shows the manual in a PDF view.
 */
#include "ui/frm_apoyo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPdfDocument>
#include <QPdfView>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/globals.h"
#include "common/register.h"
#include "platform/interaction/interaction.h"
#include "platform/text/vb.h"
#include "ui/interaction/pantalla.h"
#include "ui/list_mirror.h"

namespace korvel::ui {

QLabel* etiqueta_resaltada(const QString& texto, const char* nombre, double escala, QWidget* padre) {
    auto* l = new QLabel(texto, padre);
    l->setObjectName(nombre);
    QFont f = l->font();
    // The point size is multiplied, so 1.4 on a 10-point font gives 14 points.
    f.setPointSizeF(f.pointSizeF() * escala);
    f.setBold(true);
    l->setFont(f);
    return l;
}

// ---- grand totals ---------------------------------------------------------------------------

frmGranTotal::frmGranTotal(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmGranTotal");
    setWindowTitle(QString::fromStdString(common::gsTitulo));
    lblDic_ = new QLabel("Dictamen:", this);
    lblDic_->setObjectName("lblDic");
    // One row and fourteen columns: column 0 is a narrow blank lead column, and columns 1 to 13
    // hold the totals in kEtiquetas order.
    grdGranTotal_ = new QTableWidget(1, 14, this);
    grdGranTotal_->setObjectName("grdGranTotal");
    grdGranTotal_->verticalHeader()->hide();
    grdGranTotal_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One row: no vertical scroll bar; the thirteen columns share the width and a horizontal
    // scroll bar comes only when the screen is too narrow for them.
    grdGranTotal_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grdGranTotal_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* cabecera = grdGranTotal_->horizontalHeader();
    // Every section stretches except column 0, which keeps the width set below.
    cabecera->setSectionResizeMode(QHeaderView::Stretch);
    cabecera->setSectionResizeMode(0, QHeaderView::Fixed);
    // 200 / 15 is 13 in integer division, so the lead column is 13 pixels wide; the same 13 starts
    // both widths computed below.
    grdGranTotal_->setColumnWidth(0, 200 / 15);
    const QFontMetrics fm = grdGranTotal_->fontMetrics();
    // Room for an eleven-digit figure plus two average characters of padding; it is used only for
    // the preferred width.
    const int columna = fm.horizontalAdvance(QString(11, '9')) + 2 * fm.averageCharWidth();
    // No stretched column may shrink below the width of "TOTAL 1" plus one character; this floor
    // sets the table's minimum width.
    cabecera->setMinimumSectionSize(fm.horizontalAdvance("TOTAL 1") + fm.averageCharWidth());
    for (int c = 1; c <= 13; ++c) {
        // Header c takes label c - 1, so column 1 reads "ISR 1" and column 13 reads "TOTAL 2".
        auto* h = new QTableWidgetItem(QString::fromUtf8(kEtiquetas[static_cast<size_t>(c - 1)]));
        h->setTextAlignment(Qt::AlignCenter);
        grdGranTotal_->setHorizontalHeaderItem(c, h);
    }
    grdGranTotal_->setHorizontalHeaderItem(0, new QTableWidgetItem(""));
    // Example: with columna at 80 pixels and a 1-pixel frame, 13 + 13 * 80 + 2 gives 1055 pixels.
    ancho_preferido_ = 200 / 15 + 13 * columna + 2 * grdGranTotal_->frameWidth();
    grdGranTotal_->setMinimumWidth(200 / 15 + 13 * cabecera->minimumSectionSize() + 2 * grdGranTotal_->frameWidth());
    // The height is fixed to the header, one row, both frame edges and a horizontal scroll bar, so
    // the bar can appear on a narrow screen without hiding the row.
    grdGranTotal_->setFixedHeight(
        cabecera->sizeHint().height() + grdGranTotal_->verticalHeader()->defaultSectionSize() +
        2 * grdGranTotal_->frameWidth() + grdGranTotal_->horizontalScrollBar()->sizeHint().height());
    auto* salir = new QPushButton("Salir", this);
    salir->setObjectName("cmdSalir");
    connect(salir, &QPushButton::clicked, this, &QWidget::close);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(lblDic_);
    lay->addWidget(grdGranTotal_);
    lay->addWidget(salir, 0, Qt::AlignRight);
    // The window starts at the preferred table width plus the layout's side margins; its height is
    // the layout's own hint.
    resize(ancho_preferido_ + lay->contentsMargins().left() + lay->contentsMargins().right(), sizeHint().height());
    mantiene_en_pantalla(*this);
}

void frmGranTotal::showEvent(QShowEvent* event) {
    // The window may be made before start-up sets the program's title.
    setWindowTitle(QString::fromStdString(common::gsTitulo));
    QWidget::showEvent(event);
}

void frmGranTotal::PonDictamen(const std::string& texto) { lblDic_->setText(QString::fromStdString(texto)); }

void frmGranTotal::PonMonto(int fila, const std::string& texto) {
    // Only columns 1 to 13 take amounts; any other row number is ignored, and column 0 stays
    // blank.
    if (fila < 1 || fila > 13) return;
    // Each call makes a new item; setItem replaces, and deletes, the item already in that cell.
    auto* item = new QTableWidgetItem(QString::fromStdString(texto));
    item->setTextAlignment(Qt::AlignCenter);
    grdGranTotal_->setItem(0, fila, item);
}

void frmGranTotal::escribe(const std::string& libro, const std::array<double, 13>& totales) {
    // Unlike PonDictamen, this method adds the "Dictamen: " prefix itself.
    lblDic_->setText(QString::fromStdString("Dictamen: " + libro));
    for (int c = 1; c <= 13; ++c) {
        // totales[0] goes to column 1 and totales[12] to column 13, each converted to text through
        // Variant.
        auto* item =
            new QTableWidgetItem(QString::fromStdString(text::cstr(Variant(totales[static_cast<size_t>(c - 1)]))));
        item->setTextAlignment(Qt::AlignCenter);
        grdGranTotal_->setItem(0, c, item);
    }
}

// ---- report search --------------------------------------------------------------------------

frmBuscarDic::frmBuscarDic(workbook::clsExcelN& motor, QWidget* parent) : QDialog(parent), c_(motor) {
    setObjectName("frmBuscarDic");
    auto* titulo = new QLabel("Buscar dictamen", this);
    titulo->setObjectName("lblTitulo");
    cboEjercicio_ = new QComboBox(this);
    cboEjercicio_->setObjectName("cboEjercicio");
    optFolio_ = new QRadioButton("Número de folio", this);
    optFolio_->setObjectName("optFolio");
    txtFolio_ = new QLineEdit(this);
    txtFolio_->setObjectName("txtFolio");
    optArchivo_ = new QRadioButton("Subdirectorio de Trabajo", this);
    optArchivo_->setObjectName("optArchivo");
    txtDirTrab_ = new QLineEdit(this);
    txtDirTrab_->setObjectName("txtDirTrab");
    cmdDirTrab_ = new QPushButton("...", this);
    cmdDirTrab_->setObjectName("cmdDirTrab");
    auto* buscar = new QPushButton("Buscar", this);
    buscar->setObjectName("cmdBuscar");
    lblResul_ = new QLabel(this);
    lblResul_->setObjectName("lblResul");
    lstDictamen_ = new QListWidget(this);
    lstDictamen_->setObjectName("lstDictamen");
    // A fixed font gives every character the same width, so the heads sized in 'M' widths below
    // line up with the list's text.
    lstDictamen_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics fijo(lstDictamen_->font());
    // At least 90 'M' widths across and 12 lines tall.
    lstDictamen_->setMinimumSize(fijo.horizontalAdvance(QString(90, 'M')), fijo.lineSpacing() * 12);
    auto* salir = new QPushButton("Salir", this);
    salir->setObjectName("cmdSalir");
    // With auto-default off, Enter in a text field does not press one of these buttons.
    for (auto* b : {cmdDirTrab_, buscar, salir}) b->setAutoDefault(false);
    txtFolio_->setMinimumWidth(ancho_texto(txtFolio_, 22));
    txtDirTrab_->setMinimumWidth(ancho_texto(txtDirTrab_, 60));

    // Column heads over the list's columns: the short name takes 18 characters of the fixed
    // font, the folio 23, the folder the rest.
    auto* cabezas = new QHBoxLayout;
    cabezas->setSpacing(0);
    // The heads start where the list's text starts: after its frame, the style's focus margin and
    // one more pixel.
    const int margen =
        lstDictamen_->frameWidth() + lstDictamen_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    cabezas->setContentsMargins(margen, 0, 0, 0);
    // Each head has a name, a caption and a width in 'M's; a width of 0 marks the head that
    // stretches over the rest.
    const std::array<std::tuple<const char*, const char*, int>, 3> vin{
        {{"vinNombre", "NOMBRE CORTO", 18}, {"vinFolio", "FOLIO", 23}, {"vinRuta", "RUTA", 0}}};
    for (size_t i = 0; i < vin.size(); ++i) {
        auto* b = new QPushButton(std::get<1>(vin[i]), this);
        b->setObjectName(std::get<0>(vin[i]));
        b->setFlat(true);
        b->setAutoDefault(false);
        b->setFont(lstDictamen_->font());
        b->setStyleSheet("text-align: left; padding: 0px; border: none;");
        if (const int n = std::get<2>(vin[i]); n > 0) b->setFixedWidth(fijo.horizontalAdvance(QString(n, 'M')));
        // Head i sorts by key i + 1: 1 for the short name, 2 for the folio and 3 for the folder.
        connect(b, &QPushButton::clicked, this, [this, i] {
            c_.ordena(static_cast<int16_t>(i + 1));
            sincroniza();
        });
        // The fixed heads get stretch 0 and the folder head gets stretch 1.
        cabezas->addWidget(b, std::get<2>(vin[i]) > 0 ? 0 : 1);
    }

    auto* campos = new QGridLayout;
    campos->addWidget(new QLabel("Ejercicio", this), 0, 0);
    campos->addWidget(cboEjercicio_, 0, 1);
    campos->addWidget(new QLabel("Buscar por", this), 1, 0);
    campos->addWidget(optFolio_, 2, 0);
    campos->addWidget(txtFolio_, 2, 1);
    campos->addWidget(optArchivo_, 3, 0);
    campos->addWidget(txtDirTrab_, 3, 1);
    campos->addWidget(cmdDirTrab_, 3, 2);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(titulo);
    lay->addLayout(campos);
    auto* fila = new QHBoxLayout;
    fila->addWidget(buscar);
    fila->addWidget(lblResul_, 1);
    fila->addWidget(salir);
    lay->addLayout(fila);
    lay->addLayout(cabezas);
    lay->addWidget(lstDictamen_, 1);

    // activated fires only on the user's choice, so when sincroniza sets the list it does not loop
    // back here.
    connect(cboEjercicio_, &QComboBox::activated, this, [this](int i) {
        c_.cboEjercicio.SetListIndex(i);
        sincroniza();
    });
    connect(optFolio_, &QRadioButton::clicked, this, [this] {
        c_.optFolio_Click();
        sincroniza();
    });
    connect(optArchivo_, &QRadioButton::clicked, this, [this] {
        c_.optArchivo_Click();
        sincroniza();
    });
    // The folio is stored exactly as typed, with no filter and no sincroniza.
    connect(txtFolio_, &QLineEdit::textEdited, this, [this](const QString& t) { c_.txtFolio = t.toStdString(); });
    connect(txtDirTrab_, &QLineEdit::textEdited, this, [this](const QString& t) {
        // Each character passes through txtDirTrab_KeyPress: an empty result drops it, and
        // otherwise the returned code takes its place. sincroniza then writes the filtered text
        // back when it differs from what was typed.
        QString filtrado;
        for (QChar ch : t)
            if (const auto k = BuscarDic::txtDirTrab_KeyPress(ch.unicode()))
                filtrado += QChar(static_cast<char16_t>(*k));
        c_.txtDirTrab = filtrado.toStdString();
        sincroniza();
    });
    connect(cmdDirTrab_, &QPushButton::clicked, this, [this] {
        c_.cmdDirTrab_Click();
        sincroniza();
    });
    connect(buscar, &QPushButton::clicked, this, [this] {
        c_.cmdBuscar_Click();
        sincroniza();
    });
    connect(lstDictamen_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // The controller's list index is set first, so lstDictamen_DblClick acts on the line that
        // was clicked.
        c_.lstDictamen.SetListIndex(lstDictamen_->row(item));
        c_.lstDictamen_DblClick();
    });
    // Salir closes the dialog as rejected.
    connect(salir, &QPushButton::clicked, this, &QDialog::reject);

    // Form_Load fills the controller before the first sincroniza; after it, the result label shows
    // only its heading.
    c_.Form_Load();
    c_.lblResul = "Resultado:";
    sincroniza();
    mantiene_en_pantalla(*this);
}

void frmBuscarDic::sincroniza() {
    setWindowTitle(QString::fromStdString(c_.caption));
    refleja(c_.cboEjercicio, cboEjercicio_);
    refleja(c_.lstDictamen, lstDictamen_);
    optFolio_->setChecked(c_.modo_folio);
    optArchivo_->setChecked(!c_.modo_folio);
    txtFolio_->setEnabled(c_.modo_folio);
    txtDirTrab_->setEnabled(!c_.modo_folio);
    cmdDirTrab_->setEnabled(!c_.modo_folio);
    // Written only when it differs, so an unchanged text keeps the cursor where the user left it.
    if (txtDirTrab_->text().toStdString() != c_.txtDirTrab) txtDirTrab_->setText(QString::fromStdString(c_.txtDirTrab));
    lblResul_->setText(QString::fromStdString(c_.lblResul));
    // foco names a child widget by objectName. It is cleared after one use, and a name with no
    // matching widget is dropped without notice.
    if (!c_.foco.empty()) {
        if (auto* w = findChild<QWidget*>(QString::fromStdString(c_.foco))) w->setFocus();
        c_.foco.clear();
    }
}

// ---- access-code prompt ---------------------------------------------------------------------

frmLoginFolio::frmLoginFolio(workbook::clsExcelN& motor, std::function<void()> abre_totales, QWidget* parent)
    : QDialog(parent), motor_(motor), abre_totales_(std::move(abre_totales)) {
    setObjectName("frmLoginFolio");
    setWindowTitle(QString::fromStdString(common::gsTitulo));
    // Deleted when closed, so each close below also frees the prompt; frmPrincipal makes a new
    // prompt with new for each request.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* etiqueta = new QLabel("Contraseña:", this);
    etiqueta->setObjectName("lblLlave");
    txtPassword_ = new QLineEdit(this);
    txtPassword_->setObjectName("txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);
    txtPassword_->setMinimumWidth(ancho_texto(txtPassword_, 16));
    auto* ok = new QPushButton("Aceptar", this);
    ok->setObjectName("cmdOk");
    auto* cancelar = new QPushButton("Cancelar", this);
    cancelar->setObjectName("cmdCancel");
    auto* lay = new QGridLayout(this);
    lay->addWidget(etiqueta, 0, 0);
    lay->addWidget(txtPassword_, 0, 1, 1, 2);
    lay->addWidget(ok, 1, 1);
    lay->addWidget(cancelar, 1, 2);
    connect(ok, &QPushButton::clicked, this, &frmLoginFolio::cmdOk_Click);
    connect(cancelar, &QPushButton::clicked, this, &QDialog::close);
    mantiene_en_pantalla(*this);
}

void frmLoginFolio::cmdOk_Click() {
    // valida_clave sorts the typed code into one of three outcomes.
    switch (valida_clave(txtPassword_->text().toStdString())) {
        case Acceso::Busqueda: {
            // The prompt hides while the search runs modally inside this call, and it closes after
            // the search returns.
            hide();
            // Parented to the prompt's parent rather than to the prompt, so hiding the prompt does
            // not hide the search; the search lives only for this block.
            frmBuscarDic busca(motor_, parentWidget());
            QtHostedWindow h(&busca, "frmBuscarDic");
            // With no window host, nothing is shown and the prompt simply closes.
            if (WindowHost* host = interaction().windows) host->show(h, ShowMode::Modal);
            close();
            break;
        }
        case Acceso::Totales:
            // The callback may be empty; the prompt closes either way.
            if (abre_totales_) abre_totales_();
            close();
            break;
        case Acceso::Ninguno:
            MsgBox("La contraseña no es válida. Vuelva a intentarlo", vbOKOnly, common::gsTitulo);
            // The prompt stays open with the wrong code selected, so typing replaces it.
            txtPassword_->setFocus();
            txtPassword_->selectAll();
            break;
    }
}

// ---- about and help -------------------------------------------------------------------------

std::string FrmAcerca::linea_version(int mayor, int menor, int revision) {
    // Example: (2008, 1, 4) gives " Ver. 2008.01.0004"; the major number is not padded.
    return " Ver. " + std::to_string(mayor) + "." + text::format(Variant(static_cast<int32_t>(menor)), "00") + "." +
           text::format(Variant(static_cast<int32_t>(revision)), "0000");
}

std::string FrmAcerca::numero_version() {
    // The program's version, "major.minor.revision".
    const std::string v = common::version_programa();
    // Parts missing from the version string stay 0: "3.2" gives 3, 2 and 0, so the result is
    // "3.02.0000".
    int partes[3] = {0, 0, 0};
    size_t desde = 0;
    // At most three dot-separated parts are read; any text after a third dot is ignored.
    for (int i = 0; i < 3 && desde <= v.size(); ++i) {
        const size_t punto = v.find('.', desde);
        partes[i] = static_cast<int>(
            text::val(v.substr(desde, punto == std::string::npos ? std::string::npos : punto - desde)));
        if (punto == std::string::npos) break;
        desde = punto + 1;
    }
    // The number is formatted through linea_version and then its " Ver. " prefix is cut off, so
    // both methods share one padding rule.
    return linea_version(partes[0], partes[1], partes[2]).substr(std::string(" Ver. ").size());
}

FrmAcerca::FrmAcerca(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmAcerca");
    setWindowTitle("Acerca de... ");
    auto* titulo = etiqueta_resaltada("A cerca de ...", "lblTitulo", 1.4, this);
    auto* nombre = new QLabel("KORVEL", this);
    nombre->setObjectName("lblSistema");
    auto* version = new QLabel(QString::fromStdString(" Ver. " + numero_version()), this);
    version->setObjectName("lblVersion");
    auto* aceptar = new QPushButton("Aceptar", this);
    aceptar->setObjectName("cmdAceptar");
    connect(aceptar, &QPushButton::clicked, this, &QDialog::accept);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(titulo);
    lay->addWidget(nombre);
    lay->addWidget(version);
    lay->addStretch(1);
    lay->addWidget(aceptar, 0, Qt::AlignRight);
    // Wide enough for its caption in the title bar and its lines, from the font.
    const QFontMetrics fm(font());
    // At least 36 'M' widths wide and nine lines tall.
    setMinimumSize(fm.horizontalAdvance(QString(36, 'M')), fm.lineSpacing() * 9);
    mantiene_en_pantalla(*this);
}

frmAyuda::frmAyuda(const std::string& manual, QWidget* parent)
    : QWidget(parent, Qt::Window), documento_(new QPdfDocument(this)), brwWebBrowser_(new QPdfView(this)) {
    setObjectName("frmAyuda");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(common::gsTitulo + " AYUDA"));
    brwWebBrowser_->setObjectName("brwWebBrowser");
    brwWebBrowser_->setPageMode(QPdfView::PageMode::MultiPage);
    brwWebBrowser_->setDocument(documento_);
    // The view is not in a layout: it is placed at the corner here and sized in resizeEvent.
    brwWebBrowser_->move(0, 0);
    // A manual that cannot be read leaves the viewer empty; nothing is reported.
    documento_->load(QString::fromStdString(manual));
    const QFontMetrics fm(font());
    // The window opens 90 'M' widths wide and 40 lines tall.
    resize(fm.horizontalAdvance(QString(90, 'M')), fm.lineSpacing() * 40);
    mantiene_en_pantalla(*this);
}

int frmAyuda::paginas() const { return documento_->pageCount(); }

void frmAyuda::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // One Enter, queued, for whatever window has the keyboard focus once this one is gone.
    QTimer::singleShot(0, qApp, [] {
        // The focus is read when the timer fires, after this window has gone; if no widget has the
        // focus, nothing is sent.
        if (QWidget* foco = QApplication::focusWidget()) {
            QCoreApplication::postEvent(foco, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
            QCoreApplication::postEvent(foco, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r"));
        }
    });
}

void frmAyuda::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmAyuda::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QSize tam = brwWebBrowser_->size();
    // Each side is one pixel less than the window's, so 800 by 600 gives 799 by 599; a side that
    // is zero or negative keeps the view's current size on that side.
    if (event->size().width() > 0) tam.setWidth(event->size().width() - 1);
    if (event->size().height() > 0) tam.setHeight(event->size().height() - 1);
    brwWebBrowser_->resize(tam);
}

}  // namespace korvel::ui
