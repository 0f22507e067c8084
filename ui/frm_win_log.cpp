#include "ui/frm_win_log.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "common/base_lock.h"
#include "common/globals.h"
#include "common/log.h"
#include "common/program_names.h"
#include "platform/components/components.h"
#include "support/ondrix32/ondrix32.h"
#include "ui/interaction/pantalla.h"

namespace korvel::ui {

frmWinLog::frmWinLog(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("frmWinLog");
    setWindowTitle("Korvel WinLog");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    Image1_ = new QLabel(this);
    Image1_->setObjectName("Image1");
    txtLog_ = new QPlainTextEdit(this);
    txtLog_->setObjectName("txtLog");
    txtLog_->setReadOnly(true);
    txtLog_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtLog_->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtTmp_ = new QLineEdit(this);
    txtTmp_->setObjectName("txtTmp");
    txtTmp_->setReadOnly(true);
    txtTmp_->setFocusPolicy(Qt::ClickFocus);
    txtTmp_->setFrame(false);
    cmdSalir_ = new QPushButton("Salir", this);
    cmdSalir_->setObjectName("cmdSalir");
    // Enter presses it once it has the focus, which the end of a run gives it.
    cmdSalir_->setAutoDefault(true);

    // Sized from the font: the log shows ten lines of about sixty characters, the banner
    // holds the animation's 60 pixels.
    const QFontMetrics fm(font());
    const int ancho = fm.horizontalAdvance(QString(60, 'M'));
    Image1_->setMinimumHeight(60);
    txtLog_->setMinimumSize(ancho, fm.lineSpacing() * 11);
    txtTmp_->setMinimumWidth(ancho);
    cmdSalir_->setMinimumWidth(fm.horizontalAdvance("Salir") + 4 * fm.averageCharWidth());

    auto* lay = new QVBoxLayout(this);
    lay->addWidget(Image1_);
    lay->addWidget(txtLog_);
    lay->addWidget(txtTmp_);
    lay->addWidget(cmdSalir_, 0, Qt::AlignHCenter);

    txtLog_->viewport()->installEventFilter(this);
    txtTmp_->installEventFilter(this);
    connect(cmdSalir_, &QPushButton::clicked, this, [this] { close(); });
    // The window loads at each run (inicia): made at start-up, before the program folder and
    // its component registry exist, it only shows an empty log.
    log_.Form_Load();
    cmdSalir_->setEnabled(false);
    muestra();
    mantiene_en_pantalla(*this);
}

frmWinLog::~frmWinLog() {
    if (animacion_) animacion_->Destroy();
}

void frmWinLog::Form_Load() {
    log_.Form_Load();
    cmdSalir_->setEnabled(false);
    txtTmp_->setVisible(true);
    if (animacion_) animacion_->Destroy();
    animacion_ = nullptr;
    objeto_.reset();
    try {
        objeto_ = create_object("Ondrix32.cOndrix32");
        const std::string clip = common::program_path(common::kAnimacionCopia);
        if (!common::fnExisteArchivo(clip).empty()) {
            animacion_ = dynamic_cast<ondrix32::Animacion*>(objeto_.get());
            if (animacion_) {
                animacion_->Create(this, clip, 45, 0, 330, 60);
                animacion_->AnimatePlay();
            }
        }
    } catch (const std::exception& e) {
        // Without its library the window works without an animation.
        common::log_error("frmWinLog:Load", e);
    }
    muestra();
}

void frmWinLog::inicia() {
    Form_Load();
    show();
}

void frmWinLog::muestra() {
    // The log only grows during a run: what is new is appended at the end, so that a line
    // costs the same however long the log already is. A new run starts the box afresh.
    const std::string& todo = log_.log();
    if (todo.size() < mostrado_ || todo.empty()) {
        txtLog_->clear();
        mostrado_ = 0;
    }
    if (todo.size() > mostrado_) {
        QString nuevo = QString::fromStdString(todo.substr(mostrado_));
        nuevo.remove(QLatin1Char('\r'));
        QTextCursor fin(txtLog_->document());
        fin.movePosition(QTextCursor::End);
        fin.insertText(nuevo);
        mostrado_ = todo.size();
        txtLog_->verticalScrollBar()->setValue(txtLog_->verticalScrollBar()->maximum());
    }
    txtTmp_->setText(QString::fromStdString(log_.actual()));
    txtTmp_->setVisible(log_.actual_visible());
}

void frmWinLog::EscribeWinLog(const std::string& texto, bool bGira) {
    try {
        log_.EscribeWinLog(texto, bGira);
        // The package turns the spinner once for every row it reads, a hundred thousand times
        // on a large report: a turn is shown, and the events handled, at most every
        // kPausaGiro; the first turn of a line and every other write at once. The clock is read
        // once every kGirosPorLectura turns, a few microseconds of rows.
        const bool giro = bGira && texto == ".";
        if (giro && girando_ && ++giros_sin_reloj_ < kGirosPorLectura) return;
        giros_sin_reloj_ = 0;
        const auto ahora = std::chrono::steady_clock::now();
        if (giro && girando_ && ahora - mostrado_en_ < kPausaGiro) return;
        girando_ = giro;
        mostrado_en_ = ahora;
        muestra();
    } catch (const std::exception& e) {
        common::log_error("frmWinLog:EscribeWinLog", e);
    }
    QCoreApplication::processEvents();
}

void frmWinLog::HabilitaClick() {
    log_.HabilitaClick();
    muestra();
    cmdSalir_->setEnabled(true);
    cmdSalir_->setFocus();
    if (animacion_) animacion_->AnimateStop();
}

void frmWinLog::closeEvent(QCloseEvent* event) {
    if (!log_.Form_QueryUnload()) {
        event->ignore();
        return;
    }
    if (common::gsFormaLlamante == "frmEnvioRecepcionKorvel" && muestra_envio) muestra_envio();
    if (animacion_) animacion_->Destroy();
    animacion_ = nullptr;
    event->accept();
}

void frmWinLog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && log_.terminado()) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool frmWinLog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && log_.terminado()) {
        if (watched == txtTmp_) txtLog_->setFocus();
        log_.click_en_cajas();
        txtTmp_->setVisible(log_.actual_visible());
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvel::ui
