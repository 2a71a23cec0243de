// The main window as created: controls, places, texts, fonts, the value panel's
// clipping, the status lamp, and the adapters that the handlers see.
#include "addressassignwindow.h"
#include "busscanwindow.h"
#include "fakecontrols.h"
#include "faketransport.h"
#include "fontfallbacks.h"
#include "frmmain.h"
#include "lamppictures.h"
#include "language.h"
#include "mainwindow.h"
#include "multisensorwindow.h"
#include "qtmessageboxes.h"
#include "settingsstore.h"
#include "trafficmonitor.h"
#include "transactions.h"
#include "trendwindow.h"
#include "ui_frmmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOptionGroupBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

namespace {

// Builds an operator window over a fake serial transport and recording message boxes, so a test
// can drive it without a real port. The order of the members matters: serial and boxes exist
// before w takes their addresses and outlive it, while ui and c are references into w. Tests act
// through c, the controls that the handlers use, and look at the result through ui, the widgets
// themselves. A text or lamp change made through c reaches the widget later, so such checks wait
// with QTRY_COMPARE instead of comparing at once.
struct Window {
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    FrmMain w{&serial, &boxes};
    Ui::frmMain& ui = w.widgets();
    Controls& c = w.form().ui;

    // Searches at any depth by object name and gives null for an unknown one, so callers check the
    // result first. The data-driven tests use the object name as the row's name and pass it in
    // here.
    QWidget* find(const QString& name) const { return w.findChild<QWidget*>(name); }
    // The lamp image under the lamp's spot, i.e. what the operator sees.
    QWidget* lampOnTop() const { return ui.Picture2->childAt(QPoint(24 + 7, 8)); }
};

// A pixel is 15 twips; adding 7 before the division rounds to the nearest pixel, so 6015 gives
// 6022 / 15 = 401, and a remainder of 8 or more rounds up. Width and height are converted on their
// own, not as the distance between two converted edges. Coordinates are expected to be zero or
// more, since the division truncates toward zero.
QRect fromTwips(int x, int y, int w, int h) {
    auto px = [](int t) { return (t + 7) / 15; };
    return QRect(px(x), px(y), px(w), px(h));
}

// The casts follow inheritance, so the QAbstractButton case covers push buttons, check boxes and
// radio buttons alike. A widget of another kind, or null, yields the marker "<no text>" instead of
// an empty string: a row that expects "" would otherwise pass on the wrong widget.
QString shownText(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
    return QStringLiteral("<no text>");
}

// The operator's area inside the main window, which makes every other window on demand.
struct Shell {
    // The order of these members is needed: serial and boxes come before area, whose constructor
    // gets their addresses, and settings and area come before main, which is built from both.
    // Members are destroyed in reverse, so main goes first.
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    MemorySettings settings;
    FrmMain* area = new FrmMain(&serial, &boxes);
    MainWindow main{area, &settings};
    Ui::frmMain& ui = area->widgets();

    // Maps the window names of textsFitTheirLabels_data to widgets. The dialog names have a side
    // effect, since asking for one triggers its menu entry and opens it. A name without a branch
    // ends in nullptr, which the test reports through QVERIFY, so a new row needs a branch here
    // too.
    QWidget* window(const QString& name) {
        if (name == QLatin1String("operator")) return area;
        if (name == QLatin1String("main")) return &main; // its menu bar and status bar
        if (name == QLatin1String("busScan")) return main.busScanWindow();
        if (name == QLatin1String("addressAssign")) return main.addressWindow();
        if (name == QLatin1String("multiSensor")) return main.multiSensor();
        if (name == QLatin1String("monitor")) return main.monitor();
        if (name == QLatin1String("trend")) return &main.trend();
        // The dialogs, as their menu entries open them (the same place in either language).
        if (name == QLatin1String("timeoutDialog"))
            return dialogOf(main.toolsMenu()->actions().at(0));
        if (name == QLatin1String("stabilityDialog"))
            return dialogOf(main.toolsMenu()->actions().at(1));
        if (name == QLatin1String("about"))
            return dialogOf(main.menuBar()->actions().last()->menu()->actions().first());
        return nullptr;
    }
    // Opens a dialog by its menu entry and returns it, or null if none came up. This relies on
    // trigger() returning while the dialog is still there; a dialog run with exec() would hold the
    // test inside trigger().
    QWidget* dialogOf(QAction* entry) {
        entry->trigger();
        // Direct children alone are listed, so a dialog belonging to some other window is not
        // picked up. Children are kept in the order they were added, which makes the last one the
        // newest.
        const QList<QDialog*> open = main.findChildren<QDialog*>(Qt::FindDirectChildrenOnly);
        return open.isEmpty() ? nullptr : open.last();
    }
};

// Every text shown by a control under root that needs more width than the control has for it,
// as "name "text": needed > room". Labels that wrap are left out: they take the lines they need.
QStringList textsThatDoNotFit(QWidget* root) {
    // Collects the faults instead of stopping at the first, so one run names each text that is too
    // long. An empty list means that what was measured fits.
    QStringList faults;
    // Shared by the loops for labels, buttons, group boxes and combo boxes; each passes the room
    // in pixels that its kind of control leaves for text. Tables and menu bars do their own
    // measuring further down.
    const auto check = [&faults, root](QWidget* w, const QString& text, int room) {
        if (w->window() != root->window()) return; // a window of its own, checked by itself
        // A hidden control in a layout has no place yet; one placed by hand has its own.
        const bool unplaced =
            !w->isVisibleTo(w->window()) && w->parentWidget() && w->parentWidget()->layout();
        // Measuring a control without a place would compare its text with a meaningless default
        // width and report a false fault.
        if (text.isEmpty() || unplaced) return;
        // The string is measured as it stands, so the & of a mnemonic counts as a character and
        // the result errs toward too wide.
        int needed = QFontMetrics(w->font()).horizontalAdvance(text);
        // Rich text (the About box) as laid out: its widest line, not its markup.
        const auto* label = qobject_cast<QLabel*>(w);
        if (label && (label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))) {
            // The document's own margin is set to zero because it would be added to the width
            // although it is not part of the text. The ideal width is fractional and is rounded
            // up, so that a text needing part of a pixel more is not let through.
            QTextDocument document;
            document.setDefaultFont(w->font());
            document.setDocumentMargin(0);
            document.setHtml(text);
            needed = qCeil(document.idealWidth());
        }
        // A text exactly as wide as its room fits.
        if (needed > room)
            faults << QStringLiteral("%1 \"%2\": %3 > %4")
                          .arg(w->objectName(), text)
                          .arg(needed)
                          .arg(room);
    };
    for (QLabel* l : root->findChildren<QLabel*>()) {
        // A label that shows a picture, such as a lamp image, has no text to measure.
        if (l->wordWrap() || !l->pixmap().isNull()) continue;
        // contentsRect() already leaves out the frame. The margin is taken off on both sides, the
        // indent on one, since it applies at the edge the text is aligned to.
        check(l, l->text(), l->contentsRect().width() - 2 * l->margin() - l->indent());
    }
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        // Push buttons are dealt with first and skip the rest of the loop, which asks the style
        // about indicators that they don't have. A button designed 1215 twips wide is 81 pixels,
        // which leaves 77 for its caption.
        if (qobject_cast<QPushButton*>(b)) {
            check(b, b->text(), b->width() - 4); // the bevel on either side
            continue;
        }
        // Check boxes and radio buttons: what is left beside the indicator.
        QStyleOptionButton option;
        // initFrom() copies the widget's rectangle, state and font metrics. The style computes the
        // contents rectangle from these, so without the call it would work on an empty option.
        option.initFrom(b);
        option.text = b->text();
        const bool radio = qobject_cast<QRadioButton*>(b);
        // Other kinds of button, such as tool buttons, are left out: neither of the two style
        // elements below applies to them.
        if (!radio && !qobject_cast<QCheckBox*>(b)) continue;
        const QRect room = b->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, b);
        check(b, b->text(), room.width());
    }
    for (QGroupBox* g : root->findChildren<QGroupBox*>()) {
        // The caption sits in the top border after a short stretch of it.
        QStyleOptionGroupBox option;
        // The style places the caption according to the option's rectangle, text and requested
        // sub-controls, so all three are set before it is asked for the label's position.
        option.initFrom(g);
        option.text = g->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const QRect label =
            g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
        // The room runs from where the caption starts to the box's right edge, not merely over the
        // label rectangle, which is itself derived from the text.
        check(g, g->title(), g->width() - label.left());
    }
    for (QComboBox* c : root->findChildren<QComboBox*>()) {
        // A fixed list of choices (spans, formats) shows each whole in the closed box.
        if (c->isEditable()) continue;
        // The edit field is the part of the closed box left beside the arrow. Each entry is
        // measured against it and not just the current one, because the user may choose any of
        // them.
        QStyleOptionComboBox option;
        option.initFrom(c);
        const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, c);
        for (int i = 0; i < c->count(); ++i)
            check(c, c->itemText(i), field.width());
    }
    for (QTableView* table : root->findChildren<QTableView*>()) {
        // Headers and cells at the columns' default widths, and every column within sight
        // without scrolling sideways (the last one, the registers, included).
        if (table->window() != root->window() || !table->isVisibleTo(table->window())) continue;
        // Columns are measured at their present widths, so the model must hold its rows before
        // this runs; the caller waits for the monitor's rows for that reason.
        QHeaderView* header = table->horizontalHeader();
        QAbstractItemModel* model = table->model();
        // The space that cell text keeps free at left and right: the style's focus margin plus one
        // pixel, on both sides. A focus margin of 2 gives 2 * (2 + 1) = 6 pixels taken from each
        // column.
        const int margin =
            2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
        const int headerMargin = 2 * table->style()->pixelMetric(QStyle::PM_HeaderMargin);
        for (int c = 0; c < model->columnCount(); ++c) {
            // A hidden column has no width on screen, so its title and cells would be reported
            // although nobody sees them.
            if (header->isSectionHidden(c)) continue;
            const int width = header->sectionSize(c);
            const QString title = model->headerData(c, Qt::Horizontal).toString();
            // Kept beyond the header check, as it also decides below how much room the column must
            // have within the view.
            const int needed = QFontMetrics(header->font()).horizontalAdvance(title);
            const QString name = table->objectName() + QStringLiteral(" column ") + title;
            if (needed > width - headerMargin)
                faults << QStringLiteral("%1 header: %2 > %3")
                              .arg(name)
                              .arg(needed)
                              .arg(width - headerMargin);
            // Header and cells are checked separately because they differ in font and in margin; a
            // column may be wide enough for its title and too narrow for its values.
            for (int row = 0; row < model->rowCount(); ++row) {
                const QString text = model->data(model->index(row, c)).toString();
                const int cell = QFontMetrics(table->font()).horizontalAdvance(text);
                if (cell > width - margin)
                    faults << QStringLiteral("%1 \"%2\": %3 > %4")
                                  .arg(name, text)
                                  .arg(cell)
                                  .arg(width - margin);
            }
            // The last column may stretch into what is left; it must start within sight
            // and be wide enough for its header there.
            const int right = header->sectionViewportPosition(c) + qMax(width, needed);
            // Taking the larger of width and title catches a last column squeezed at the view's
            // edge. If it starts at 700 with 40 pixels and its title needs 60, it counts up to 760
            // and is reported in a view of 750, although the column itself ends at 740.
            if (right > table->viewport()->width())
                faults << QStringLiteral("%1 beyond the view: %2 > %3")
                              .arg(name)
                              .arg(right)
                              .arg(table->viewport()->width());
        }
    }
    // Runs for a root that has a menu bar among its children. The bar lays out its entries when it
    // is shown, so the window has to be on screen before this is called.
    for (QMenuBar* bar : root->findChildren<QMenuBar*>()) {
        // A menu that does not fit the bar goes behind an extension button, out of sight.
        for (QAction* a : bar->actions()) {
            const QRect at = bar->actionGeometry(a);
            // QRect::right() is the last pixel inside, so in a bar of 800 pixels an entry ending
            // at 799 fits and one at 800 does not. An entry without a place has an empty
            // rectangle, which is why that is tested as well.
            if (at.isEmpty() || at.right() >= bar->width())
                faults << QStringLiteral("menu \"%1\" beyond the bar").arg(a->text());
        }
    }
    return faults;
}

