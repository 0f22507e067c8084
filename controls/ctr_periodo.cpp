/*
 * Builds the period selector's widgets in code and keeps them in step with a PeriodoControlador,
 * which holds the list contents, the selections and which frames show. Four frames each hold one
 * layout of date rows. The constructor records every row in filas_ as designed, so that acomoda
 * can later size the pieces to their contents and grow the frames, the button and the control. A
 * user pick writes into c_; a month pick, or inicio, then calls refresca, which copies c_'s lists
 * and frame visibility onto the widgets and lays them out again. The controller answers back only
 * through the avisa and sPeriodo callbacks set in the constructor.
 */
#include "controls/ctr_periodo.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "controls/qt_helpers.h"
#include "platform/text/vb_error.h"

namespace korvel::controls {

namespace {

// One piece of a row: a word (label placed after the piece before it) or a list at its
// designed left edge and width, in twips.
struct Pieza {
    const char* palabra;  // null for a list
    // The slot in one of the control's arrays that receives the new combo box.
    QComboBox** lista;
    QString nombre;
    // For a word, -1 places it right after the piece before it; every list has a designed left
    // edge.
    int left;
    int width;
};

constexpr int kAltoLista = 315;  // twips
constexpr int kSeparacion = 30;  // twips between the pieces of a row

QComboBox* nueva_lista(QWidget* padre, const QString& nombre, int left, int top, int width) {
    auto* c = new QComboBox(padre);
    c->setObjectName(nombre);
    c->setEditable(false);
    // Its size hint follows its longest item in the font in use.
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only lists get a geometry when they are created; words wait for acomoda.
    c->setGeometry(px(left), px(top), px(width), px(kAltoLista));
    return c;
}

// Builds one row of a frame and returns it as designed, for acomoda().
ctrPeriodo::Fila fila(QFrame* marco, int top, const std::vector<Pieza>& piezas, int& etiqueta) {
    ctrPeriodo::Fila f{marco, px(top), {}};
    for (const auto& p : piezas) {
        if (p.palabra) {
            auto* l = new QLabel(QString::fromUtf8(p.palabra), marco);
            // The counter runs across every row of every frame, so label names stay unique and
            // follow creation order; layout 0's first row takes Label1(0) to Label1(5).
            l->setObjectName(QStringLiteral("Label1(%1)").arg(etiqueta++));
            // A word's -1 is kept as it is so that acomoda places it after the piece before, and
            // its width of 0 lets its size hint decide.
            f.piezas.push_back({l, p.left >= 0 ? px(p.left) : -1, 0});
        } else {
            *p.lista = nueva_lista(marco, p.nombre, p.left, top, p.width);
            f.piezas.push_back({*p.lista, px(p.left), px(p.width)});
        }
    }
    return f;
}

// Puts a list's items and selection on its combo box without raising its handlers.
void muestra(QComboBox* combo, const ListaDesplegable& lista) {
    if (!combo) return;
    // Blocks the combo's signals while its items and index change; the activated signal the
    // control listens to comes only from the user.
    QSignalBlocker bloqueo(combo);
    QStringList items;
    for (const auto& i : lista.items) items << q(i);
    QStringList actuales;
    for (int k = 0; k < combo->count(); ++k) actuales << combo->itemText(k);
    // Items are replaced only when they differ, so an unchanged list is not cleared and rebuilt on
    // every refresh.
    if (actuales != items) {
        combo->clear();
        combo->addItems(items);
    }
    // An indice of -1 leaves the combo with no current item.
    combo->setCurrentIndex(lista.indice);
}

}  // namespace

ctrPeriodo::ctrPeriodo(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ctrPeriodo"));
    resize(px(8295), px(1170));
    int etiqueta = 0;
    const auto n = [](const char* base, int i) { return QStringLiteral("%1(%2)").arg(QLatin1String(base)).arg(i); };
    for (int i = 0; i < 4; ++i) {
        auto* f = new QFrame(this);
        f->setObjectName(n("Frame1", i));
        // Frame 0 stands at the top and is 1095 twips tall; frames 1 to 3 are 615 tall at 735,
        // 1350 and 1965 twips. All start hidden until refresca shows one and moves it to the top.
        f->setGeometry(0, i == 0 ? 0 : px(120 + 615 * i), px(7215), px(i == 0 ? 1095 : 615));
        f->setVisible(false);
        Frame1_[static_cast<size_t>(i)] = f;
        // Two hidden one-character boxes per frame are built and named, but no pointer to them is
        // kept.
        for (const char* caja : {"TxtAno1", "TxtAno2"}) {
            auto* t = new QLineEdit(f);
            t->setObjectName(n(caja, i));
            t->setMaxLength(1);
            t->setVisible(false);
        }
    }
    // Layout 0: two rows, the previous period 420 twips below the current one.
    for (int r = 0; r < 2; ++r) {
        // Layout 0's second row uses index 4 of the day and month arrays, hence their five
        // entries, while the two rows split the year lists of index 0: CmbAno1_[0] above and
        // CmbAno2_[0] below.
        const size_t k = r == 0 ? 0 : 4;
        std::vector<Pieza> piezas = {
            {"DEL", nullptr, {}, 120, 0},
            {nullptr, &CmbDia1_[k], n("CmbDia1", int(k)), 480, 555},
            {"DE", nullptr, {}, -1, 0},
            {nullptr, &CmbMes1_[k], n("CmbMes1", int(k)), 1380, 1335},
            {"AL", nullptr, {}, -1, 0},
            {nullptr, &CmbDia2_[k], n("CmbDia2", int(k)), 3120, 555},
            {"DE", nullptr, {}, -1, 0},
            {nullptr, &CmbMes2_[k], n("CmbMes2", int(k)), 4080, 1215},
            {"DE", nullptr, {}, -1, 0},
            {nullptr, r == 0 ? &CmbAno1_[0] : &CmbAno2_[0], r == 0 ? "CmbAno10" : "CmbAno20", 5700, 735}};
        if (r == 0) piezas.push_back({"Y", nullptr, {}, -1, 0});
        // The rows are designed at 120 and 540 twips; acomoda may push the second one lower.
        filas_.push_back(fila(Frame1_[0], 120 + 420 * r, piezas, etiqueta));
    }
    filas_.push_back(fila(Frame1_[1], 120,
                          {{nullptr, &CmbDia1_[1], "CmbDia1(1)", 120, 555},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbMes1_[1], "CmbMes1(1)", 960, 1215},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbAno1_[1], "CmbAno11", 2580, 735},
                           {"Y AL", nullptr, {}, -1, 0},
                           {nullptr, &CmbDia2_[1], "CmbDia2(1)", 3840, 585},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbMes2_[1], "CmbMes2(1)", 4680, 1335},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbAno2_[1], "CmbAno21", 6360, 675}},
                          etiqueta));
    filas_.push_back(fila(Frame1_[2], 120,
                          {{nullptr, &CmbDia1_[2], "CmbDia1(2)", 120, 555},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbMes1_[2], "CmbMes1(2)", 960, 1215},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbAno1_[2], "CmbAno12", 2580, 735}},
                          etiqueta));
    // The second date of layout 2 exists but is never shown.
    {
        auto* y = new QLabel(QStringLiteral("Y"), Frame1_[2]);
        y->setObjectName(QStringLiteral("Label1(%1)").arg(etiqueta++));
        y->setVisible(false);
        // The "Y" label and these lists are kept out of filas_, so acomoda never moves or sizes
        // them.
        CmbDia2_[2] = nueva_lista(Frame1_[2], "CmbDia2(2)", 3840, 120, 585);
        CmbMes2_[2] = nueva_lista(Frame1_[2], "CmbMes2(2)", 4680, 120, 1335);
        CmbAno2_[2] = nueva_lista(Frame1_[2], "CmbAno22", 6360, 120, 675);
        for (QWidget* w : {static_cast<QWidget*>(CmbDia2_[2]), static_cast<QWidget*>(CmbMes2_[2]),
                           static_cast<QWidget*>(CmbAno2_[2])})
            w->setVisible(false);
    }
    filas_.push_back(fila(Frame1_[3], 120,
                          {{"AL ", nullptr, {}, 60, 0},
                           {nullptr, &CmbDia1_[3], "CmbDia1(3)", 300, 555},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbMes1_[3], "CmbMes1(3)", 1140, 1215},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbAno1_[3], "CmbAno13", 2700, 795},
                           {"Y AL", nullptr, {}, -1, 0},
                           {nullptr, &CmbDia2_[3], "CmbDia2(3)", 3960, 570},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbMes2_[3], "CmbMes2(3)", 4800, 1215},
                           {"DE", nullptr, {}, -1, 0},
                           {nullptr, &CmbAno2_[3], "CmbAno23", 6300, 735}},
                          etiqueta));

    Command1_ = new QPushButton(QStringLiteral("&Aceptar"), this);
    Command1_->setObjectName(QStringLiteral("Command1"));
    Command1_->setGeometry(px(7380), px(120), px(852), px(372));
    Timer1_ = new QTimer(this);
    Timer1_->setObjectName(QStringLiteral("Timer1"));
    Timer1_->setInterval(5);

    // The user's picks go to the logic; a month pick refills its day list.
    for (int i = 0; i < 5; ++i) {
        // A month pick goes to the controller and is followed by a refresh, which shows whatever
        // day list the controller now holds.
        connect(CmbMes1_[size_t(i)], &QComboBox::activated, this, [this, i](int p) {
            c_.eligeMes1(i, p);
            refresca();
        });
        connect(CmbMes2_[size_t(i)], &QComboBox::activated, this, [this, i](int p) {
            c_.eligeMes2(i, p);
            refresca();
        });
        // Day and year picks only store the chosen index in c_; no refresh follows.
        connect(CmbDia1_[size_t(i)], &QComboBox::activated, this,
                [this, i](int p) { c_.CmbDia1[size_t(i)].indice = p; });
        connect(CmbDia2_[size_t(i)], &QComboBox::activated, this,
                [this, i](int p) { c_.CmbDia2[size_t(i)].indice = p; });
    }
    for (int i = 0; i < 4; ++i) {
        connect(CmbAno1_[size_t(i)], &QComboBox::activated, this,
                [this, i](int p) { c_.CmbAno1[size_t(i)].indice = p; });
        connect(CmbAno2_[size_t(i)], &QComboBox::activated, this,
                [this, i](int p) { c_.CmbAno2[size_t(i)].indice = p; });
    }
    connect(Command1_, &QPushButton::clicked, this, [this] { Command1_Click(); });

    // The controller reaches the user and the host only through these two callbacks.
    c_.avisa = [this](const std::string& m) { avisa_critico(this, m); };
    c_.sPeriodo = [this] { emit sPeriodo(); };
    // Lays out the empty lists once, so the control has a size before any inicio.
    acomoda();
}

