#include "ui/frm_principal.h"

#include <algorithm>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "common/catalogue.h"
#include "common/excel_checks.h"
#include "common/globals.h"
#include "common/program_names.h"
#include "ui/disco.h"
#include "ui/frm_abrir.h"
#include "ui/frm_apoyo.h"
#include "ui/frm_cap_nuevo.h"
#include "ui/interaction/pantalla.h"
#include "ui/qt_printer.h"
#include "ui/rutinas.h"

namespace korvel::ui {
namespace {

// Twips per pixel.
constexpr long kTwips = 15;

}  // namespace

frmPrincipal::frmPrincipal(ServiciosInicio servicios, EntradasSubsistemas entradas)
    : QWidget(nullptr), inicio_(*this, std::move(servicios)) {
    setObjectName("frmPrincipal");
    menu_ = std::make_unique<Principal>(*this, std::move(entradas), motor_);

    auto* heading = etiqueta_resaltada("¿Qué acción desea realizar?", "Label1", 1.6, this);

    imgPuntero_ = new QLabel(QStringLiteral("\u25B6"), this);
    imgPuntero_->setObjectName("imgPuntero");
    imgPuntero_->resize(imgPuntero_->sizeHint());

    auto* columnas = new QGridLayout;
    QFont entrada = font();
    entrada.setPointSizeF(entrada.pointSizeF() * 1.35);
    // Grey text through the palette (a style sheet per label costs more to build and paint),
    // dark enough to read on the window's light grey.
    QPalette gris = palette();
    gris.setColor(QPalette::WindowText, kGrisMenu);
    for (size_t i = 0; i < kMenu.size(); ++i) {
        auto* l = new QLabel(QString::fromUtf8(kMenu[i]), this);
        l->setObjectName(QString("lblMenu_%1").arg(i));
        l->setFont(entrada);
        l->setPalette(gris);
        l->setCursor(Qt::PointingHandCursor);
        // Tab and the arrows reach the entries; the one with the focus is underlined.
        l->setFocusPolicy(Qt::StrongFocus);
        l->installEventFilter(this);
        lblMenu_[i] = l;
        // Entries 0..6 in the first column, 7 and 8 in the second.
        if (i < 7)
            columnas->addWidget(l, static_cast<int>(i), 1);
        else
            columnas->addWidget(l, static_cast<int>(i) - 7, 3);
    }
    columnas->setColumnMinimumWidth(0, imgPuntero_->sizeHint().width());
    columnas->setColumnMinimumWidth(2, fontMetrics().horizontalAdvance(QString(8, 'M')));

    auto* botones = new QHBoxLayout;
    // Alt and the underlined letter press a button from the keyboard (Alt+S leaves).
    const std::array<const char*, 4> textos{"", "&Acerca de KORVEL", "A&yuda", "&Salir"};
    for (int i = 1; i <= 3; ++i) {
        auto* b = new QPushButton(textos[static_cast<size_t>(i)], this);
        b->setObjectName(QString("picComandos_%1").arg(i));
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 6 * b->fontMetrics().averageCharWidth());
        connect(b, &QPushButton::clicked, this, [this, i] {
            menu_->picComandos_Click(i);
            sincroniza();
        });
        picComandos_[static_cast<size_t>(i)] = b;
        botones->addWidget(b);
    }
    botones->addStretch(1);

    auto* version = new QLabel(QString::fromStdString(linea_version_sistema()), this);
    version->setObjectName("lblVersionSistema");

    auto* lay = new QVBoxLayout(this);
    lay->addLayout(botones);
    lay->addSpacing(fontMetrics().lineSpacing() * 2);
    lay->addWidget(heading);
    lay->addSpacing(fontMetrics().lineSpacing());
    lay->addLayout(columnas);
    lay->addStretch(1);
    lay->addWidget(version, 0, Qt::AlignRight);

    mantiene_en_pantalla(*this);
    inicio_.Form_Initialize();
    sincroniza();
}

std::string frmPrincipal::linea_version_sistema() {
    const std::string numero = FrmAcerca::numero_version();
    return "Versión " + numero + "   |   KORVEL   |   Año " + numero.substr(0, numero.find('.'));
}

frmPrincipal::~frmPrincipal() = default;

bool frmPrincipal::arranca() {
    // The long title and the design width before the stored placement applies.
    setWindowTitle(kTituloLargo);
    resize(std::max<int>(static_cast<int>(15360 / kTwips), sizeHint().width()), std::max(sizeHint().height(), 591));
    QCoreApplication::processEvents();
    return inicio_.Form_Load() == ResultadoInicio::Mostrar;
}

