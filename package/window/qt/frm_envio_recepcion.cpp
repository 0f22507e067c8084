/*
 * Binds the Qt submission window's widgets to its EnvioRecepcion controller `c_`. Most handlers
 * follow one pattern: aControlador copies the box texts into `c_`, a controller member does the
 * work, and muestra copies `c_`'s texts, group states, list and chosen action back into the
 * widgets. The constructor builds a grid inside a scrolled content widget, loads the controller
 * and connects the signals; eventFilter routes F4, double-clicks, mouse moves and drops that plain
 * signals do not give. muestra_en_pantalla sizes and places the window on its screen.
 */
#include "package/window/qt/frm_envio_recepcion.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <algorithm>

#include "common/globals.h"

namespace korvel::package {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }
}  // namespace

// Makes a bold "..." button three "..." widths wide whose click runs `picker` on the controller;
// copying the boxes first matters because the picker reads and rewrites them in `c_`.
QPushButton* frmEnvioRecepcionKorvel::boton(const char* nombre, void (EnvioRecepcion::*picker)()) {
    auto* b = new QPushButton("...", this);
    b->setObjectName(nombre);
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    b->setFixedWidth(b->fontMetrics().horizontalAdvance("...") * 3);
    connect(b, &QPushButton::clicked, this, [this, picker] {
        aControlador();
        (c_.*picker)();
        muestra();
    });
    return b;
}

// Installed on the action list, the input, output, key and certificate boxes and the
// chosen-recipient box; any event not handled here falls through to QWidget's default.
bool frmEnvioRecepcionKorvel::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == cmbAccion_ && evento->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(evento)->key() == Qt::Key_F4) {
        // 115 is the key code the controller's handler takes for F4; this path calls it without
        // copying or showing the boxes.
        c_.cmbAccion_KeyDown(115);
        return true;  // the list does not also drop down
    }
    // A double-click on a file box opens its picker, as its "..." button does.
    if (evento->type() == QEvent::MouseButtonDblClick) {
        // Each file box paired with its controller picker; a disabled box lets the double-click
        // pass through unhandled.
        const std::pair<QLineEdit*, void (EnvioRecepcion::*)()> pickers[] = {
            {txtArchiEntrada_, &EnvioRecepcion::txtArchiEntrada_DblClick},
            {txtArchiSalida_, &EnvioRecepcion::txtArchiSalida_DblClick},
            {txtCertificado_, &EnvioRecepcion::txtCertificado_DblClick},
            {txtLlave_, &EnvioRecepcion::txtLlave_DblClick},
            {txtCertificado1_, &EnvioRecepcion::txtCertificado1_DblClick},
            {txtLlave1_, &EnvioRecepcion::txtLlave1_DblClick},
        };
        for (const auto& [caja, picker] : pickers)
            if (objeto == caja && caja->isEnabled()) {
                aControlador();
                (c_.*picker)();
                muestra();
                return true;
            }
    }
    // A file box shows its whole path as its tooltip, since long paths do not fit the box.
    if (evento->type() == QEvent::MouseMove) {
        // The tooltip is refreshed on every move, so it follows a text that changed since; the
        // constructor turns on mouse tracking so moves arrive without a pressed button.
        for (QLineEdit* caja : {txtCertificado_, txtLlave_, txtCertificado1_, txtLlave1_})
            if (objeto == caja) caja->setToolTip(caja->text());
    }
    // An item of the recipient list dropped on the chosen box becomes the chosen certificate.
    if (objeto == txtLlavePublicaElejida1_) {
        // Accepting the enter is what lets the drop arrive at all.
        if (evento->type() == QEvent::DragEnter) {
            static_cast<QDragEnterEvent*>(evento)->acceptProposedAction();
            return true;
        }
        if (evento->type() == QEvent::Drop) {
            aControlador();
            // The list's current row, not the dragged data, decides which item becomes the chosen
            // certificate.
            c_.lstLlavesPublicasIndex = lstLlavesPublicas_->currentRow();
            c_.txtLlavePublicaElejida1_DragDrop();
            muestra();
            static_cast<QDropEvent*>(evento)->acceptProposedAction();
            return true;
        }
    }
    return QWidget::eventFilter(objeto, evento);
}