void ctrPeriodo::acomoda() {
    const int separacion = px(kSeparacion);
    // Designed sizes of the frames, button and control, in pixels.
    const int ancho_marco = px(7215), alto_marco0 = px(1095), alto_marco = px(615);
    // Each frame starts at its designed size and only ever grows.
    std::array<QSize, 4> marcos;
    for (size_t i = 0; i < 4; ++i) marcos[i] = QSize(ancho_marco, i == 0 ? alto_marco0 : alto_marco);
    QFrame* marco_anterior = nullptr;
    int abajo_anterior = 0;
    for (const Fila& f : filas_) {
        // A second row of the same frame starts below the first one, however tall it grew.
        const int top = f.marco == marco_anterior ? std::max(f.top, abajo_anterior + separacion) : f.top;
        int x = px(60), abajo = top;
        for (const PiezaColocada& p : f.piezas) {
            const QSize hint = p.widget->sizeHint();
            // A piece keeps its designed left edge unless the piece before grew past it. A list
            // designed at 100 px, after a piece whose end plus the separation lies at 110 px, goes
            // to 110 px; words with -1 go straight to x.
            const int left = std::max(p.left >= 0 ? p.left : x, x);
            // Neither size drops below its designed value; a word's designed width is 0, so its
            // hint decides.
            const int ancho = std::max(p.ancho, hint.width());
            const int alto = std::max(px(kAltoLista), hint.height());
            p.widget->setGeometry(left, top, ancho, alto);
            x = left + ancho + separacion;
            abajo = std::max(abajo, top + alto);
        }
        // Every row's frame is one of Frame1_, so i is always below 4.
        const size_t i = size_t(std::find(Frame1_.begin(), Frame1_.end(), f.marco) - Frame1_.begin());
        // x already includes one separation after the last piece, so a frame's right margin is two
        // separations; the bottom margin is px(120).
        marcos[i] = marcos[i].expandedTo(QSize(x + separacion, abajo + px(120)));
        marco_anterior = f.marco;
        abajo_anterior = abajo;
    }
    int derecha = 0, abajo = 0;
    // The largest width and height among all four frames, shown or not, decide the button's place
    // and the control's height, so the control fits whichever layout is shown.
    for (size_t i = 0; i < 4; ++i) {
        Frame1_[i]->resize(marcos[i]);
        derecha = std::max(derecha, marcos[i].width());
        abajo = std::max(abajo, marcos[i].height());
    }
    const QSize boton = QSize(px(852), px(372)).expandedTo(Command1_->sizeHint());
    // The button keeps its designed left edge unless the widest frame reaches past it; it then
    // stands px(165) beyond that frame.
    Command1_->setGeometry(std::max(px(7380), derecha + px(165)), px(120), boton.width(), boton.height());
    // Never smaller than a host made it; as large as the pieces need.
    const QSize necesario(Command1_->geometry().right() + 1 + px(60),
                          std::max(abajo, Command1_->geometry().bottom() + 1) + px(75));
    // expandedTo keeps any larger size that a host has given.
    resize(size().expandedTo(necesario));
}

