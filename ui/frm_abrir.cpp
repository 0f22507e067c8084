/*
 * A Qt dialog that draws the report-opening screen held in c_. Each widget event is forwarded to a
 * c_ handler or list index. despues() then copies c_'s state back into the widgets through
 * sincroniza() and acts on the flags c_ sets: oculta hides the dialog with the choice, cierra
 * rejects it. The constructor registers c_'s report list globally, and the destructor removes it
 * only if it is still the one registered. A click that chooses a line waits one double-click
 * interval before hiding, so that a double-click is taken whole.
 */
#include "ui/frm_abrir.h"

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/catalogue.h"
#include "ui/interaction/pantalla.h"
#include "ui/list_mirror.h"

namespace korvel::ui {

FrmAbrir::FrmAbrir(QWidget* parent) : QDialog(parent), hospedada_(this, "FrmAbrir") {
    setObjectName("FrmAbrir");
    lblTitulo_ = new QLabel(this);
    lblTitulo_->setObjectName("lblTitulo");
    QFont negrita = lblTitulo_->font();
    negrita.setBold(true);
    lblTitulo_->setFont(negrita);
    cmdSalir_ = new QPushButton("Salir", this);
    cmdSalir_->setObjectName("cmdSalir");
    cmdSalir_->setAutoDefault(false);
    cboEjercicio_ = new QComboBox(this);
    cboEjercicio_->setObjectName("cboEjercicio");
    cboTipDic_ = new QComboBox(this);
    cboTipDic_->setObjectName("cboTipDic");
    txtNomCor_ = new QLineEdit(this);
    txtNomCor_->setObjectName("txtNomCor");
    lstDictamen_ = new QListWidget(this);
    lstDictamen_->setObjectName("lstDictamen");
    lstDictamen_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    auto* label4 = new QLabel("Ejercicio", this);
    label4->setObjectName("Label4");
    auto* label2 = new QLabel("Tipo de dictamen fiscal", this);
    label2->setObjectName("Label2");
    auto* label1 = new QLabel("Nombre corto a buscar", this);
    label1->setObjectName("Label1");

    // The list shows a line's short name, situation and 60 characters of its folder.
    const QFontMetrics fijo(lstDictamen_->font());
    // The list is wide enough for 100 'M' characters and 12 lines tall in the fixed font. The
    // boxes below get 8, 50 and 18 characters of width.
    lstDictamen_->setMinimumSize(fijo.horizontalAdvance(QString(100, 'M')), fijo.lineSpacing() * 12);
    cboEjercicio_->setMinimumWidth(ancho_texto(cboEjercicio_, 8));
    cboTipDic_->setMinimumWidth(ancho_texto(cboTipDic_, 50));
    txtNomCor_->setMinimumWidth(ancho_texto(txtNomCor_, 18));

    auto* cabecera = new QHBoxLayout;
    cabecera->addWidget(lblTitulo_, 1);
    cabecera->addWidget(cmdSalir_);
    auto* campos = new QFormLayout;
    campos->addRow(label4, cboEjercicio_);
    campos->addRow(label2, cboTipDic_);
    campos->addRow(label1, txtNomCor_);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(cabecera);
    lay->addLayout(campos);
    lay->addWidget(lstDictamen_, 1);

    // Each handler updates c_ first, then calls despues(), which redraws the widgets and honours
    // c_'s hide or close flags.
    connect(cboEjercicio_, &QComboBox::activated, this, [this](int i) {
        c_.cboEjercicio.SetListIndex(i);
        despues();
    });
    connect(cboTipDic_, &QComboBox::activated, this, [this](int i) {
        c_.cboTipDic.SetListIndex(i);
        despues();
    });
    connect(txtNomCor_, &QLineEdit::textEdited, this, [this](const QString& t) {
        c_.txtNomCor_Change(t.toStdString());
        despues();
    });
    // Typing in the box passes through eventFilter before it reaches the line edit.
    txtNomCor_->installEventFilter(this);
    connect(lstDictamen_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // While a double-click wait is running, clicks are left to the viewport filter.
        if (espera_) return;
        c_.lstDictamen.SetListIndex(lstDictamen_->row(item));
        // Only this path passes tras_clic, which arms the double-click wait.
        despues(true);
    });
    // The list is watched for focus and Enter, and its viewport for mouse events during the wait.
    lstDictamen_->installEventFilter(this);
    lstDictamen_->viewport()->installEventFilter(this);
    connect(cmdSalir_, &QPushButton::clicked, this, [this] {
        c_.cmdSalir_Click();
        despues();
    });

