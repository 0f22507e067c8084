/*
 * Builds the wizard widget and keeps it in step with a WizzardControlador. The widget holds a
 * picture, five stacked group boxes (an introduction page and one page per catalogue step, each
 * with a list and two boxes), a separator and three buttons. Clicks, list picks, double clicks and
 * edits go to the controller through maneja, which logs and shows any VbError and then calls
 * refresca. refresca copies the controller's page flags, captions, lists and texts back into the
 * widgets, with refrescando_ set so that the row changes it makes are not sent back as clicks.
 * dispone asks UserControl_Resize for the layout at the current size and moves the parts to match.
 */
#include "controls/ctr_wizzard.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <algorithm>

#include "common/log.h"
#include "controls/qt_helpers.h"
#include "platform/text/vb_error.h"

namespace korvel::controls {

namespace {

// Pixel sizes are multiplied by this before UserControl_Resize sees them; for example, a width of
// 583 pixels goes in as 8745.
constexpr int kTwipsPorPixel = 15;

// The picture at the wizard's left: a 226 by 334 pixel band in the program's colours.
QPixmap imagen_wizzard() {
    QPixmap p(226, 334);
    QPainter pintor(&p);
    // The gradient spans the full 334-pixel height, so the first colour sits at the top edge and
    // the second at the bottom.
    QLinearGradient g(0, 0, 0, 334);
    g.setColorAt(0, QColor(0, 64, 128));
    g.setColorAt(1, QColor(0, 128, 128));
    pintor.fillRect(p.rect(), g);
    return p;
}

// The designed parts of one catalogue step.
struct Paso {
    const char* marco;
    const char* lista;
    const char* etiqueta_desc;
    const char* texto_desc;
    // Each left edge and width pair fixes a box's right edge; the left edge only sets a minimum,
    // since a wide label pushes the box right.
    int ancho_etiqueta_desc;
    const char* caja_desc;
    int left_desc, ancho_desc;
    const char* etiqueta_cve;
    const char* texto_cve;
    int ancho_etiqueta_cve;
    const char* caja_cve;
    int left_cve, ancho_cve;
};

// One entry per catalogue step, in the order sector, subsector, rama, actividad; entry k fills
// page k+1 of FrMarco_ and index k of listas_, descripciones_ and claves_.
constexpr Paso kPasos[4] = {
    {"Catálogo de Sectores", "lstSector", "lblSector", "Sector:", 615, "txtSector", 720, 4215, "lblcveSector",
     "Clave del Sector:", 1335, "txtcveSector", 1440, 3495},
    {"Catálogo de Subsectores", "lstSubsector", "lblSubsector", "Subsector:", 855, "txtSubsector", 960, 3975,
     "lblCveSubsector", "Clave del Subsector:", 1575, "txtCveSubsector", 1680, 3255},
    {"Catálogo de Ramas", "lstRama", "lblRama", "Rama:", 615, "txtRama", 720, 4215, "Label4", "Clave de la Rama:", 1455,
     "txtCveRama", 1440, 3495},
    {"Catálogo de Actividades", "lstActividad", "lblActividad", "Actividad:", 855, "txtActividad", 960, 3975,
     "lblCveActividad", "Clave de la Actividad:", 1695, "txtCveActividad", 1800, 3135},
};

// Refills the list only when its texts differ from the controller's, so an unchanged list keeps
// its items and scroll position; the row is set every time, and an indice of -1 leaves no current
// row.
void muestra(QListWidget* w, const ListaCatalogo& l) {
    QStringList items;
    for (const auto& i : l.items) items << q(i);
    QStringList actuales;
    for (int k = 0; k < w->count(); ++k) actuales << w->item(k)->text();
    if (actuales != items) {
        w->clear();
        w->addItems(items);
    }
    w->setCurrentRow(l.indice);
}

// The text from its start: descriptions carry a long run of trailing blanks, and a cursor left
// at the end would show only those.
void muestra(QLineEdit* w, const std::string& t) {
    // Returns early when the text is unchanged, so the cursor in a box the user is typing in is
    // not moved back to the start.
    if (w->text() == q(t)) return;
    w->setText(q(t));
    w->setCursorPosition(0);
}

}  // namespace

// Builds every part once; all pages start hidden, and refresca decides which one shows.
ctrWizzard::ctrWizzard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ctrWizzard"));
    Image1_ = new QLabel(this);
    Image1_->setObjectName(QStringLiteral("Image1"));
    Image1_->setScaledContents(true);
    Image1_->setPixmap(imagen_wizzard());
    // setScaledContents is on, so the 226 by 334 picture is stretched to this geometry.
    Image1_->setGeometry(0, 0, px(3375), px(5130));