// A control's font names the faces installed for the one designed (the designed one, else its
// stand-ins), and the face drawn is the one the designed name would give.
void sameFaceAsDesigned(const QFont& font, const QString& designed) {
    // A copy of the control's font keeps its size and weight, so the two fonts compared below
    // differ in their family list and in nothing else.
    QFont asDesigned = font;
    asDesigned.setFamilies({designed});
    const QStringList installed = installedFaces({designed});
    // With nothing installed for the designed name the list must still hold that name, not be
    // empty. A failing QCOMPARE returns from this helper alone: the test is marked as failed, but
    // the caller goes on with its next control.
    QCOMPARE(font.families(), installed.isEmpty() ? QStringList{designed} : installed);
    // QFontInfo tells which face the font system really picked, whereas families() tells only what
    // was asked for.
    QCOMPARE(QFontInfo(font).family(), QFontInfo(asDesigned).family());
}

// The language for one test; Chinese again afterwards.
struct LanguageForTest {
    // Tests create this before their window, so that the window is built with the chosen language
    // already in place. A failing QVERIFY leaves just this constructor; the test is marked as
    // failed and runs on.
    explicit LanguageForTest(UiLanguage language) { QVERIFY(applyLanguage(language)); }
    // Runs on an early return from a failed check too, so a failure under English does not carry
    // over into tests that compare Chinese texts. Being declared first, it is destroyed after the
    // test's window.
    ~LanguageForTest() { applyLanguage(UiLanguage::Chinese); }
};

// qRgb() sets full alpha, as does QColor::rgb(), so these can be compared with palette colours
// directly.
const QRgb red = qRgb(255, 0, 0);
const QRgb background = qRgb(0xE0, 0xE0, 0xE0);

} // namespace

// Qt Test runs the private slots in the order declared; a slot ending in _data is not a test but
// fills the rows for the test of that name, which then runs once per row. Tests that need a window
// build their own, so they can be run singly or in another order. What they share is the process:
// its fonts and its current language, which LanguageForTest puts back.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs once ahead of the tests, so the font fallbacks are in place before the first window
    // chooses its fonts.
    void initTestCase() { installFontFallbacks(); }

    void newWindow();
    void combosStartWithoutSelection();
    void valuePanelShowsOnlyFirstRow();
    void geometry_data();
    void geometry();
    void texts_data();
    void texts();
    void fontsColoursTooltips();
    void chineseHasAnInstalledFace();
    void textsFitTheirLabels_data();
    void textsFitTheirLabels();
    void englishWindowHasNoChinese();
    void qtDialogsSpeakTheWindowsLanguage_data();
    void qtDialogsSpeakTheWindowsLanguage();
    void slantLineRunsFromTopRightToBottomLeft();
    void lampPictures_data();
    void lampPictures();
    void lampTransitions();
    void pollTimer();
    void controlArrays();
    void adaptersReachTheirWidgets();
    void comboSelectionFromCode();
    void realMessageBox_data();
    void realMessageBox();
    void ownsRealBoxesWhenNoneGiven();
    void opensCentred();
};