// A named line edit; `clave` hides what is typed, as in the two password boxes.
QLineEdit* frmEnvioRecepcionKorvel::caja(const char* nombre, bool clave) {
    auto* e = new QLineEdit(this);
    e->setObjectName(nombre);
    if (clave) e->setEchoMode(QLineEdit::Password);
    return e;
}

frmEnvioRecepcionKorvel::frmEnvioRecepcionKorvel(QWidget* parent) : QWidget(parent) {
    setObjectName("frmEnvioRecepcionKorvel");
    setWindowTitle(q(common::gsTitulo));
    // Sized from the font's metrics; inside a scroll area, so that a screen smaller than the
    // design shows all of it.
    contenido_ = new QWidget;
    contenido_->setObjectName("contenido");
    auto* g = new QGridLayout(contenido_);
    // Widgets created with `this` as their parent are reparented to contenido_ once their layout
    // is added to it, which is why findChild on contenido_ finds the password labels later.
    auto etiqueta = [this](const char* nombre, const char* texto) {
        auto* l = new QLabel(QString::fromUtf8(texto), this);
        l->setObjectName(nombre);
        return l;
    };
    auto* titulo = etiqueta("lblTitulo", "Preparación del dictamen");
    QFont f = titulo->font();
    f.setBold(true);
    // The title grows by 1.4 times, e.g. a 9-point font becomes 12.6 points.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    titulo->setFont(f);
    g->addWidget(titulo, 0, 0, 1, 3);
    g->addWidget(etiqueta("Label2", "Acción a realizar:"), 1, 0);
    cmbAccion_ = new QComboBox(this);
    cmbAccion_->setObjectName("cmbAccion");
    g->addWidget(cmbAccion_, 1, 1, 1, 2);

    // Each "..." button stands right after the box it fills, as the Tab key goes.
    const auto con_boton = [](QWidget* caja, QPushButton* b) {
        // The box takes all spare width (stretch 1) and the button keeps its width, aligned at the
        // top so that beside the taller recipient list it stays by the first line.
        auto* fila = new QHBoxLayout;
        fila->setSpacing(2);
        fila->addWidget(caja, 1);
        fila->addWidget(b, 0, Qt::AlignTop);
        return fila;
    };
    lblFirma_ = etiqueta("lblFirma", "");
    g->addWidget(lblFirma_, 2, 0, 1, 3);
    g->addWidget(etiqueta("lblLlave", "Llave privada"), 3, 0);
    g->addWidget(etiqueta("lblCertificado", "Garantía/Certificado "), 3, 1);
    g->addWidget(etiqueta("lblPassword", "Contraseña de la llave &privada"), 3, 2);
    txtLlave_ = caja("txtLlave");
    cmdLlave_ = boton("cmdLlave", &EnvioRecepcion::txtLlave_DblClick);
    txtCertificado_ = caja("txtCertificado");
    cmdCertificado_ = boton("cmdCertificado", &EnvioRecepcion::txtCertificado_DblClick);
    txtPassword_ = caja("txtPassword", true);
    g->addLayout(con_boton(txtLlave_, cmdLlave_), 4, 0);
    g->addLayout(con_boton(txtCertificado_, cmdCertificado_), 4, 1);
    g->addWidget(txtPassword_, 4, 2);
    lblFirma1_ = etiqueta("lblFirma1", "");
    g->addWidget(lblFirma1_, 5, 0, 1, 3);
    g->addWidget(etiqueta("lblLlave1", "Llave privada"), 6, 0);
    g->addWidget(etiqueta("lblCertificado1", "Garantía/Certificado "), 6, 1);
    g->addWidget(etiqueta("lblPassword1", "Contraseña de la llave &privada"), 6, 2);
    txtLlave1_ = caja("txtLlave1");
    cmdLlave1_ = boton("cmdLlave1", &EnvioRecepcion::txtLlave1_DblClick);
    txtCertificado1_ = caja("txtCertificado1");
    cmdCertificado1_ = boton("cmdCertificado1", &EnvioRecepcion::txtCertificado1_DblClick);
    txtPassword1_ = caja("txtPassword1", true);
    g->addLayout(con_boton(txtLlave1_, cmdLlave1_), 7, 0);
    g->addLayout(con_boton(txtCertificado1_, cmdCertificado1_), 7, 1);
    g->addWidget(txtPassword1_, 7, 2);

    g->addWidget(etiqueta("lblLlavePublica", "Certificado del destinatario"), 8, 0);
    g->addWidget(etiqueta("lblLlavePublicaElejida1", "Certificado seleccionado"), 8, 2);
    lstLlavesPublicas_ = new QListWidget(this);
    lstLlavesPublicas_->setObjectName("lstLlavesPublicas");
    lstLlavesPublicas_->setDragEnabled(true);
    cmdCertificadoDes_ = boton("cmdCertificadoDes", &EnvioRecepcion::cmdCertificadoDes_Click);
    g->addLayout(con_boton(lstLlavesPublicas_, cmdCertificadoDes_), 9, 0);
    cmdSeleccionar_ = new QPushButton(QString::fromUtf8("Seleccionar"), this);
    cmdSeleccionar_->setObjectName("cmdSeleccionar");
    g->addWidget(cmdSeleccionar_, 9, 1);
    g->addWidget(txtLlavePublicaElejida1_ = caja("txtLlavePublicaElejida1"), 9, 2);

    lblEntrada_ = etiqueta("lblEntrada", "Archivo de entrada");
    g->addWidget(lblEntrada_, 10, 0, 1, 2);
    txtArchiEntrada_ = caja("txtArchiEntrada");
    cmdEntrada_ = boton("cmdEntrada", &EnvioRecepcion::txtArchiEntrada_DblClick);
    g->addLayout(con_boton(txtArchiEntrada_, cmdEntrada_), 11, 0, 1, 2);
    cmdEjecutar_ = new QPushButton(QString::fromUtf8("Ejecutar"), this);
    cmdEjecutar_->setObjectName("cmdEjecutar");
    g->addWidget(cmdEjecutar_, 11, 2);
    lblSalida_ = etiqueta("lblSalida", "Archivo de salida");
    g->addWidget(lblSalida_, 12, 0, 1, 2);
    txtArchiSalida_ = caja("txtArchiSalida");
    cmdSalida_ = boton("cmdSalida", &EnvioRecepcion::txtArchiSalida_DblClick);
    g->addLayout(con_boton(txtArchiSalida_, cmdSalida_), 13, 0, 1, 2);
    cmdSalir_ = new QPushButton(QString::fromUtf8("Salir"), this);
    cmdSalir_->setObjectName("cmdSalir");
    g->addWidget(cmdSalir_, 13, 2);
    // Tab follows the rows as they read, left to right, top to bottom.
    QWidget* const orden[] = {
        cmbAccion_,       txtLlave_,          cmdLlave_,          txtCertificado_,  cmdCertificado_,
        txtPassword_,     txtLlave1_,         cmdLlave1_,         txtCertificado1_, cmdCertificado1_,
        txtPassword1_,    lstLlavesPublicas_, cmdCertificadoDes_, cmdSeleccionar_,  txtLlavePublicaElejida1_,
        txtArchiEntrada_, cmdEntrada_,        cmdEjecutar_,       txtArchiSalida_,  cmdSalida_,
        cmdSalir_};
    // Links each widget to the next, 20 links for the 21 widgets.
    for (std::size_t i = 1; i < std::size(orden); ++i) QWidget::setTabOrder(orden[i - 1], orden[i]);
    // "&privada": Alt+P goes to the signer's password box.
    contenido_->findChild<QLabel*>("lblPassword")->setBuddy(txtPassword_);
    contenido_->findChild<QLabel*>("lblPassword1")->setBuddy(txtPassword1_);
    // The list allows dragging (set above) and this box allows dropping; the filter handles both
    // events.
    txtLlavePublicaElejida1_->setAcceptDrops(true);
    txtLlavePublicaElejida1_->installEventFilter(this);
    cmbAccion_->installEventFilter(this);
    for (QLineEdit* caja : {txtCertificado_, txtLlave_, txtCertificado1_, txtLlave1_}) {
        caja->setMouseTracking(true);
        caja->installEventFilter(this);
    }
    txtArchiEntrada_->installEventFilter(this);
    txtArchiSalida_->installEventFilter(this);

    auto* area = new QScrollArea(this);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(contenido_);
    auto* fuera = new QVBoxLayout(this);
    fuera->setContentsMargins(0, 0, 0, 0);
    fuera->addWidget(area);

    // The controller prints through the window's own printer; it is set before Form_Load, which
    // fills `c_.cmbAccion` for the combo below.
    c_.impresora = &impresora_;
    c_.Form_Load();
    for (const auto& linea : c_.cmbAccion) cmbAccion_->addItem(q(linea));
    // The separator lines are no action: the arrow keys pass over them.
    if (auto* modelo = qobject_cast<QStandardItemModel*>(cmbAccion_->model()))
        for (const int separador : {3, 5}) modelo->item(separador)->setEnabled(false);
    // Starts with no action, matching ListIndex -1, so the first muestra leaves the combo
    // unchanged.
    cmbAccion_->setCurrentIndex(-1);
    muestra();

    // activated fires only on a user's choice, not on the setCurrentIndex that muestra makes, so
    // syncing the combo never calls cmbAccion_Click again.
    connect(cmbAccion_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
        aControlador();
        c_.ListIndex = i;
        c_.cmbAccion_Click();
        muestra();
    });
    const auto selecciona = [this] {
        aControlador();
        c_.lstLlavesPublicasIndex = lstLlavesPublicas_->currentRow();
        c_.cmdSeleccionar_Click();
        muestra();
    };
    connect(cmdSeleccionar_, &QPushButton::clicked, this, selecciona);
    connect(lstLlavesPublicas_, &QListWidget::itemDoubleClicked, this, selecciona);
    // A run calls this before a box waits on the user, so the boxes show what the run put in them
    // so far.
    c_.antesDeCaja = [this] { muestra(); };
    connect(cmdEjecutar_, &QPushButton::clicked, this, [this] {
        aControlador();
        c_.cmdEjecutar_Click();
        muestra();
    });
    // With WA_DeleteOnClose set below, closing also deletes the window and the controller it
    // holds.
    connect(cmdSalir_, &QPushButton::clicked, this, &QWidget::close);
    // An input typed by hand proposes its output when the box is left, as the picker does.
    connect(txtArchiEntrada_, &QLineEdit::editingFinished, this, [this] {
        // editingFinished also fires on Enter or leaving an unchanged box; the modified flag
        // limits the check to typed changes, and clearing it keeps a later leave from repeating
        // it.
        if (!txtArchiEntrada_->isModified()) return;
        txtArchiEntrada_->setModified(false);
        aControlador();
        c_.txtArchiEntrada_Validate();
        muestra();
    });
    setAttribute(Qt::WA_DeleteOnClose);
    // Actions 0 and 4 hide the window for their long work; the progress window shows it again.
    c_.ocultaYMuestraProgreso = [this] {
        setEnabled(false);
        hide();
        if (muestraProgreso) muestraProgreso();
    };
}