    c_.lstDictamen.al_clic = [this] { c_.lstDictamen_Click(); };
    common::registra_lstDictamen(&c_.lstDictamen);
    // Form_Load runs with the list's click callback set and the list already registered;
    // sincroniza after it shows what was loaded.
    c_.Form_Load();
    sincroniza();
    mantiene_en_pantalla(*this);
}

FrmAbrir::~FrmAbrir() {
    // The registration is cleared only if no other form replaced it in the meantime.
    if (common::lstDictamen() == &c_.lstDictamen) common::registra_lstDictamen(nullptr);
}

void FrmAbrir::pon_titulo(const std::string& texto) {
    c_.lblTitulo = texto;
    sincroniza();
}

void FrmAbrir::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A fresh showing drops any wait left over from the last hide.
    espera_ = pulsado_ = false;
    c_.Form_Activate();
    sincroniza();
}

bool FrmAbrir::eventFilter(QObject* watched, QEvent* event) {
    // The second click of a double-click on a chosen line is the chooser's; its release hides it.
    if (espera_ && watched == lstDictamen_->viewport()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            // Presses during the wait are swallowed and remembered. The release then hides the
            // dialog at once instead of waiting for the timer.
            case QEvent::MouseButtonDblClick: pulsado_ = true; return true;
            case QEvent::MouseButtonRelease:
                if (pulsado_) oculta_con_eleccion();
                return true;
            default: break;
        }
    }
    if (watched == txtNomCor_ && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        const QString t = k->text();
        // A printable single character goes through Abrir::txtNomCor_KeyPress, which returns the
        // character to insert or nothing. The key is consumed either way, so a rejected character
        // never reaches the box. Other keys, such as Backspace, take the normal path and
        // textEdited.
        if (t.size() == 1 && t[0].isPrint()) {
            const auto tecla = Abrir::txtNomCor_KeyPress(t[0].unicode());
            if (tecla) txtNomCor_->insert(QString(QChar(static_cast<char16_t>(*tecla))));
            if (tecla) {
                // The controller is told of the new text after the insertion.
                c_.txtNomCor_Change(txtNomCor_->text().toStdString());
                despues();
            }
            return true;
        }
    }
    // Reached from the keyboard, the list shows its first line as the current one, so that
    // the line the arrows move from and Enter chooses is the one the user sees.
    if (watched == lstDictamen_ && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason && lstDictamen_->count() > 0 &&
        lstDictamen_->selectedItems().isEmpty())
        lstDictamen_->setCurrentRow(std::max(0, lstDictamen_->currentRow()));
    // Enter on the highlighted line chooses it, as a click does.
    if (watched == lstDictamen_ && event->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(event)->key();
        // Enter calls despues() without tras_clic, so a choice hides the dialog at once.
        if ((tecla == Qt::Key_Return || tecla == Qt::Key_Enter) && lstDictamen_->currentRow() >= 0) {
            c_.lstDictamen.SetListIndex(lstDictamen_->currentRow());
            despues();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FrmAbrir::sincroniza() {
    setWindowTitle(QString::fromStdString(c_.caption));
    lblTitulo_->setText(QString::fromStdString(c_.lblTitulo));
    refleja(c_.cboEjercicio, cboEjercicio_);
    refleja(c_.cboTipDic, cboTipDic_);
    refleja(c_.lstDictamen, lstDictamen_);
    // The text is rewritten only when it differs, which keeps setText from moving the cursor while
    // the user types.
    if (txtNomCor_->text().toStdString() != c_.txtNomCor) txtNomCor_->setText(QString::fromStdString(c_.txtNomCor));
}

void FrmAbrir::despues(bool tras_clic) {
    sincroniza();
    // After a click, the hide is delayed by the double-click interval. The timer hides the dialog
    // only if no second press came; otherwise the release in eventFilter does.
    if (c_.oculta && tras_clic) {
        c_.oculta = false;
        espera_ = true;
        QTimer::singleShot(QApplication::doubleClickInterval(), this, [this] {
            if (espera_ && !pulsado_) oculta_con_eleccion();
        });
    } else if (c_.oculta) {
        c_.oculta = false;
        oculta_con_eleccion();
    } else if (c_.cierra) {
        c_.cierra = false;
        reject();
    }
}

void FrmAbrir::oculta_con_eleccion() {
    // Clearing espera_ makes a timer shot that is still pending do nothing.
    espera_ = pulsado_ = false;
    hide();
}

}  // namespace korvel::ui