// Checks the state straight after construction, before the window is shown and before a handler
// has run.
void TestWindow::newWindow() {
    Window win;
    // The lamp is looked at from both sides: front() is the state the code keeps, lampOnTop() the
    // image that lies uppermost at the lamp's spot.
    QCOMPARE(win.c.lamp->front(), Lamp::NotConnected);
    QCOMPARE(win.lampOnTop(), win.ui.imgNotConnected);
    QCOMPARE(win.ui.lblErrCounter->text(), QStringLiteral("0"));
    QCOMPARE(win.ui.lblCounter->text(), QStringLiteral("0"));
    QCOMPARE(win.ui.txtStationID->text(), QStringLiteral("2"));
    QCOMPARE(win.ui.txtValue_0->text(), QStringLiteral("0"));
    QCOMPARE(win.ui.txtValue_0->font().pointSize(), 36);
    QCOMPARE(win.w.size(), QSize(834, 653));

    const Qt::WindowFlags flags = win.w.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    // Equal minimum and maximum sizes would fix the window's size, which the flags above would not
    // reveal.
    QVERIFY(win.w.minimumSize() != win.w.maximumSize()); // the border stays sizable
    QVERIFY(win.w.windowTitle().contains(QStringLiteral("ppmscope")));
    QVERIFY(win.ui.Label4->text().contains(QStringLiteral("ppmscope")));
    const QList<QSize> iconSizes = win.w.windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(16, 16)));
    QVERIFY(iconSizes.contains(QSize(240, 240)));

    // Shared state as created.
    const SharedState& s = win.w.form().state;
    // Reads the state that the handlers share directly, as most of it has no control that shows
    // it.
    QCOMPARE(s.CommNum, 0);
    QCOMPARE(s.CommRate, 0);
    QCOMPARE(s.HiByte, 0);
    QCOMPARE(s.LoByte, 0);
    QCOMPARE(s.CommReady, false);
    QVERIFY(s.SentHex.isEmpty());
    // QCOMPARE wants both sides of the same type, hence the cast of the enumerator to the field's
    // 16-bit type.
    QCOMPARE(s.CmdType, int16_t(CmdNone));
    QCOMPARE(s.ReplyLen, 0);
    QCOMPARE(s.RecvCount, 0);
    QCOMPARE(s.ParamIndex, 0);
    // The handlers' control is the window's own over its line over the serial control.
    QCOMPARE(win.w.form().MSComm1, &win.w.windowComm());
    // Checks the wiring by address: the line must use this test's fake port and the controls this
    // test's message boxes, otherwise what other tests do through them would go somewhere else.
    QCOMPARE(win.w.line().port(), &win.serial);
    QCOMPARE(win.c.msgBox, &win.boxes);

    // The poll timer: enabled, no period, not ticking.
    QVERIFY(win.c.Timer2->isEnabled());
    QCOMPARE(win.c.Timer2->interval(), 0);
    QVERIFY(!win.w.timer2().isActive());

    // Every control exists and none starts hidden or disabled.
    const QList<QWidget*> all = win.w.findChildren<QWidget*>();
    // Walks the children found at run time instead of a fixed list, so a control added later is
    // covered too.
    for (QWidget* child : all) {
        // Widgets without a name, or with Qt's qt_ prefix, are inner parts of other controls and
        // may well start hidden.
        if (child->objectName().isEmpty() || child->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // isHidden() is asked and not isVisible(), because the window has not been shown yet and
        // isVisible() would be false for each child.
        QVERIFY2(!child->isHidden(), qPrintable(child->objectName()));
        QVERIFY2(child->isEnabled(), qPrintable(child->objectName()));
    }

    // A bigger window lays nothing out again.
    const QRect before = win.ui.Frame1->geometry();
    win.w.resize(1000, 800);
    QCOMPARE(win.ui.Frame1->geometry(), before);
}

// An editable combo box can show a text while no entry is chosen. Here "COM4" is displayed
// although the index is -1, not 3, which is where COM4 stands in the list; text and index must
// therefore be checked separately.
void TestWindow::combosStartWithoutSelection() {
    Window win;
    QComboBox* ports = win.ui.Combo1;
    QComboBox* rates = win.ui.Combo2;
    QVERIFY(ports->isEditable());
    QVERIFY(rates->isEditable());
    QCOMPARE(ports->currentIndex(), -1);
    QCOMPARE(rates->currentIndex(), -1);
    QCOMPARE(ports->currentText(), QStringLiteral("COM4"));
    QCOMPARE(rates->currentText(), QStringLiteral("19200"));
    // The adapters must report the missing selection as well, since code that works through the
    // controls sees the index from here.
    QCOMPARE(win.c.Combo1->currentIndex(), -1);
    QCOMPARE(win.c.Combo2->currentIndex(), -1);

    // Contents and order both count: the comparison is of whole lists, so COM1 must be at index 0
    // and COM16 at index 15.
    QStringList expectedPorts;
    for (int i = 1; i <= 16; ++i)
        expectedPorts << QStringLiteral("COM%1").arg(i);
    QStringList portItems, rateItems;
    for (int i = 0; i < ports->count(); ++i)
        portItems << ports->itemText(i);
    for (int i = 0; i < rates->count(); ++i)
        rateItems << rates->itemText(i);
    QCOMPARE(portItems, expectedPorts);
    QCOMPARE(rateItems, (QStringList{"4800", "9600", "14400", "19200"}));

    // Typing a text that is no entry and pressing Enter must not grow the list.
    ports->lineEdit()->selectAll();
    QTest::keyClicks(ports->lineEdit(), QStringLiteral("COM99"));
    QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
    QCOMPARE(ports->count(), 16);
}

// The panel holds more rows than it shows; those outside are cut off by its edge, not hidden. The
// geometry is checked first and the painted result afterwards.
void TestWindow::valuePanelShowsOnlyFirstRow() {
    Window win;
    QFrame* panel = win.ui.PictureShow;
    QVERIFY(panel->frameWidth() > 0);
    // The area inside the border, in the panel's own coordinates, which are also those of its
    // children's geometry().
    const QRect area = panel->contentsRect();

    QStringList inside;
    const QList<QWidget*> children = panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Guards the loop below, which would not notice a row that is missing or has moved to another
    // parent.
    QCOMPARE(children.size(), 12);
    for (QWidget* child : children) {
        // By design the panel is 297 pixels high. txtValue_0 spans 112 to 164 and is inside;
        // txtValue_1 starts at 4680 twips, which is 312, and lies below the edge.
        if (child->geometry().intersects(area)) {
            inside << child->objectName();
            // A control that touches the area must be within it completely, so one cut in half by
            // the edge fails.
            QVERIFY2(area.contains(child->geometry()), qPrintable(child->objectName()));
        }
    }
    // Children come in the order they were added or last raised; sorting makes the comparison
    // independent of it.
    inside.sort();
    QCOMPARE(inside, (QStringList{"lblDanWei_0", "lblDanWei_2", "txtValue_0"}));

    // On screen the hidden rows are clipped away although none of them is hidden.
    win.w.show();
    // visibleRegion() means something only for a widget on screen, so the check waits until the
    // window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&win.w));
    QVERIFY(!win.ui.txtValue_0->visibleRegion().isEmpty());
    // The casts are needed because a braced list must have one element type, and line edits and
    // labels are different classes.
    for (QWidget* w :
         {static_cast<QWidget*>(win.ui.txtValue_1), static_cast<QWidget*>(win.ui.txtValue_3),
          static_cast<QWidget*>(win.ui.lblDanWei_7), static_cast<QWidget*>(win.ui.lblDanWei_3)}) {
        // Visible and yet with an empty region is the proof of clipping: a hidden control would
        // fail the first check, an unclipped one the second.
        QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        QVERIFY2(w->visibleRegion().isEmpty(), qPrintable(w->objectName()));
    }
}