// Placed twice because the frame size (frameGeometry minus geometry) is only right once the window
// is shown; the first call centres it with whatever border is known, the second keeps the frame's
// corner and corrects size and clamping.
void frmEnvioRecepcionKorvel::muestra_en_pantalla() {
    // The frame that the window manager adds is known once the window is shown: placed before
    // and again after.
    const auto coloca = [this] {
        const QScreen* pantalla = screen();
        if (!pantalla) return;
        const QRect marco = frameGeometry(), dentro = geometry(), a = pantalla->availableGeometry();
        const QSize borde(marco.width() - dentro.width(), marco.height() - dentro.height());
        // The content's preferred size, shrunk to fit the available area less the border; the
        // scroll area shows what no longer fits.
        const QSize t = contenido_->sizeHint().boundedTo(a.size() - borde);
        resize(t);
        // move() places the frame.
        const QSize f = t + borde;
        const QRect padre = parentWidget() ? parentWidget()->window()->frameGeometry() : a;
        QPoint p = isVisible() ? marco.topLeft() : padre.center() - QPoint(f.width() / 2, f.height() / 2);
        // Keeps the frame inside the area: with an area from 0 to 1919 and an 800-wide frame, x is
        // clamped to 0..1120; max makes a frame wider than the area start at its left edge.
        p.setX(std::clamp(p.x(), a.left(), std::max(a.left(), a.right() + 1 - f.width())));
        p.setY(std::clamp(p.y(), a.top(), std::max(a.top(), a.bottom() + 1 - f.height())));
        move(p);
    };
    coloca();
    show();
    coloca();
    raise();
    activateWindow();
}