// Each property lives only in c_; setting one changes no widget until inicio or a pick refreshes
// the lists.
QString ctrPeriodo::ElPath() const { return q(c_.ElPath); }
void ctrPeriodo::setElPath(const QString& v) { c_.ElPath = s(v); }
QString ctrPeriodo::FechaInicioAct() const { return q(c_.FechaInicioAct); }
void ctrPeriodo::setFechaInicioAct(const QString& v) { c_.FechaInicioAct = s(v); }
QString ctrPeriodo::FechaFinalAct() const { return q(c_.FechaFinalAct); }
void ctrPeriodo::setFechaFinalAct(const QString& v) { c_.FechaFinalAct = s(v); }
QString ctrPeriodo::FechaInicioAnt() const { return q(c_.FechaInicioAnt); }
void ctrPeriodo::setFechaInicioAnt(const QString& v) { c_.FechaInicioAnt = s(v); }
QString ctrPeriodo::FechaFinalAnt() const { return q(c_.FechaFinalAnt); }
void ctrPeriodo::setFechaFinalAnt(const QString& v) { c_.FechaFinalAnt = s(v); }
QString ctrPeriodo::Ejercicio() const { return q(c_.Ejercicio); }
void ctrPeriodo::setEjercicio(const QString& v) { c_.Ejercicio = s(v); }
QString ctrPeriodo::PasoGlobal() const { return q(c_.PasoGlobal); }
void ctrPeriodo::setPasoGlobal(const QString& v) { c_.PasoGlobal = s(v); }
QString ctrPeriodo::Paso() const { return q(c_.Paso); }
void ctrPeriodo::setPaso(const QString& v) { c_.Paso = s(v); }