// Each row is named after the object it describes; geometry() takes the name back from the row's
// tag. The QRect serves as a carrier of four numbers in twips and is converted to pixels in the
// test.
void TestWindow::geometry_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("twips"); // place and size as designed, in twips

    auto row = [](const char* name, const char* parent, int x, int y, int w, int h) {
        QTest::newRow(name) << QString::fromLatin1(parent) << QRect(x, y, w, h);
    };
    row("Frame10", "frmMain", 120, 120, 6015, 735);
    row("Frame5", "frmMain", 6360, 120, 5835, 900);
    row("Frame2", "frmMain", 120, 1080, 6135, 4935);
    row("Frame6", "frmMain", 6360, 1080, 5895, 615);
    row("Frame7", "frmMain", 6360, 1800, 5895, 3135);
    row("Frame12", "frmMain", 6360, 4920, 5895, 1455);
    row("Frame11", "frmMain", 120, 6360, 12135, 1215);
    row("Frame1", "frmMain", 120, 7680, 12135, 1695);
    row("Label4", "frmMain", 120, 9480, 12375, 255);
    row("Label8_0", "Frame10", 120, 360, 855, 255);
    row("txtStationID", "Frame10", 840, 360, 495, 270);
    row("Label8_3", "Frame10", 1560, 360, 855, 255);
    row("txtStartID", "Frame10", 3600, 360, 495, 270);
    row("Label8_2", "Frame10", 4320, 360, 735, 255);
    row("txtDataLength", "Frame10", 5040, 360, 495, 270);
    row("Label3", "Frame5", 120, 240, 615, 255);
    row("Combo1", "Frame5", 720, 240, 1095, 300);
    row("Label5_2", "Frame5", 2040, 240, 615, 255);
    row("Combo2", "Frame5", 2640, 240, 1095, 300);
    row("cmdCom", "Frame5", 4080, 240, 1095, 495);
    row("PictureShow", "Frame2", 120, 240, 5895, 4455);
    row("lblDanWei_2", "PictureShow", 360, 960, 3615, 495);
    row("txtValue_0", "PictureShow", 1560, 1680, 2895, 780);
    row("lblDanWei_0", "PictureShow", 4680, 2040, 735, 495);
    row("txtValue_1", "PictureShow", 3240, 4680, 2895, 780);
    row("txtValue_2", "PictureShow", 3120, 5760, 2895, 780);
    row("txtValue_3", "PictureShow", 3120, 6960, 2895, 780);
    row("lblDanWei_1", "PictureShow", 360, 4680, 2535, 495);
    row("lblDanWei_10", "PictureShow", 6120, 4800, 495, 495);
    row("lblDanWei_5", "PictureShow", 360, 5880, 2415, 615);
    row("lblDanWei_7", "PictureShow", 360, 7080, 2535, 735);
    row("Picture2", "Frame6", 120, 240, 900, 255);
    row("imgNotConnected", "Picture2", 360, 0, 225, 240);
    row("ImgYellow", "Picture2", 360, 0, 240, 240);
    row("imgConnected", "Picture2", 360, 0, 240, 240);
    row("lblErrCounter", "Frame6", 1200, 240, 855, 255);
    row("lblCounter", "Frame6", 2280, 240, 735, 255);
    row("lblsetValue_0", "Frame7", 240, 360, 1575, 255);
    row("txtsetValue_0", "Frame7", 2040, 360, 975, 270);
    row("cmdREADS_0", "Frame7", 3480, 240, 1215, 495);
    row("cmdSet_0", "Frame7", 4680, 240, 1215, 495);
    row("lblsetValue_1", "Frame7", 240, 1080, 615, 255);
    row("txtsetValue_1", "Frame7", 2040, 960, 975, 270);
    row("cmdSet_1", "Frame7", 4680, 960, 1215, 495);
    row("txtsetValue_2", "Frame7", 2040, 1800, 975, 270);
    row("cmdREADS_2", "Frame7", 3480, 1680, 1215, 495);
    row("Label2_1", "Frame7", 240, 720, 2175, 255);
    row("Label2_3", "Frame7", 240, 1440, 2535, 255);
    row("Label2_7", "Frame12", 360, 480, 1575, 255);
    row("txtSetID_0", "Frame12", 960, 480, 435, 270);
    row("txtSetID_1", "Frame12", 2280, 480, 555, 270);
    row("Label2_13", "Frame12", 360, 960, 1815, 255);
    row("cmdChangeID", "Frame12", 4080, 240, 1215, 495);
    row("cmdReadAdd", "Frame12", 4080, 840, 1215, 495);
    row("Label8_4", "Frame11", 960, 480, 1215, 255);
    row("txtTimerSet", "Frame11", 2400, 480, 615, 270);
    row("comDoOnce", "Frame11", 4320, 360, 1680, 600);
    row("cmdOneM", "Frame11", 6960, 360, 1920, 600);
    row("cmdStopOnce", "Frame11", 9840, 360, 1800, 600);
    row("Label1", "Frame1", 120, 240, 855, 255);
    row("txtCommand", "Frame1", 960, 240, 4575, 315);
    row("Label7", "Frame1", 120, 600, 855, 255);
    row("txtState", "Frame1", 960, 600, 10935, 855);
}

// Builds a fresh window for each row and compares a control's parent and place with the design.
void TestWindow::geometry() {
    QFETCH(QString, parent);
    QFETCH(QRect, twips);
    Window win;
    QWidget* w = win.find(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    // Checked before the place, because the numbers are relative to the parent and would mean
    // something else in another container.
    QCOMPARE(w->parentWidget()->objectName(), parent);

    // Places count from the container's client area: inside a panel's border, from
    // the top-left corner of a group box (caption included) or of the window.
    QRect place = w->geometry();
    // Qt counts a child's position from the widget's outer corner, border included. With a border
    // of 2 pixels a child designed at x = 24 is at 26, and the shift by -2 brings it back to 24.
    // Group boxes and the window are not QFrames and need no shift; a QFrame without a border
    // shifts by zero.
    if (auto* frame = qobject_cast<QFrame*>(w->parentWidget()))
        place.translate(-frame->contentsRect().topLeft());
    // Example: txtStationID with 840, 360, 495, 270 twips has to be at 56, 24 with a size of 33 by
    // 18 pixels.
    QCOMPARE(place, fromTwips(twips.x(), twips.y(), twips.width(), twips.height()));
}

// Rows are named after the object as in geometry_data(). The literals become QStrings as UTF-8, so
// this source has to stay in that encoding. Runs of spaces inside a text count, for the comparison
// is exact.
void TestWindow::texts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment"); // 0: not checked

    // AlignCenter has a vertical part as well; texts() masks it off and compares the horizontal
    // part.
    const int centre = int(Qt::AlignCenter);
    const int left = int(Qt::AlignLeft);
    auto row = [](const char* name, const QString& text, int align = 0) {
        QTest::newRow(name) << text << align;
    };
    row("Frame10", "MODBUS设置");
    row("Frame5", "串口设置");
    row("Frame2", "观察窗");
    row("Frame6", "运行状态指示");
    row("Frame7", "参数");
    row("Frame12", "设备地址修改操作");
    row("Frame11", "数据查询操作");
    row("Frame1", "二次开发命令观察窗口");
    row("Label8_0", "设备地址", left);
    row("Label8_3", "功 能 码", left);
    row("Label8_1", "超始地址", left);
    row("Label8_2", "数据长度", left);
    row("txtFunID", "3", centre);
    row("txtStartID", "0", centre);
    row("txtDataLength", "2", centre);
    row("Label3", "串口号");
    row("Label5_2", "波特率");
    row("cmdCom", "保存设置");
    row("lblDanWei_2", "二氧化碳浓度值");
    row("lblDanWei_0", "ppm");
    row("txtValue_0", "0", centre);
    row("txtValue_3", "0", centre);
    row("lblDanWei_1", "温     度");
    row("lblDanWei_3", "℃");
    row("lblDanWei_10", "");
    row("lblDanWei_5", "湿     度");
    row("lblDanWei_4", "");
    row("lblDanWei_7", "气     压");
    row("lblErrCounter", "0", centre);
    row("lblCounter", "0", centre);
    row("lblsetValue_0", "酸性量程缩放系数");
    row("lblsetValue_1", "偏移量");
    row("lblsetValue_2", "报警值");
    row("txtsetValue_0", "1.0000", centre);
    row("txtsetValue_1", "0.00", centre);
    row("txtsetValue_2", "1", centre);
    row("cmdREADS_0", "读出");
    row("cmdREADS_2", "读出");
    row("cmdSet_0", "写入");
    row("cmdSet_1", "设置");
    row("cmdSet_2", "设置");
    row("Label2_1", "值范围为：0.2000-5.0000");
    row("Label2_3", "值范围为：0-1400，默认为700");
    row("Label2_7", "将地址       改为");
    row("txtSetID_0", "1", left);
    row("txtSetID_1", "1", left);
    row("Label2_13", "地址值范围为：1-35");
    row("cmdChangeID", "执行");
    row("cmdReadAdd", "读地址");
    row("Label8_4", "定时时长(ms)");
    row("txtTimerSet", "1000", left);
    row("comDoOnce", "单次");
    row("cmdOneM", "循环");
    row("cmdStopOnce", "停止");
    row("Label1", "发送命令:");
    row("Label7", "接收命令:");
    row("txtCommand", "", left);
    row("txtState", "");
}

