#include "frmmain.h"

#include "cachedpanelstyle.h"
#include "fontfallbacks.h"
#include "handlersupport.h"
#include "lamppictures.h"
#include "portsetup.h"
#include "qtmessageboxes.h"
#include "readablestyle.h"
#include "ui_frmmain.h"
#include "widgetcontrols.h"
#include "windowplace.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>

FrmMain::FrmMain(Transport* serial, MessageBoxes* boxes, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::frmMain>()),
      ownLine_(std::make_unique<Line>(serial)), line_(ownLine_.get()) {
    build(boxes);
}

FrmMain::FrmMain(Line* line, MessageBoxes* boxes, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::frmMain>()), line_(line) {
    build(boxes);
}

void FrmMain::build(MessageBoxes* boxes) {
    // The window's font before its controls exist: each control takes it as it is made,
    // instead of every one of them being told of a new font afterwards.
    setFont(windowFont());
    {
        const InstalledFacesOnly installed;
        ui_->setupUi(this);
    }
    // The area's colours are its own, not the desktop's: its text is set with its designed
    // light grey, so a dark desktop palette neither puts white labels on that grey nor black
    // digits on a dark box. The controls' own designed colours (the red hints) stay theirs.
    setPalette(designedPalette(palette().color(QPalette::Window)));

    // Sizable, with title bar, system menu and minimize button; no maximize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Every control has a fixed place; a resize shows more or less of the window
    // but moves nothing.
    resize(834, 653);
    setWindowIcon(appIcon());

    // Group boxes as an etched line with the caption set into it and no fill of
    // their own, so the grey of the window runs through; the look of the other
    // controls stays with the desktop's style.
    if (QStyle* etched = QStyleFactory::create(QStringLiteral("Windows"))) {
        etched->setParent(this);
        for (QGroupBox* box : findChildren<QGroupBox*>())
            box->setStyle(etched);
    }

    // Line edits repaint their panel with every new text (the value box with every reply, the
    // focused box with every blink of its cursor): their panels are drawn once and copied.
    if (QStyle* base = QStyleFactory::create(ReadableStyle::baseName(style()))) {
        auto* panels = new CachedPanelStyle(base);
        panels->setParent(this);
        for (QLineEdit* edit : findChildren<QLineEdit*>())
            if (edit->parentWidget() && !edit->parentWidget()->inherits("QComboBox"))
                edit->setStyle(panels);
    }

    // Adding the list entries selected the first one; the design shows no entry
    // selected and its own text in the edit field.
    ui_->Combo1->setCurrentIndex(-1);
    ui_->Combo1->setEditText(QStringLiteral("COM4"));
    ui_->Combo2->setCurrentIndex(-1);
    ui_->Combo2->setEditText(QStringLiteral("19200"));

    // Font details that a .ui file cannot carry: fractional points and weight 300.
    for (QPushButton* b : {ui_->comDoOnce, ui_->cmdOneM, ui_->cmdStopOnce}) {
        QFont f = b->font();
        f.setPointSizeF(14.25);
        b->setFont(f);
    }
    for (QLabel* l : {ui_->lblDanWei_1, ui_->lblDanWei_2, ui_->lblDanWei_3, ui_->lblDanWei_4,
                      ui_->lblDanWei_5, ui_->lblDanWei_7, ui_->lblDanWei_10}) {
        QFont f = l->font();
        f.setWeight(QFont::Light);
        l->setFont(f);
    }

    // Places inside the value panel count from inside its border, as on the form
    // the window was designed on; the .ui file keeps the designed numbers.
    const QPoint inside = ui_->PictureShow->contentsRect().topLeft();
    for (QWidget* child : ui_->PictureShow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->move(child->pos() + inside);

    ui_->imgNotConnected->setPixmap(lampPicture(Lamp::NotConnected));
    ui_->ImgYellow->setPixmap(lampPicture(Lamp::Yellow));
    ui_->imgConnected->setPixmap(lampPicture(Lamp::Connected));

    // Created enabled with interval 0: it does not tick until polling gives it a period.
    timer2_.setParent(this);
    timer2_.setObjectName(QStringLiteral("Timer2"));

    buildControls(boxes);
}

FrmMain::~FrmMain() {
    // The adapters refer to widgets; drop them while the widgets still exist.
    form_.ui = Controls();
    adapters_.clear();
}

template <class T> T* FrmMain::keep(std::unique_ptr<T> control) {
    T* raw = control.get();
    adapters_.push_back(std::shared_ptr<T>(std::move(control)));
    return raw;
}

void FrmMain::buildControls(MessageBoxes* boxes) {
    Ui::frmMain& w = *ui_;
    Controls& c = form_.ui;
    FramePacer* pacer = &pacer_;
    // The window's own transactions reach its handlers through its serial control, as receive
    // events; the tick's display changes go out as soon as the transaction is done (after the
    // receive handler), in the same wake-up of the thread as the reply.
    windowComm_ = std::make_unique<WindowComm>(line_);
    form_.MSComm1 = windowComm_.get();
    connect(&line_->feed(), &TransactionFeed::finished, &pacer_, &FramePacer::applySoon);
    auto line = [this, pacer](QLineEdit* e) {
        return keep(std::make_unique<LineEditText>(e, pacer));
    };
    // The two counters change with every reply; they follow four times a second, like the
    // status bar's counts, so a poll tick repaints only the reply's text and value.
    auto counter = [this, pacer](QLabel* l) {
        // A label whose size may follow its text asks its parent to lay out again on every
        // new text: an event posted (and the event loop woken) each time for counters that
        // sit at fixed places anyway. A fixed size tells Qt the text cannot move it.
        l->setFixedSize(l->size());
        return keep(std::make_unique<LabelText>(l, pacer, LabelText::AsCount));
    };

    c.txtStationID = line(w.txtStationID);
    c.txtFunID = line(w.txtFunID);
    c.txtStartID = line(w.txtStartID);
    c.txtDataLength = line(w.txtDataLength);
    c.txtTimerSet = line(w.txtTimerSet);
    c.txtCommand = line(w.txtCommand);
    c.txtState = keep(std::make_unique<PlainTextEditText>(w.txtState, pacer));
    c.lblErrCounter = counter(w.lblErrCounter);
    c.lblCounter = counter(w.lblCounter);

    QLineEdit* const values[] = {w.txtValue_0, w.txtValue_1, w.txtValue_2, w.txtValue_3};
    for (int i = 0; i < 4; ++i)
        c.txtValue.set(i, line(values[i]));
    c.txtsetValue.set(0, line(w.txtsetValue_0));
    c.txtsetValue.set(1, line(w.txtsetValue_1));
    c.txtsetValue.set(2, line(w.txtsetValue_2));
    c.txtSetID.set(0, line(w.txtSetID_0));
    c.txtSetID.set(1, line(w.txtSetID_1));

    c.Combo1 = keep(std::make_unique<ComboList>(w.Combo1));
    c.Combo2 = keep(std::make_unique<ComboList>(w.Combo2));
    c.PictureShow = keep(std::make_unique<WidgetPanel>(w.PictureShow));
    c.lamp = keep(
        std::make_unique<LabelStatusLamp>(w.imgNotConnected, w.ImgYellow, w.imgConnected, pacer));
    pollTimer_ = keep(std::make_unique<QTimerPoll>(&timer2_));
    pollTimer_->wantedChanged = [this] { emit pollingChanged(); };
    c.Timer2 = pollTimer_;

    if (!boxes) {
        ownBoxes_ = std::make_unique<QtMessageBoxes>(this);
        boxes = ownBoxes_.get();
    }
    c.msgBox = boxes;
}

QPalette FrmMain::designedPalette(const QColor& window) {
    QPalette p(QColor(0xE1, 0xE1, 0xE1), window);
    const QColor text(Qt::black), base(Qt::white), greyed(0x78, 0x78, 0x78);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
        p.setColor(group, QPalette::Highlight, QColor(0x00, 0x78, 0xD7));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::PlaceholderText, greyed);
        p.setColor(group, QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xDC));
        p.setColor(group, QPalette::ToolTipText, text);
    }
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, greyed);
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0xF0, 0xF0, 0xF0));
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    return p;
}

void FrmMain::lineBack() {
    OpenOnComm(form_);
    form_.state.CommReady = true;
    if (form_.ui.msgBox && !form_.state.PortFailureText.isEmpty())
        form_.ui.msgBox->dismiss(form_.state.PortFailureText);
    form_.state.PortFailureText.clear();
}

void FrmMain::setLineLent(bool lent) {
    if (lent == lineLent_) return;
    lineLent_ = lent;
    pollTimer_->setHeld(lent);
    // Every control stays in its place; only whether it takes input changes.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setEnabled(!lent);
}

bool FrmMain::pollingWanted() const {
    return pollTimer_->isEnabled() && pollTimer_->interval() > 0;
}

int FrmMain::pollingIntervalMs() const {
    return pollingWanted() ? pollTimer_->interval() : 0;
}

QList<QPushButton*> FrmMain::cmdREADS() const {
    return {ui_->cmdREADS_0, ui_->cmdREADS_1, ui_->cmdREADS_2};
}

QList<QPushButton*> FrmMain::cmdSet() const {
    return {ui_->cmdSet_0, ui_->cmdSet_1, ui_->cmdSet_2};
}

void FrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centred_ || !isWindow()) return;
    centred_ = true;
    centreOnScreen(this);
}