    // Page 0 is the introduction and holds only Label1_; pages 1 to 4 are built from kPasos[i -
    // 1].
    for (int i = 0; i < 5; ++i) {
        auto* f = new QGroupBox(i == 0 ? QString() : QString::fromUtf8(kPasos[i - 1].marco), this);
        f->setObjectName(QStringLiteral("FrMarco(%1)").arg(i));
        // The introduction page is designed wider than the step pages.
        f->setGeometry(px(3480), 0, px(i == 0 ? 5175 : 5055), px(5175));
        f->setVisible(false);
        FrMarco_[size_t(i)] = f;
        if (i == 0) {
            Label1_ = new QLabel(QStringLiteral("Label0"), f);
            Label1_->setObjectName(QStringLiteral("Label1(0)"));
            QFont letra = Label1_->font();
            letra.setPointSizeF(9.75);
            letra.setBold(true);
            Label1_->setFont(letra);
            Label1_->move(px(240), px(720));
            continue;
        }
        const Paso& p = kPasos[i - 1];
        auto* lista = new QListWidget(f);
        lista->setObjectName(QLatin1String(p.lista));
        lista->setSelectionMode(QAbstractItemView::SingleSelection);
        lista->setGeometry(px(120), px(240), px(4815), px(4155));
        listas_[size_t(i - 1)] = lista;
        // A label as wide and tall as its text needs in the font (at least as designed), and
        // its box after it up to the designed right edge, as tall as the font needs.
        auto fila = [f](const char* nombre_etiqueta, const char* texto, int ancho_etiqueta, const char* nombre_caja,
                        int left, int ancho, int top) {
            auto* l = new QLabel(QString::fromUtf8(texto), f);
            l->setObjectName(QLatin1String(nombre_etiqueta));
            auto* t = new QLineEdit(f);
            t->setObjectName(QLatin1String(nombre_caja));
            // The row height is the largest of the designed height and both widgets' size hints,
            // so a large font does not clip the text.
            const int alto = std::max({px(285), l->sizeHint().height(), t->sizeHint().height()});
            l->setGeometry(px(120), top, std::max(px(ancho_etiqueta), l->sizeHint().width()), alto);
            // The box starts at its designed left or a small gap after the label's right edge,
            // whichever lies further right; its width then shrinks so the right edge stays at left
            // + ancho.
            const int x = std::max(px(left), l->geometry().right() + 1 + px(60));
            t->setGeometry(x, top, px(left + ancho) - x, alto);
            return t;
        };
        descripciones_[size_t(i - 1)] = fila(p.etiqueta_desc, p.texto_desc, p.ancho_etiqueta_desc, p.caja_desc,
                                             p.left_desc, p.ancho_desc, px(4440));
        // The key row goes at its designed top, or just below the description row when that row
        // grew taller, so the two rows never overlap.
        const int segunda = std::max(px(4800), descripciones_[size_t(i - 1)]->geometry().bottom() + 2);
        claves_[size_t(i - 1)] =
            fila(p.etiqueta_cve, p.texto_cve, p.ancho_etiqueta_cve, p.caja_cve, p.left_cve, p.ancho_cve, segunda);
    }
    Frame1_ = new QFrame(this);
    Frame1_->setObjectName(QStringLiteral("Frame1"));
    Frame1_->setFrameShape(QFrame::HLine);
    Frame1_->setGeometry(0, px(5160), px(8655), px(135));