// Compares one control's text, and its alignment where the row gives one.
void TestWindow::texts() {
    QFETCH(QString, text);
    QFETCH(int, alignment);
    Window win;
    QWidget* w = win.find(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    QCOMPARE(shownText(w), text);
    if (alignment != 0) {
        // Starts out with no flags. A row that asks for an alignment on something other than a
        // label or line edit therefore fails instead of passing unchecked.
        Qt::Alignment actual;
        if (auto* l = qobject_cast<QLabel*>(w))
            actual = l->alignment();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            actual = e->alignment();
        // The mask is applied to both sides: AlignCenter (0x84) becomes AlignHCenter (0x04), so a
        // control's vertical alignment does not matter.
        QCOMPARE(int(actual & Qt::AlignHorizontal_Mask), alignment & Qt::AlignHorizontal_Mask);
    }
}

// Checks the looks that carry meaning: size and weight of the fonts, red for units and value
// ranges, a common grey background, tooltips and the lamp images.
void TestWindow::fontsColoursTooltips() {
    Window win;
    Ui::frmMain& ui = win.ui;

    for (QLineEdit* v : {ui.txtValue_0, ui.txtValue_1, ui.txtValue_2, ui.txtValue_3}) {
        sameFaceAsDesigned(v->font(), QStringLiteral("宋体"));
        QCOMPARE(v->font().pointSize(), 36);
        QVERIFY(!v->font().bold());
    }
    for (QLabel* l : {ui.lblDanWei_2, ui.lblDanWei_1, ui.lblDanWei_3, ui.lblDanWei_7}) {
        sameFaceAsDesigned(l->font(), QStringLiteral("Perpetua Titling MT"));
        QCOMPARE(l->font().pointSize(), 18);
        QCOMPARE(l->font().weight(), QFont::Light);
        QVERIFY2(!l->autoFillBackground(), "value panel labels are transparent");
    }
    sameFaceAsDesigned(ui.lblDanWei_0->font(), QStringLiteral("Plantagenet Cherokee"));
    QCOMPARE(ui.lblDanWei_0->font().pointSize(), 18);
    QCOMPARE(ui.lblDanWei_0->font().weight(), QFont::Normal);
    for (QPushButton* b : {ui.comDoOnce, ui.cmdOneM, ui.cmdStopOnce}) {
        sameFaceAsDesigned(b->font(), QStringLiteral("宋体"));
        // The size is fractional, so it is read with pointSizeF(); pointSize() gives a whole
        // number and could not tell 14.25 from 14.
        QCOMPARE(b->font().pointSizeF(), 14.25);
        QVERIFY(b->font().bold());
    }

    // A QLabel paints its text in the WindowText role, so that is the role to read.
    auto textColour = [](QLabel* l) { return l->palette().color(QPalette::WindowText).rgb(); };
    for (QLabel* l : {ui.lblDanWei_0, ui.lblDanWei_3, ui.lblDanWei_4, ui.lblDanWei_10, ui.Label2_1,
                      ui.Label2_3, ui.Label2_13})
        QCOMPARE(textColour(l), red);
    QCOMPARE(textColour(ui.lblDanWei_2), qRgb(0, 0, 0));
    QVERIFY(textColour(ui.lblsetValue_0) != red);
    QVERIFY(textColour(ui.lblErrCounter) != red);

    // The window's colour and those of a sample of group boxes, labels and panels are compared
    // with one value, which also shows that no container on the way sets a different one.
    QCOMPARE(win.w.palette().color(QPalette::Window).rgb(), background);
    for (QWidget* w : {static_cast<QWidget*>(ui.Frame2), static_cast<QWidget*>(ui.Frame12),
                       static_cast<QWidget*>(ui.Label8_0), static_cast<QWidget*>(ui.Label2_13),
                       static_cast<QWidget*>(ui.PictureShow), static_cast<QWidget*>(ui.Picture2)})
        QCOMPARE(w->palette().color(QPalette::Window).rgb(), background);
    // A palette colour by itself does not get a child widget's background painted; this flag does.
    // The labels of the value panel above are checked for the opposite.
    QVERIFY(ui.Label8_0->autoFillBackground());
    QVERIFY(ui.PictureShow->autoFillBackground());

    QCOMPARE(ui.lblErrCounter->toolTip(), QStringLiteral("误码率"));
    QCOMPARE(ui.lblCounter->toolTip(), QStringLiteral("测试统计"));
    for (QLabel* img : {ui.imgNotConnected, ui.ImgYellow, ui.imgConnected}) {
        QCOMPARE(img->toolTip(), QStringLiteral("数据采集通讯状态指示"));
        // Scaling is needed because label and picture differ in size: imgNotConnected is designed
        // 225 twips wide, which is 15 pixels, while its picture has 16.
        QVERIFY(img->hasScaledContents());
        QCOMPARE(img->pixmap().size(), QSize(16, 16));
    }
    QCOMPARE(ui.txtState->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void TestWindow::chineseHasAnInstalledFace() {
    // The named Windows faces are not installed; Chinese must still come out in a
    // face that has the characters.
    const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    // Without an installed Chinese font the checks below cannot succeed; this gives the real cause
    // instead of a list of control names.
    QVERIFY2(!chinese.isEmpty(), "no Simplified Chinese font installed");
    Window win;
    for (QWidget* w :
         {static_cast<QWidget*>(win.ui.txtValue_0), static_cast<QWidget*>(win.ui.comDoOnce),
          static_cast<QWidget*>(win.ui.lblDanWei_2), static_cast<QWidget*>(win.ui.Label8_0)}) {
        // Works on the font each control ended up with. The two sample characters both occur in
        // the window's texts.
        QFontMetrics fm(w->font());
        QVERIFY2(fm.inFontUcs4(U'二') && fm.inFontUcs4(U'值'), qPrintable(w->objectName()));
    }
    // "宋体" lands on an installed Chinese face, not on whatever the default is.
    QVERIFY2(chinese.contains(QFontInfo(win.ui.txtValue_0->font()).family()),
             qPrintable(QFontInfo(win.ui.txtValue_0->font()).family()));
}

// Ten windows in two languages give twenty rows, tagged for example "main zh". The names are those
// that Shell::window() understands, and the language travels as an int because the column is
// declared as one.
void TestWindow::textsFitTheirLabels_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("language");
    const QString windows[] = {QStringLiteral("operator"),        QStringLiteral("main"),
                               QStringLiteral("busScan"),         QStringLiteral("addressAssign"),
                               QStringLiteral("multiSensor"),     QStringLiteral("monitor"),
                               QStringLiteral("trend"),           QStringLiteral("timeoutDialog"),
                               QStringLiteral("stabilityDialog"), QStringLiteral("about")};
    for (const QString& window : windows) {
        QTest::addRow("%s zh", qPrintable(window)) << window << int(UiLanguage::Chinese);
        QTest::addRow("%s en", qPrintable(window)) << window << int(UiLanguage::English);
    }
}

// Every text of every window fits its control in each language: the operator's window has its
// sizes fixed, the others their designed sizes, which the layouts must not have to outgrow.
void TestWindow::textsFitTheirLabels() {
    QFETCH(QString, window);
    QFETCH(int, language);
    // Comes before the shell, so that its windows are made in this language and are gone again
    // when Chinese is restored.
    const LanguageForTest chosen{UiLanguage(language)};
    Shell shell;
    // The English row is English indeed: a text that is known in both.
    QCOMPARE(shell.ui.cmdCom->text(), language == int(UiLanguage::English)
                                          ? QStringLiteral("Save")
                                          : QStringLiteral("保存设置"));
    QWidget* w = shell.window(window);
    QVERIFY(w);
    // Taken before the window is shown, since showing it activates the layout, which may enlarge
    // it.
    const QSize designed = w->size();
    // The main window's status bar as full as it gets: a recording, and an exception with its
    // meaning as the last transaction beside the counts.
    QTemporaryDir recordDir;
    const Transaction exception =
        testtx::exchange(1, testtx::Read1, testtx::ExceptionReply, 1000000, 20000);
    if (window == QLatin1String("main")) {
        // Makes the recording's file name appear in the status bar. The directory is a temporary
        // one that Qt deletes when the test ends.
        QVERIFY(shell.main.startRecording(recordDir.path(), nullptr));
        shell.area->feed().publish(exception);
    }
    // The monitor with rows as wide as the traffic makes them: seven registers, an exception
    // with its meaning, a request without an answer.
    const QByteArray sevenRegisters =
        withCrc(QByteArray::fromHex("01030E") + QByteArray(14, char(0xFF)));
    if (window == QLatin1String("monitor")) {
        shell.area->feed().publish(testtx::exchange(1, testtx::Read7, sevenRegisters, 0, 999000));
        shell.area->feed().publish(exception);
        shell.area->feed().publish(testtx::exchange(3, testtx::Read1, QByteArray(), 2000000, -1));
    }
    // Goes through window() because the operator's area sits inside the main window; showing the
    // area alone would not put it on screen.
    w->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(w->window()));
    // The published transaction reaches the status bar with a delay. Measuring before its text is
    // there would check an emptier bar than intended.
    if (window == QLatin1String("main"))
        QTRY_VERIFY_WITH_TIMEOUT(shell.main.statusText().contains(transactionSummary(exception)),
                                 5000);
    // A layout that needs more than the designed size has grown the window to make the texts
    // fit. (The main window's height follows its bars; its width is the area's.)
    // (A dialog takes the size its layout asks for.)
    const bool grows = w->layout() && !qobject_cast<QMainWindow*>(w) && !qobject_cast<QDialog*>(w);
    QVERIFY2(!grows || (w->width() <= designed.width() && w->height() <= designed.height()),
             qPrintable(QStringLiteral("%1x%2 > %3x%4")
                            .arg(w->width())
                            .arg(w->height())
                            .arg(designed.width())
                            .arg(designed.height())));
    // The table check covers the rows present at that moment, so it has to wait for the six rows
    // that the three published exchanges produce.
    if (window == QLatin1String("monitor"))
        QTRY_COMPARE_WITH_TIMEOUT(
            shell.main.monitor()->findChild<QTableView*>()->model()->rowCount(), 6, 5000);
    const QStringList faults = textsThatDoNotFit(w);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    // No placeholders: a field with nothing to say is left out, and no made-up address shows.
    const QRegularExpression placeholder(QStringLiteral(R"(\.invalid|\(none\)|（无）)"));
    QStringList placeholders;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->text().contains(placeholder)) placeholders << l->text();
    if (w->windowTitle().contains(placeholder)) placeholders << w->windowTitle();
    QVERIFY2(placeholders.isEmpty(), qPrintable(placeholders.join(QStringLiteral("; "))));
    if (window == QLatin1String("main")) {
        // The recording's file in the status bar: whole, or cut in the middle with the whole
        // path as its tooltip.
        QLabel* recording = nullptr;
        // The label is recognised by its tooltip, the full path, because the text itself may be
        // shortened.
        for (QLabel* label : shell.main.statusBar()->findChildren<QLabel*>())
            if (label->toolTip().endsWith(QStringLiteral(".csv"))) recording = label;
        QVERIFY(recording);
        QVERIFY(recording->toolTip().startsWith(recordDir.path()));
        const QString name = QFileInfo(recording->toolTip()).fileName();
        // In the shortened form an ellipsis replaces the middle and the end is kept, so the last
        // four characters, ".csv", must still be there.
        QVERIFY2(recording->text().endsWith(name) ||
                     (recording->text().contains(QStringLiteral("…")) &&
                      recording->text().endsWith(name.right(4))),
                 qPrintable(recording->text()));
    }
    // What follows concerns Label2_7 and the box laid over it, which belong to the operator's
    // window.
    if (window != QLatin1String("operator")) return;

    // txtSetID(0) sits in the gap of "将地址       改为" (in English "From           to")
    // without covering a character.
    QLabel* around = shell.ui.Label2_7;
    const QString text = around->text();
    // Looks for two spaces in a row, so a single space between words does not count as the gap.
    // The position must be above 0, since there is text in front of the gap.
    const int gapAt = int(text.indexOf(QStringLiteral("  ")));
    QVERIFY(gapAt > 0);
    int gapLength = 0;
    // The loop ends at the text that follows the gap; a label ending in spaces would run it past
    // the end of the string.
    while (text.at(gapAt + gapLength) == QLatin1Char(' '))
        ++gapLength;
    const QFontMetrics fm(around->font());
    // Turns character positions into pixels by measuring the text up to each end of the gap. Label
    // and box have the same parent, so both x values count from the same origin.
    const int gapStart = around->x() + fm.horizontalAdvance(text.left(gapAt));
    const int gapEnd = around->x() + fm.horizontalAdvance(text.left(gapAt + gapLength));
    QVERIFY2(gapStart <= shell.ui.txtSetID_0->x(), qPrintable(QString::number(gapStart)));
    // By design the label starts at 24 and the box covers 64 to 92, so the gap has to begin no
    // later than 64 and end after 92. right() is the last pixel covered, hence the strict
    // comparison.
    QVERIFY2(shell.ui.txtSetID_0->geometry().right() < gapEnd, qPrintable(QString::number(gapEnd)));
}

