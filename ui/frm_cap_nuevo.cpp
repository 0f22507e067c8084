/*
 * Builds the new-report dialog over a CapNuevo controller and the dialog's own clsExcelN engine.
 * motor_ is declared before c_, so the engine is built before the controller receives it. Each
 * widget event stores the choice in the controller and calls its handler, and then despues runs:
 * it copies the controller's state back through sincroniza, honours one focus request by widget
 * name and accepts the dialog when the controller sets cierra. The short-name field is filtered
 * key by key by the controller before a typed character reaches it.
 */
#include "ui/frm_cap_nuevo.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/interaction/pantalla.h"
#include "ui/list_mirror.h"

namespace korvel::ui {

FrmCapNuevo::FrmCapNuevo(QWidget* parent) : QDialog(parent), c_(motor_), hospedada_(this, "FrmCapNuevo") {
    setObjectName("FrmCapNuevo");
    lblTitulo_ = new QLabel(this);
    lblTitulo_->setObjectName("lblTitulo");
    QFont negrita = lblTitulo_->font();
    negrita.setBold(true);
    lblTitulo_->setFont(negrita);
    cboEjercicio_ = new QComboBox(this);
    cboEjercicio_->setObjectName("cboEjercicio");
    cboTipoDic_ = new QComboBox(this);
    cboTipoDic_->setObjectName("cboTipoDic");
    txtNomCorto_ = new QLineEdit(this);
    txtNomCorto_->setObjectName("txtNomCorto");
    // The field refuses a 16th character, whatever the controller allows.
    txtNomCorto_->setMaxLength(15);
    cboConEsp_ = new QComboBox(this);
    cboConEsp_->setObjectName("cboConEsp");
    txtDirTrab_ = new QLineEdit(this);
    txtDirTrab_->setObjectName("txtDirTrab");
    // The folder cannot be typed; it changes only through the "..." button and sincroniza.
    txtDirTrab_->setEnabled(false);
    cmdDirTrab_ = new QPushButton("...", this);
    cmdDirTrab_->setObjectName("cmdDirTrab");
    cmdGenerar_ = new QPushButton("Generar", this);
    cmdGenerar_->setObjectName("cmdGenerar");
    cmdSalir_ = new QPushButton("Salir", this);
    cmdSalir_->setObjectName("cmdSalir");
    for (auto* b : {cmdDirTrab_, cmdGenerar_, cmdSalir_}) {
        b->setAutoDefault(false);
        // Each button is at least as wide as its caption plus four average characters.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 4 * b->fontMetrics().averageCharWidth());
    }

    cboEjercicio_->setMinimumWidth(ancho_texto(cboEjercicio_, 8));
    cboTipoDic_->setMinimumWidth(ancho_texto(cboTipoDic_, 50));
    txtNomCorto_->setMinimumWidth(ancho_texto(txtNomCorto_, 18));
    cboConEsp_->setMinimumWidth(ancho_texto(cboConEsp_, 26));
    txtDirTrab_->setMinimumWidth(ancho_texto(txtDirTrab_, 60));

    auto* carpeta = new QHBoxLayout;
    carpeta->addWidget(txtDirTrab_, 1);
    carpeta->addWidget(cmdDirTrab_);
    auto* campos = new QFormLayout;
    campos->addRow(new QLabel("Ejercicio", this), cboEjercicio_);
    campos->addRow(new QLabel("Tipo de dictamen fiscal", this), cboTipoDic_);
    campos->addRow(new QLabel("Nombre corto  (se sugiere capturar el RFC del contribuyente )", this), txtNomCorto_);
    campos->addRow(new QLabel("Tipo de contribuyente especial", this), cboConEsp_);
    campos->addRow(new QLabel("Subdirectorio de trabajo", this), carpeta);
    auto* botones = new QHBoxLayout;
    botones->addStretch(1);
    botones->addWidget(cmdGenerar_);
    botones->addWidget(cmdSalir_);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(lblTitulo_);
    lay->addLayout(campos);
    lay->addLayout(botones);
    // The tab order runs down the form to Generar and Salir and leaves out the disabled folder
    // field.
    setTabOrder(cboEjercicio_, cboTipoDic_);
    setTabOrder(cboTipoDic_, txtNomCorto_);
    setTabOrder(txtNomCorto_, cboConEsp_);
    setTabOrder(cboConEsp_, cmdDirTrab_);
    setTabOrder(cmdDirTrab_, cmdGenerar_);
    setTabOrder(cmdGenerar_, cmdSalir_);

    connect(cboEjercicio_, &QComboBox::activated, this, [this](int i) {
        c_.cboEjercicio.SetListIndex(i);
        despues();
    });
    connect(cboTipoDic_, &QComboBox::activated, this, [this](int i) {
        c_.cboTipoDic.SetListIndex(i);
        despues();
    });
    connect(cboConEsp_, &QComboBox::activated, this, [this](int i) {
        c_.cboConEsp.SetListIndex(i);
        despues();
    });
    // Edits that the key filter lets through to the widget, such as deletions, reach the
    // controller here without a sincroniza.
    connect(txtNomCorto_, &QLineEdit::textEdited, this, [this](const QString& t) { c_.pon_nombre(t.toStdString()); });
    // The year box reacts to losing focus, and the short name reacts to focus and keys, both
    // through eventFilter.
    cboEjercicio_->installEventFilter(this);
    txtNomCorto_->installEventFilter(this);
    connect(cmdDirTrab_, &QPushButton::clicked, this, [this] {
        c_.cmdDirTrab_Click();
        despues();
    });
    connect(cmdGenerar_, &QPushButton::clicked, this, [this] {
        c_.cmdGenerar_Click();
        despues();
    });
    connect(cmdSalir_, &QPushButton::clicked, this, [this] {
        c_.cmdSalir_Click();
        despues();
    });

    c_.Form_Load();
    sincroniza();
    mantiene_en_pantalla(*this);
}

bool FrmCapNuevo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cboEjercicio_ && event->type() == QEvent::FocusOut) {
        // Leaving the year box runs the controller's LostFocus handler even when the year did not
        // change.
        c_.cboEjercicio_LostFocus();
        despues();
    } else if (watched == txtNomCorto_ && event->type() == QEvent::FocusIn) {
        // Entering with the cursor at the start and nothing selected selects the whole name, so
        // typing replaces it.
        if (txtNomCorto_->cursorPosition() == 0 && !txtNomCorto_->hasSelectedText()) txtNomCorto_->selectAll();
    } else if (watched == txtNomCorto_ && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        const QString t = k->text();
        // Only single printable characters are filtered; Backspace, the arrows and shortcuts go on
        // to the line edit.
        if (t.size() == 1 && t[0].isPrint()) {
            if (const auto tecla = CapNuevo::txtNomCorto_KeyPress(t[0].unicode())) {
                // The character the controller returns is inserted at the cursor, over any
                // selection; an empty result inserts nothing.
                txtNomCorto_->insert(QString(QChar(static_cast<char16_t>(*tecla))));
                c_.pon_nombre(txtNomCorto_->text().toStdString());
            }
            // The original key is swallowed in both cases, so the raw character never reaches the
            // field.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FrmCapNuevo::sincroniza() {
    setWindowTitle(QString::fromStdString(c_.caption));
    lblTitulo_->setText(QString::fromStdString(c_.lblTitulo));
    refleja(c_.cboEjercicio, cboEjercicio_);
    refleja(c_.cboTipoDic, cboTipoDic_);
    refleja(c_.cboConEsp, cboConEsp_);
    // Set only when different, so the cursor does not jump to the end while the user types.
    if (txtNomCorto_->text().toStdString() != c_.txtNomCorto)
        txtNomCorto_->setText(QString::fromStdString(c_.txtNomCorto));
    txtDirTrab_->setText(QString::fromStdString(c_.txtDirTrab));
}

void FrmCapNuevo::despues() {
    sincroniza();
    if (!c_.foco.empty()) {
        if (auto* w = findChild<QWidget*>(QString::fromStdString(c_.foco))) w->setFocus();
        c_.foco.clear();
    }
    // cierra is reset before accept, so a later despues does not accept again.
    if (c_.cierra) {
        c_.cierra = false;
        accept();
    }
}

}  // namespace korvel::ui