void ctrPeriodo::inicio() {
    // A failure leaves the lists half filled, and they show what was done.
    struct Muestra {
        ctrPeriodo* w;
        // The destructor runs whether c_.inicio returns or throws, so the lists are refreshed
        // either way and a VbError still reaches the caller.
        ~Muestra() { w->refresca(); }
    } muestra_al_salir{this};
    c_.inicio();
}

QVariant ctrPeriodo::PonPeriodo(const QVariant& psConcepto, int Tipodedictamen, const QVariant& piAnexo) {
    Variant concepto = a_variant(psConcepto);
    // concepto is a named Variant so that the controller's changes to it come back in the result;
    // Tipodedictamen is narrowed to 16 bits.
    c_.PonPeriodo(concepto, static_cast<int16_t>(Tipodedictamen), a_variant(piAnexo));
    return a_qvariant(concepto);
}

void ctrPeriodo::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Command1_->setFocus();
}

void ctrPeriodo::refresca() {
    for (size_t i = 0; i < 4; ++i) {
        Frame1_[i]->setVisible(c_.marco_visible[i]);
        // Only visible frames are moved; hidden frames keep their designed places.
        if (c_.marco_visible[i]) Frame1_[i]->move(0, 0);  // the frame on show stands at the top
    }
    // Indices 0 to 4 cover the day and month lists, 4 being layout 0's second row; the hidden
    // second date of layout 2 is filled too.
    for (size_t i = 0; i < 5; ++i) {
        muestra(CmbMes1_[i], c_.CmbMes1[i]);
        muestra(CmbDia1_[i], c_.CmbDia1[i]);
        muestra(CmbMes2_[i], c_.CmbMes2[i]);
        muestra(CmbDia2_[i], c_.CmbDia2[i]);
    }
    for (size_t i = 0; i < 4; ++i) {
        muestra(CmbAno1_[i], c_.CmbAno1[i]);
        muestra(CmbAno2_[i], c_.CmbAno2[i]);
    }
    // New items change the size hints, so the layout is redone after every refresh.
    acomoda();
}

void ctrPeriodo::Command1_Click() {
    // A click has no caller in the host to take an error back.
    try {
        // Only VbError is caught, and it is shown as a critical message; nothing is refreshed
        // after an accept.
        c_.aceptar();
    } catch (const VbError& e) {
        avisa_critico(this, e.description());
    }
}

}  // namespace korvel::controls