// With English chosen, no Chinese text is left in the operator's window.
void TestWindow::englishWindowHasNoChinese() {
    // Set before the window is built, as its texts are compared without switching the language
    // afterwards.
    const LanguageForTest chosen(UiLanguage::English);
    Window win;
    // The range is Unicode's main block of Chinese characters. Signs such as ℃ and full-width
    // punctuation lie outside it and are not reported.
    const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    QStringList left;
    // Inner widgets are visited as well. That matters for an editable combo box: shownText() has
    // just its marker for the box, but the line edit inside it is a child with a text of its own.
    for (QWidget* w : win.w.findChildren<QWidget*>()) {
        const QString text = shownText(w);
        if (text.contains(chinese)) left << w->objectName() + QStringLiteral(": ") + text;
        if (w->toolTip().contains(chinese)) left << w->objectName() + QStringLiteral(" tip");
    }
    if (win.w.windowTitle().contains(chinese)) left << win.w.windowTitle();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral("; "))));
}

// Expected beginnings of the button texts, and the exact label of the file dialog, for each
// language.
void TestWindow::qtDialogsSpeakTheWindowsLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("lookIn"); // the file dialog's "Look in:"
    QTest::newRow("zh") << int(UiLanguage::Chinese) << "确定"
                        << "取消"
                        << "查找范围：";
    QTest::newRow("en") << int(UiLanguage::English) << "OK"
                        << "Cancel"
                        << "Look in:";
}

// Qt's own texts (standard buttons, the file dialog) follow the windows' language: Qt's
// translation is loaded with ours.
void TestWindow::qtDialogsSpeakTheWindowsLanguage() {
    QFETCH(int, language);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    QFETCH(QString, lookIn);
    const LanguageForTest chosen{UiLanguage(language)};
    // Checked first, so that a missing Qt translation is reported as such and not as a wrong
    // button text.
    QVERIFY(qtTextsTranslated());
    // A mnemonic may follow ("确定(&O)", "&OK").
    const auto text = [](QAbstractButton* b) { return b->text().remove(QLatin1Char('&')); };
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QVERIFY2(text(buttons.button(QDialogButtonBox::Ok)).startsWith(ok),
             qPrintable(text(buttons.button(QDialogButtonBox::Ok))));
    QVERIFY2(text(buttons.button(QDialogButtonBox::Cancel)).startsWith(cancel),
             qPrintable(text(buttons.button(QDialogButtonBox::Cancel))));
    // The box is not shown; its standard button has its text as soon as it exists.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("ppmscope"), QStringLiteral("x"),
                    QMessageBox::Ok);
    QVERIFY2(text(box.button(QMessageBox::Ok)).startsWith(ok),
             qPrintable(text(box.button(QMessageBox::Ok))));
    // Qt's own file dialog, as the offscreen platform shows it.
    QFileDialog files;
    // A native dialog has no Qt labels to read. The option must be set before the search, as it
    // makes Qt build the dialog out of its own widgets.
    files.setOption(QFileDialog::DontUseNativeDialog);
    QStringList labels;
    for (QLabel* label : files.findChildren<QLabel*>())
        labels << label->text();
    QVERIFY2(labels.contains(lookIn), qPrintable(labels.join(QStringLiteral(" | "))));
}