// The stored position is the frame's (its title bar included), the size the inside's.
Colocacion frmPrincipal::colocacion() const {
    return {x() * kTwips, y() * kTwips, width() * kTwips, height() * kTwips};
}

void frmPrincipal::coloca(const Colocacion& c) {
    // Never smaller than what the menu needs, and never outside the screen.
    resize(std::max(static_cast<int>(c.width / kTwips), minimumSizeHint().width()),
           std::max(static_cast<int>(c.height / kTwips), minimumSizeHint().height()));
    move(static_cast<int>(c.left / kTwips), static_cast<int>(c.top / kTwips));
    encaja_en_pantalla(*this);
}

int16_t frmPrincipal::selecciona_dictamen(const std::string& titulo, std::string& ruta) {
    // The window that asked (the submission window, say) comes back in front when the chooser
    // closes; the window system would otherwise give the front to the chooser's parent.
    const QPointer<QWidget> pide = QApplication::activeWindow();
    int16_t r;
    {
        FrmAbrir chooser(this);
        chooser.pon_titulo(titulo);
        r = common::fnSeleccionaDictamen(ruta, chooser.hospedada());
    }
    if (pide && pide != this && pide->isVisible()) {
        pide->raise();
        pide->activateWindow();
    }
    return r;
}

void frmPrincipal::captura_nuevo() {
    FrmCapNuevo dialogo(this);
    if (WindowHost* host = interaction().windows) host->show(dialogo.hospedada(), ShowMode::Modal);
}

void frmPrincipal::muestra_login_folio() {
    auto* prompt = new frmLoginFolio(
        motor_, [this] { gran_total().show(); }, this);
    prompt->show();
}

frmGranTotal& frmPrincipal::gran_total() {
    if (!gran_total_) gran_total_ = new frmGranTotal(this);
    return *gran_total_;
}

package::VentanaGranTotal& frmPrincipal::ventana_gran_total() {
    // Hands the package generation's writes to the window, made when the first one comes.
    class Diferida final : public package::VentanaGranTotal {
    public:
        explicit Diferida(frmPrincipal& v) : v_(v) {}
        bool Visible() override { return v_.gran_total_ && v_.gran_total_->Visible(); }
        void PonDictamen(const std::string& texto) override { v_.gran_total().PonDictamen(texto); }
        void PonMonto(int fila, const std::string& texto) override { v_.gran_total().PonMonto(fila, texto); }

    private:
        frmPrincipal& v_;
    };
    if (!gran_total_diferido_) gran_total_diferido_ = std::make_unique<Diferida>(*this);
    return *gran_total_diferido_;
}

void frmPrincipal::muestra_acerca() {
    FrmAcerca acerca(this);
    QtHostedWindow h(&acerca, "FrmAcerca");
    if (WindowHost* host = interaction().windows) host->show(h, ShowMode::Modal);
}

void frmPrincipal::muestra_ayuda(const std::string& manual) {
    auto* ayuda = new frmAyuda(manual, this);
    ayuda->show();
}

void frmPrincipal::GeneraDisco() {
    ServiciosDisco s;
    s.elige = [this](std::string& ruta) { return selecciona_dictamen("Generar disco", ruta); };
    s.carpeta = [] {
        FileDialogs* dialogos = interaction().files;
        if (!dialogos) return std::string();
        FileDialogRequest pide;
        pide.title = "Especifique la carpeta del disco";
        pide.filter = "Dictamen |*.dic";
        pide.initial_folder = common::gsRutaInstalacion;
        pide.file_name = common::disk_package_name(common::gsEjercicio);
        const std::string elegido = dialogos->save_file(pide);
        return elegido.empty() ? elegido : elegido.substr(0, elegido.rfind('/') + 1);
    };
    s.impresora = [](const std::string& trabajo) { return impresora_qt(trabajo); };
    s.copia_base = [this](const std::string& base, long& r) { CopiaBase(base, r, 0, [this] { close(); }); };
    ui::GeneraDisco(s);
}

frmWinLog& frmPrincipal::progreso() {
    if (!winlog_) {
        winlog_ = new frmWinLog(this);
        winlog_->hide();
        winlog_->muestra_envio = muestra_envio_;
    }
    return *winlog_;
}

void frmPrincipal::al_cerrar_progreso_envio(std::function<void()> f) {
    muestra_envio_ = std::move(f);
    if (winlog_) winlog_->muestra_envio = muestra_envio_;
}

bool frmPrincipal::progreso_visible() { return winlog_ && winlog_->isVisible(); }