    // Index 0 is Cancel, 1 is Next and 2 is Back; Command1_Click receives this index, and refresca
    // and dispone rely on the same order.
    const char* captions[3] = {"&Cancelar", kCaptionSiguiente, "< &Atrás"};
    const int lefts[3] = {7320, 6000, 4680};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QString::fromUtf8(captions[i]), this);
        b->setObjectName(QStringLiteral("Command1(%1)").arg(i));
        b->setGeometry(px(lefts[i]), px(5400), px(1215), px(375));
        Command1_[size_t(i)] = b;
        connect(b, &QPushButton::clicked, this, [this, i] { maneja("Command1_Click", [&] { c_.Command1_Click(i); }); });
    }

    using Manejo = void (WizzardControlador::*)(int);
    // These tables are indexed like kPasos, so list k's row change calls the matching click
    // handler through a member pointer, and list k's boxes write the matching controller fields.
    const Manejo clics[4] = {&WizzardControlador::lstSector_Click, &WizzardControlador::lstSubsector_Click,
                             &WizzardControlador::lstRama_Click, &WizzardControlador::lstActividad_Click};
    const char* nombres[4] = {"lstSector_Click", "lstSubsector_Click", "lstRama_Click", "lstActividad_Click"};
    std::string WizzardControlador::*desc[4] = {&WizzardControlador::txtSector, &WizzardControlador::txtSubsector,
                                                &WizzardControlador::txtRama, &WizzardControlador::txtActividad};
    std::string WizzardControlador::*cve[4] = {&WizzardControlador::txtcveSector, &WizzardControlador::txtCveSubsector,
                                               &WizzardControlador::txtCveRama, &WizzardControlador::txtCveActividad};
    for (size_t k = 0; k < 4; ++k) {
        connect(listas_[k], &QListWidget::currentRowChanged, this, [this, k, clics, nombres](int fila) {
            // Row changes that refresca makes, and the -1 a cleared list reports, are not user
            // picks and are dropped.
            if (refrescando_ || fila < 0) return;
            maneja(nombres[k], [&] { (c_.*clics[k])(fila); });
        });
        // A double click on any list is logged under the button handler's name.
        connect(listas_[k], &QListWidget::itemDoubleClicked, this,
                [this] { maneja("Command1_Click", [&] { c_.lista_DblClick(); }); });
        // Whatever the user types into a box is what the next query uses.
        connect(descripciones_[k], &QLineEdit::textEdited, this,
                [this, k, desc](const QString& t) { c_.*desc[k] = s(t); });
        connect(claves_[k], &QLineEdit::textEdited, this, [this, k, cve](const QString& t) { c_.*cve[k] = s(t); });
    }

    // Tab order as designed: Back, Next, Cancel, then each step's boxes and list from the
    // activities back to the sectors.
    const char* orden[] = {"txtCveActividad", "txtActividad", "lstActividad", "txtCveRama",
                           "txtRama",         "lstRama",      "txtSubsector", "txtCveSubsector",
                           "lstSubsector",    "txtSector",    "txtcveSector", "lstSector"};
    // The chain starts at Cancel, so after Back, Next and Cancel the focus moves to the activity
    // boxes; each widget is found among the children by its object name.
    QWidget* antes = Command1_[0];
    setTabOrder(Command1_[2], Command1_[1]);
    setTabOrder(Command1_[1], Command1_[0]);
    for (const char* nombre : orden) {
        QWidget* w = findChild<QWidget*>(QLatin1String(nombre));
        setTabOrder(antes, w);
        antes = w;
    }

    // The controller raises the widget's signals through these callbacks.
    c_.SeleccionaGiro = [this] { emit SeleccionaGiro(); };
    c_.Cancelar = [this] { emit Cancelar(); };
    // Never smaller than the minimum: a smaller size asked for grows to it at once.
    setMinimumSize(px(kWizzardAnchoMinimo), px(kWizzardAltoMinimo));
    // The designed size; dispone runs through the resize event that follows.
    resize(px(8745), px(5880));
}

// The properties pass straight through to the controller's string fields, with no checks of their
// own.
QString ctrWizzard::ElPath() const { return q(c_.ElPath); }
void ctrWizzard::setElPath(const QString& v) { c_.ElPath = s(v); }
QString ctrWizzard::Ejercicio() const { return q(c_.Ejercicio); }
void ctrWizzard::setEjercicio(const QString& v) { c_.Ejercicio = s(v); }
QString ctrWizzard::Giro() const { return q(c_.Giro); }
void ctrWizzard::setGiro(const QString& v) { c_.Giro = s(v); }

void ctrWizzard::inicio() {
    // The guard's destructor runs on the way out whether the controller's start-up returns or
    // throws, so the widgets show whatever the start-up managed to set, while the VbError still
    // reaches the caller.
    struct Muestra {
        ctrWizzard* w;
        ~Muestra() {
            w->refresca();
            w->dispone();
        }
    } al_salir{this};
    c_.inicio();
}