void TestWindow::slantLineRunsFromTopRightToBottomLeft() {
    Window win;
    QWidget* line = win.ui.Line1;
    // The parent is a group box, so the line's coordinates need no correction for a border.
    QCOMPARE(line->parentWidget(), win.ui.Frame6);
    // From 2160, 240 to 2040, 480 twips: end points (144, 16) and (136, 32).
    QCOMPARE(line->geometry(), QRect(QPoint(136, 16), QPoint(144, 32)));

    const QImage img = line->grab().toImage();
    // The background's grey is 224 and a dark line is near 0, so 128 tells them apart even where
    // the slanted line is smoothed.
    auto dark = [&](int x, int y) { return qGray(img.pixel(x, y)) < 128; };
    QVERIFY(dark(img.width() - 1, 0));
    QVERIFY(dark(0, img.height() - 1));
    QVERIFY(dark(img.width() / 2, img.height() / 2));
    // The other two corners must stay light. This rules out a line slanting the other way and a
    // widget filled with dark colour, which would both pass the check of the middle.
    QVERIFY(!dark(0, 0));
    QVERIFY(!dark(img.width() - 1, img.height() - 1));
}

// The expected colour of the disc and of the picture's corners. The default QColor() is invalid
// and stands for a transparent corner, as in the red lamp.
void TestWindow::lampPictures_data() {
    QTest::addColumn<int>("lamp");
    QTest::addColumn<QColor>("disc");
    QTest::addColumn<QColor>("corner"); // invalid: transparent
    QTest::newRow("red") << int(Lamp::NotConnected) << QColor(255, 0, 0) << QColor();
    QTest::newRow("yellow") << int(Lamp::Yellow) << QColor(250, 238, 2) << QColor(212, 208, 200);
    QTest::newRow("green") << int(Lamp::Connected) << QColor(40, 250, 2) << QColor(212, 208, 200);
}

void TestWindow::lampPictures() {
    QFETCH(int, lamp);
    QFETCH(QColor, disc);
    QFETCH(QColor, corner);
    // Converted to a format with an alpha channel that is not premultiplied, so pixel colours can
    // be compared exactly and transparency read.
    const QImage img = lampPicture(Lamp(lamp)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(img.size(), QSize(16, 16));

    QCOMPARE(img.pixelColor(10, 10), disc);
    for (QPoint p : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)}) {
        // For a transparent corner the alpha alone counts; its red, green and blue parts say
        // nothing.
        if (corner.isValid())
            QCOMPARE(img.pixelColor(p), corner);
        else
            QCOMPARE(img.pixelColor(p).alpha(), 0);
    }
    // Outline darker than the disc, highlight at the upper left lighter.
    const QColor edge = img.pixelColor(8, 1);
    QVERIFY2(edge.lightness() < disc.lightness(), qPrintable(edge.name()));
    // Lightness runs from 0 to 255. The red disc has about 127, so its highlight must come out
    // above about 167; the margin of 40 demands a visible difference and not just another shade.
    const QColor shine = img.pixelColor(5, 5);
    QVERIFY2(shine.lightness() > disc.lightness() + 40, qPrintable(shine.name()));
}

// Changes the lamp through its control and checks the state at once, but the stacking of the
// images with a wait, as that follows later.
void TestWindow::lampTransitions() {
    Window win;
    StatusLamp* lamp = win.c.lamp;

    lamp->bringToFront(Lamp::Yellow);
    QCOMPARE(lamp->front(), Lamp::Yellow); // at once; the images follow at the frame's end
    QTRY_COMPARE(win.lampOnTop(), win.ui.ImgYellow);
    lamp->bringToFront(Lamp::Connected);
    QCOMPARE(lamp->front(), Lamp::Connected);
    QTRY_COMPARE(win.lampOnTop(), win.ui.imgConnected);
    lamp->bringToFront(Lamp::NotConnected);
    QCOMPARE(lamp->front(), Lamp::NotConnected);
    QTRY_COMPARE(win.lampOnTop(), win.ui.imgNotConnected);

    // Raising a widget moves it to the end of its parent's list of children. An unchanged list
    // therefore shows that raising the lamp already in front restacks nothing.
    const QObjectList order = win.ui.Picture2->children();
    lamp->bringToFront(Lamp::NotConnected);
    QCOMPARE(win.ui.Picture2->children(), order);
    QCOMPARE(win.lampOnTop(), win.ui.imgNotConnected);

    // Nothing is hidden, moved or given another picture on the way.
    for (QLabel* img : {win.ui.imgNotConnected, win.ui.ImgYellow, win.ui.imgConnected}) {
        // The lamp shows its state by stacking order alone, so all three images must keep their
        // place on the same spot; lampOnTop() looks there, too.
        QVERIFY(!img->isHidden());
        QCOMPARE(img->pos(), QPoint(24, 0));
    }

    // What the operator sees at the lamp spot: green after green was raised.
    win.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win.w));
    lamp->bringToFront(Lamp::Connected);
    QTRY_COMPARE(win.lampOnTop(), win.ui.imgConnected); // at the frame's end
    const QImage shot = win.ui.Picture2->grab().toImage();
    // The images sit at x = 24 in the panel, so this is pixel (10, 10) of the picture, the same
    // one that lampPictures() expects to be green.
    QCOMPARE(shot.pixelColor(24 + 10, 10), QColor(40, 250, 2));
}

// Follows the timer through both of its conditions: the QTimer underneath runs only while the
// control is enabled and its interval is above zero. Either may be set first.
void TestWindow::pollTimer() {
    Window win;
    PollTimer* t = win.c.Timer2;
    QTimer& q = win.w.timer2();
    QSignalSpy ticks(&q, &QTimer::timeout);

    // Enabled with interval 0: silent, where a bare QTimer would spin.
    t->setEnabled(true);
    t->setInterval(0);
    QVERIFY(!q.isActive());
    // wait() returns false when no signal came within the time, so this spends 100 ms to show that
    // the timer is silent.
    QVERIFY(!ticks.wait(100));

    // The control is still enabled from before, so giving it a period is enough to start it.
    t->setInterval(10);
    QVERIFY(q.isActive());
    QVERIFY(ticks.wait(2000));

    t->setEnabled(false);
    QVERIFY(!q.isActive());
    // A period set while disabled is kept but does not start the timer; enabling it afterwards
    // runs with these 20 ms.
    t->setInterval(20);
    QVERIFY(!q.isActive());
    QCOMPARE(t->interval(), 20);
    QVERIFY(!t->isEnabled());
    t->setEnabled(true);
    QVERIFY(q.isActive());
    QCOMPARE(q.interval(), 20);

    // A new period while running restarts the count at that period.
    t->setInterval(60000);
    t->setInterval(30000);
    QVERIFY(q.isActive());
    QCOMPARE(q.interval(), 30000);
    QVERIFY(q.remainingTime() > 29000);

    // Zero stops the ticking but leaves the control enabled, so a later period would start it
    // again. A negative period is silent as well.
    t->setInterval(0);
    QVERIFY(!q.isActive());
    QVERIFY(t->isEnabled());
    t->setInterval(-5);
    QVERIFY(!q.isActive());
}

void TestWindow::controlArrays() {
    Window win;
    // An index outside the array gives null, so a caller with an uncertain index has to check. The
    // valid ones are 0 to 3 for txtValue, 0 to 2 for txtsetValue and 0 to 1 for txtSetID.
    QVERIFY(win.c.txtValue.at(4) == nullptr);
    QVERIFY(win.c.txtValue.at(-1) == nullptr);
    QVERIFY(win.c.txtsetValue.at(3) == nullptr);
    QVERIFY(win.c.txtSetID.at(2) == nullptr);
    // The order is part of the check: a button's place in the list must match the number in its
    // name.
    QCOMPARE(win.w.cmdREADS(),
             (QList<QPushButton*>{win.ui.cmdREADS_0, win.ui.cmdREADS_1, win.ui.cmdREADS_2}));
    QCOMPARE(win.w.cmdSet(),
             (QList<QPushButton*>{win.ui.cmdSet_0, win.ui.cmdSet_1, win.ui.cmdSet_2}));

    // Setting txtValue(2) works, but the box lies outside the panel's visible area.
    TextControl* v2 = win.c.txtValue.at(2);
    QVERIFY(v2);
    v2->setText(QStringLiteral("415"));
    // The control returns the new text at once, while the widget gets it later, which is why the
    // next check waits.
    QCOMPARE(v2->text(), QStringLiteral("415"));
    QTRY_COMPARE(win.ui.txtValue_2->text(), QStringLiteral("415"));
    // The box starts at 5760 twips, which is 384 pixels, below the panel's height of 297.
    QVERIFY(!win.ui.PictureShow->contentsRect().intersects(win.ui.txtValue_2->geometry()));
    win.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win.w));
    QVERIFY(win.ui.txtValue_2->visibleRegion().isEmpty());
}