// Focus returns to the last focused widget when it is still enabled, else to the action list,
// since an action choice may have disabled it.
void frmEnvioRecepcionKorvel::showEvent(QShowEvent* evento) {
    QWidget::showEvent(evento);
    QWidget* foco = focusWidget();
    if (!foco || !foco->isEnabled()) foco = cmbAccion_;
    foco->setFocus(Qt::TabFocusReason);
    // As after a Tab: the style draws the focus frame of the widget that has the keyboard.
    setAttribute(Qt::WA_KeyboardFocusChange);
}

// Copies the nine text boxes into the controller; the recipient row and the action index are set
// by each caller instead.
void frmEnvioRecepcionKorvel::aControlador() {
    c_.txtLlave = s(txtLlave_->text());
    c_.txtCertificado = s(txtCertificado_->text());
    c_.txtPassword = s(txtPassword_->text());
    c_.txtLlave1 = s(txtLlave1_->text());
    c_.txtCertificado1 = s(txtCertificado1_->text());
    c_.txtPassword1 = s(txtPassword1_->text());
    c_.txtLlavePublicaElejida1 = s(txtLlavePublicaElejida1_->text());
    c_.txtArchiEntrada = s(txtArchiEntrada_->text());
    c_.txtArchiSalida = s(txtArchiSalida_->text());
}