template <class F>
void ctrWizzard::maneja(const char* procedimiento, F&& f) {
    try {
        f();
    } catch (const VbError& e) {
        common::log_error(std::string("ctrWizzard:") + procedimiento, e);
        avisa_critico(this, e.description());
    }
    // Runs after both a success and a caught VbError, so the widgets show the controller's state
    // as the handler left it.
    refresca();
}

namespace {
// The introduction names the Next button with its mnemonic ("&Siguiente >"): the letter is
// drawn underlined, but the label takes no shortcut of its own, so that Alt+S reaches only the
// button. Blanks and line breaks stay as they are; "&&" is a plain "&".
QString texto_con_subrayado(const QString& texto) {
    // pre-wrap keeps runs of blanks that HTML would otherwise collapse.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto[i];
        // A '&' in the last position has no letter to mark and falls through to be escaped as
        // text; for example, "Pulse &Siguiente >" becomes "Pulse <u>S</u>iguiente &gt;".
        if (c == QLatin1Char('&') && i + 1 < texto.size()) {
            const QChar sig = texto[++i];
            if (sig == QLatin1Char('&'))
                html += QStringLiteral("&amp;");
            else
                html += QStringLiteral("<u>") + QString(sig).toHtmlEscaped() + QStringLiteral("</u>");
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            html += QStringLiteral("<br>");
        } else {
            html += QString(c).toHtmlEscaped();
        }
    }
    return html + QStringLiteral("</span>");
}
}  // namespace

// Copies the controller's state into every widget: page visibility, Next's caption and the enabled
// states, the introduction text, then each step's list and boxes.
void ctrWizzard::refresca() {
    // Stays set for the whole copy, so currentRowChanged raised from muestra reaches no handler.
    refrescando_ = true;
    for (size_t i = 0; i < 5; ++i) FrMarco_[i]->setVisible(c_.marco_visible[i]);
    Command1_[1]->setText(q(c_.caption_siguiente));
    Command1_[1]->setEnabled(c_.siguiente_habilitado);
    Command1_[2]->setEnabled(c_.atras_habilitado);
    // An empty introduction leaves the label's previous text in place.
    if (!c_.introduccion.empty()) {
        Label1_->setTextFormat(Qt::RichText);
        Label1_->setText(texto_con_subrayado(q(c_.introduccion)));
        // Fits the label to the new text.
        Label1_->adjustSize();
    }
    const ListaCatalogo* l[4] = {&c_.lstSector, &c_.lstSubsector, &c_.lstRama, &c_.lstActividad};
    const std::string* d[4] = {&c_.txtSector, &c_.txtSubsector, &c_.txtRama, &c_.txtActividad};
    const std::string* k[4] = {&c_.txtcveSector, &c_.txtCveSubsector, &c_.txtCveRama, &c_.txtCveActividad};
    for (size_t i = 0; i < 4; ++i) {
        muestra(listas_[i], *l[i]);
        muestra(descripciones_[i], *d[i]);
        muestra(claves_[i], *k[i]);
    }
    refrescando_ = false;
}

void ctrWizzard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    dispone();
}

// Lays the parts out for the current size; a size below the minimum grows to it first.
void ctrWizzard::dispone() {
    // UserControl_Resize works in the scaled units, so the pixel size is scaled up on the way in
    // and each result goes through px on the way out.
    const auto d = UserControl_Resize(width() * kTwipsPorPixel, height() * kTwipsPorPixel);
    if (px(d.ancho) != width() || px(d.alto) != height()) {
        resize(px(d.ancho), px(d.alto));  // runs this again at the new size
        return;
    }
    Frame1_->setGeometry(Frame1_->x(), px(d.separador_top), px(d.separador_ancho), Frame1_->height());
    // Only the pages up to the controller's UltimoPaso are resized, and never more than the five
    // that exist.
    for (int i = 0; i <= c_.UltimoPaso && i < 5; ++i) FrMarco_[size_t(i)]->resize(px(d.marco_ancho), px(d.marco_alto));
    // The picture's height follows the introduction page, so the two stay level.
    Image1_->resize(Image1_->width(), FrMarco_[0]->height());
    const int lefts[3] = {d.cancelar_left, d.siguiente_left, d.atras_left};
    // The lefts follow Command1_'s order: Cancel, Next, Back.
    for (size_t i = 0; i < 3; ++i) Command1_[i]->move(px(lefts[i]), px(d.boton_top));
}

void ctrWizzard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs each time the widget is shown.
    Command1_[1]->setFocus();
}

}  // namespace korvel::controls