void TestWindow::adaptersReachTheirWidgets() {
    Window win;
    Controls& c = win.c;
    // Pairs each text control with the name of the widget it should reach. txtValue(2) is missing
    // here because controlArrays() goes through the same steps with it.
    const QList<QPair<TextControl*, QString>> texts = {
        {c.txtStationID, "txtStationID"},
        {c.txtFunID, "txtFunID"},
        {c.txtStartID, "txtStartID"},
        {c.txtDataLength, "txtDataLength"},
        {c.txtTimerSet, "txtTimerSet"},
        {c.txtCommand, "txtCommand"},
        {c.txtState, "txtState"},
        {c.lblErrCounter, "lblErrCounter"},
        {c.lblCounter, "lblCounter"},
        {c.txtValue.at(0), "txtValue_0"},
        {c.txtValue.at(1), "txtValue_1"},
        {c.txtValue.at(3), "txtValue_3"},
        {c.txtsetValue.at(0), "txtsetValue_0"},
        {c.txtsetValue.at(1), "txtsetValue_1"},
        {c.txtsetValue.at(2), "txtsetValue_2"},
        {c.txtSetID.at(0), "txtSetID_0"},
        {c.txtSetID.at(1), "txtSetID_1"},
    };
    for (const auto& [control, name] : texts) {
        QVERIFY2(control, qPrintable(name));
        // The marker contains the control's name, so an adapter connected to a wrong widget is
        // noticed. The leading space must survive on the way, which a trimming setter would break.
        const QString marker = QStringLiteral(" 01 03 %1").arg(name);
        control->setText(marker);
        QCOMPARE(control->text(), marker);               // at once, for the handlers
        QTRY_COMPARE(shownText(win.find(name)), marker); // the widget at the frame's end
    }

    // Text colour: Text for boxes, WindowText for labels.
    c.txtValue.at(1)->setTextColor(qRgb(0, 0, 255));
    QTRY_COMPARE(win.ui.txtValue_1->palette().color(QPalette::Text).rgb(), qRgb(0, 0, 255));
    c.txtValue.at(1)->setTextColor(qRgb(0, 0, 0));
    QTRY_COMPARE(win.ui.txtValue_1->palette().color(QPalette::Text).rgb(), qRgb(0, 0, 0));
    c.lblCounter->setTextColor(red);
    QTRY_COMPARE(win.ui.lblCounter->palette().color(QPalette::WindowText).rgb(), red);
    c.txtState->setTextColor(red);
    QTRY_COMPARE(win.ui.txtState->palette().color(QPalette::Text).rgb(), red);

    // Visibility is checked without waiting, so it has to reach the widget at once, unlike texts
    // and colours.
    c.PictureShow->setVisible(false);
    QVERIFY(win.ui.PictureShow->isHidden());
    c.PictureShow->setVisible(true);
    QVERIFY(!win.ui.PictureShow->isHidden());
}

void TestWindow::comboSelectionFromCode() {
    Window win;
    // QComboBox emits activated() for a choice made by the user and not for one made by code. The
    // spy counts it over all the changes below and must stay at zero.
    QSignalSpy clicks(win.ui.Combo1, &QComboBox::activated);
    ListControl* ports = win.c.Combo1;
    QCOMPARE(ports->count(), 16);
    QCOMPARE(ports->itemText(15), QStringLiteral("COM16"));
    // One past the last entry gives an empty text instead of failing.
    QCOMPARE(ports->itemText(16), QString());

    ports->setCurrentIndex(2);
    QCOMPARE(ports->currentIndex(), 2);
    QCOMPARE(win.ui.Combo1->currentText(), QStringLiteral("COM3"));
    // -1 takes the selection away again, back to how the window starts.
    ports->setCurrentIndex(-1);
    QCOMPARE(win.ui.Combo1->currentIndex(), -1);
    // The caller runs the Click handler itself; the widget must not run it too.
    QCOMPARE(clicks.count(), 0);

    ListControl* rates = win.c.Combo2;
    QCOMPARE(rates->count(), 4);
    rates->setCurrentIndex(1);
    QCOMPARE(win.ui.Combo2->currentText(), QStringLiteral("9600"));
}

// Each row has what is passed in and what the box must show. With an empty title the box falls
// back to the program's name.
void TestWindow::realMessageBox_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<int>("shownIcon");
    QTest::newRow("no title, no icon") << QString() << int(MsgIcon::None)
                                       << QStringLiteral("ppmscope") << int(QMessageBox::NoIcon);
    QTest::newRow("warning") << QStringLiteral("系统提示") << int(MsgIcon::Warning)
                             << QStringLiteral("系统提示") << int(QMessageBox::Warning);
    QTest::newRow("critical") << QStringLiteral("错误") << int(MsgIcon::Critical)
                              << QStringLiteral("错误") << int(QMessageBox::Critical);
}

// show() blocks in the box's own event loop until it is closed, so the test cannot look at the box
// after the call. A timer set up beforehand looks from inside that loop, notes what it finds and
// presses OK.
void TestWindow::realMessageBox() {
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(QString, shownTitle);
    QFETCH(int, shownIcon);

    QWidget parent;
    QtMessageBoxes boxes(&parent);
    QVERIFY(!boxes.isOpen());

    // The findings are stored and compared after show() has returned, when a failing check can
    // leave the test itself.
    struct Seen {
        bool found = false, openDuring = false;
        QString title, text;
        int icon = -1;
        QList<QAbstractButton*> buttons;
        bool modal = false;
    } seen;
    // Runs inside the box's own event loop; closes it after looking.
    QTimer look;
    // Fires repeatedly because the box does not exist yet when the timer starts; ticks without an
    // active message box do nothing.
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen.found = true;
        seen.openDuring = boxes.isOpen();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = int(box->icon());
        seen.buttons = box->buttons();
        seen.modal = box->isModal();
        // On failure this returns from the lambda alone, before the click, so the box stays open
        // until the deadline closes it.
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        // Ends the box's event loop and with it the blocking show() call.
        box->button(QMessageBox::Ok)->click();
    });
    look.start();
    QTimer deadline; // never leave the test hanging in exec()
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->done(0);
    });
    // Started before show(), since nothing after that call runs until the box is closed. Ten
    // seconds are far more than the 10 ms ticks need.
    deadline.start(10000);

    boxes.show(QStringLiteral("设备地址只能为1到247的整数"), MsgIcon(icon), title);
    look.stop();

    // Comes first among the checks: if no box was found, the other fields still hold their initial
    // values and would give misleading messages.
    QVERIFY(seen.found);
    QVERIFY(seen.openDuring);
    QVERIFY(!boxes.isOpen());
    QVERIFY(seen.modal);
    QCOMPARE(seen.title, shownTitle);
    QCOMPARE(seen.text, QStringLiteral("设备地址只能为1到247的整数"));
    QCOMPARE(seen.icon, shownIcon);
    QCOMPARE(seen.buttons.size(), 1);
}

// Without a second argument the window has to supply its own message boxes. The cast gives null
// for another implementation or for none, and both fail the check.
void TestWindow::ownsRealBoxesWhenNoneGiven() {
    FakeTransport serial;
    FrmMain w(&serial);
    QVERIFY(dynamic_cast<QtMessageBoxes*>(w.form().ui.msgBox));
}

void TestWindow::opensCentred() {
    Window win;
    win.w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&win.w));
    // The available area leaves out taskbars and the like, and frameGeometry() on the next line
    // includes the title bar and borders, so the window is centred as the user sees it.
    const QPoint screenCentre = win.w.screen()->availableGeometry().center();
    const QPoint windowCentre = win.w.frameGeometry().center();
    // The distance is the horizontal plus the vertical offset. Two pixels are allowed because the
    // centre of an even length falls between two pixels and is rounded.
    QVERIFY2((screenCentre - windowCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2 vs %3,%4")
                            .arg(windowCentre.x())
                            .arg(windowCentre.y())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));
}

// Provides main() with the application object that widgets need and runs the tests. The class is
// declared in a source file, so the generated moc code has to be included below it.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