void frmEnvioRecepcionKorvel::muestra() {
    // Sets a box only when its text differs, so an unchanged box keeps its cursor and selection.
    const auto texto = [](QLineEdit* e, const std::string& v) {
        if (e->text() != q(v)) e->setText(q(v));
    };
    texto(txtLlave_, c_.txtLlave);
    texto(txtCertificado_, c_.txtCertificado);
    texto(txtPassword_, c_.txtPassword);
    texto(txtLlave1_, c_.txtLlave1);
    texto(txtCertificado1_, c_.txtCertificado1);
    texto(txtPassword1_, c_.txtPassword1);
    texto(txtLlavePublicaElejida1_, c_.txtLlavePublicaElejida1);
    texto(txtArchiEntrada_, c_.txtArchiEntrada);
    texto(txtArchiSalida_, c_.txtArchiSalida);
    for (QWidget* w : std::initializer_list<QWidget*>{txtLlave_, txtCertificado_, txtPassword_, cmdLlave_,
                                                      cmdCertificado_})
        w->setEnabled(c_.firma.habilitado);
    for (QWidget* w : std::initializer_list<QWidget*>{txtLlave1_, txtCertificado1_, txtPassword1_, cmdLlave1_,
                                                      cmdCertificado1_})
        w->setEnabled(c_.firma1.habilitado);
    lblFirma_->setText(q(c_.firma.titulo));
    // A signer's caption shows only while that signer's group is enabled.
    lblFirma_->setVisible(c_.firma.habilitado);
    lblFirma1_->setText(q(c_.firma1.titulo));
    lblFirma1_->setVisible(c_.firma1.habilitado);
    for (QWidget* w : std::initializer_list<QWidget*>{lstLlavesPublicas_, txtLlavePublicaElejida1_, cmdSeleccionar_,
                                                      cmdCertificadoDes_})
        w->setEnabled(c_.destinatario.habilitado);
    // The recipient list is rebuilt on every call, which drops its current row; handlers read
    // currentRow before calling the controller for that reason.
    lstLlavesPublicas_->clear();
    for (const auto& l : c_.lstLlavesPublicas) lstLlavesPublicas_->addItem(q(l));
    txtArchiEntrada_->setEnabled(c_.entrada.habilitado);
    cmdEntrada_->setEnabled(c_.entrada.habilitado);
    cmdSalida_->setEnabled(c_.salida.habilitado);
    // An empty title leaves the label's last caption in place.
    if (!c_.entrada.titulo.empty()) lblEntrada_->setText(q(c_.entrada.titulo));
    txtArchiSalida_->setEnabled(c_.salida.habilitado);
    if (!c_.salida.titulo.empty()) lblSalida_->setText(q(c_.salida.titulo));
    cmdEjecutar_->setEnabled(c_.cmdEjecutarHabilitado);
    // Syncs the combo to the controller's choice; setCurrentIndex does not emit activated, so this
    // does not loop.
    if (cmbAccion_->currentIndex() != c_.ListIndex) cmbAccion_->setCurrentIndex(c_.ListIndex);
    setEnabled(c_.habilitada);
}

}  // namespace korvel::package