void frmPrincipal::termina() {
    // A workbook window holds the user's typing in this process: it is asked about first.
    if (close_workbooks && !close_workbooks()) return;
    terminando_ = true;
    if (al_terminar) {
        al_terminar();
        return;
    }
    // The program ends at once, as the exit question promised: no window is asked to close
    // (the progress window of a run would refuse). The windows go now; a run that is still
    // on the stack unwinds without questions, since no new event loop starts after exit().
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    QCoreApplication::exit(0);
}

void frmPrincipal::muestra_marcada() {
    sincroniza();
    // Painted now: the command that follows may hold the thread for long.
    repaint();
}

void frmPrincipal::closeEvent(QCloseEvent* event) {
    if (terminando_) {
        event->accept();
        return;
    }
    // An exit confirmed and then cancelled in a workbook's question leaves the program running.
    if (menu_->SalirPrincipal() == 0 || !terminando_) {
        event->ignore();
        common::pfCierraExcelOcultos();
        return;
    }
    event->accept();
}

void frmPrincipal::keyPressEvent(QKeyEvent* event) {
    const int tecla = event->key();
    if (tecla == Qt::Key_F4) menu_->Form_KeyDown(115);
    if (tecla == Qt::Key_F6) menu_->Form_KeyDown(117);
    sincroniza();
    // A digit (with or without Alt) runs the entry of that number when it is shown.
    if (tecla >= Qt::Key_1 && tecla <= Qt::Key_9 && !(event->modifiers() & Qt::ControlModifier)) {
        const int i = tecla - Qt::Key_1;
        if (menu_->visible[static_cast<size_t>(i)]) ejecuta_entrada(i);
        return;
    }
    // The arrows bring the focus to the menu from a button.
    if (tecla == Qt::Key_Down || tecla == Qt::Key_Up) {
        enfoca_entrada(-1, tecla == Qt::Key_Down ? 1 : -1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmPrincipal::ejecuta_entrada(int i) {
    menu_->lblMenu_Click(i);
    sincroniza();
}

void frmPrincipal::enfoca_entrada(int desde, int paso) {
    // The next shown entry after `desde` in the direction of `paso`, wrapping round.
    const int n = static_cast<int>(lblMenu_.size());
    int i = desde < 0 ? (paso > 0 ? -1 : n) : desde;
    for (int k = 0; k < n; ++k) {
        i = ((i + paso) % n + n) % n;
        if (menu_->visible[static_cast<size_t>(i)]) {
            lblMenu_[static_cast<size_t>(i)]->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

bool frmPrincipal::eventFilter(QObject* watched, QEvent* event) {
    const auto entrada = std::find(lblMenu_.begin(), lblMenu_.end(), watched);
    if (entrada == lblMenu_.end()) return QWidget::eventFilter(watched, event);
    const int i = static_cast<int>(entrada - lblMenu_.begin());
    QLabel* l = *entrada;
    switch (event->type()) {
        case QEvent::MouseButtonRelease:
            ejecuta_entrada(i);
            return true;
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            QFont f = l->font();
            f.setUnderline(event->type() == QEvent::FocusIn);
            l->setFont(f);
            break;
        }
        case QEvent::KeyPress: {
            const int tecla = static_cast<QKeyEvent*>(event)->key();
            if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter || tecla == Qt::Key_Space) {
                ejecuta_entrada(i);
                return true;
            }
            if (tecla == Qt::Key_Down || tecla == Qt::Key_Up) {
                enfoca_entrada(i, tecla == Qt::Key_Down ? 1 : -1);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void frmPrincipal::sincroniza() {
    for (size_t i = 0; i < lblMenu_.size(); ++i) {
        QFont f = lblMenu_[i]->font();
        // Only a change of weight is set: setting a font lays the label out again.
        if (const bool negrita = static_cast<int>(i) == menu_->marcada; f.bold() != negrita) {
            f.setBold(negrita);
            lblMenu_[i]->setFont(f);
        }
        lblMenu_[i]->setVisible(menu_->visible[i]);
    }
    coloca_puntero();
}

void frmPrincipal::coloca_puntero() {
    if (menu_->marcada < 0) {
        imgPuntero_->hide();
        return;
    }
    // Left of the marked entry, in the column kept for it, on the entry's middle line.
    const QLabel* l = lblMenu_[static_cast<size_t>(menu_->marcada)];
    imgPuntero_->move(std::max(0, l->x() - imgPuntero_->width() - 4),
                      l->y() + (l->height() - imgPuntero_->height()) / 2);
    imgPuntero_->show();
}

void frmPrincipal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The entries move with the layout; the pointer follows them.
    coloca_puntero();
}

}  // namespace korvel::ui
