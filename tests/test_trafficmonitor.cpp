// The traffic monitor in the main window: the menu entry, the table over the ring (batched,
// paused, filtered, followed), copy and save, and one set of statistics for the monitor and
// the status bar. Transactions go straight onto the window's feed.
#include "fakecontrols.h"
#include "faketransport.h"
#include "frametablemodel.h"
#include "frmmain.h"
#include "hex.h"
#include "mainwindow.h"
#include "settingsstore.h"
#include "trafficmonitor.h"
#include "transactions.h"
#include "ui_trafficmonitor.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QHeaderView>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

using namespace testtx;

namespace {

struct Rig {
    FakeTransport serial;
    RecordingMessageBoxes boxes;
    FrmMain* area = new FrmMain(&serial, &boxes);
    MainWindow window{area, nullptr};

    TrafficMonitor* monitor() { return window.monitor(); }
    FrameTableModel* model() { return window.monitor()->model(); }
    Ui::TrafficMonitor& ui() { return window.monitor()->ui(); }
    void publish(const QList<Transaction>& ts) {
        for (const Transaction& t : ts)
            area->feed().publish(t);
    }
    QStringList column(int c) {
        QStringList texts;
        for (int r = 0; r < model()->rowCount(); ++r)
            texts << model()->index(r, c).data().toString();
        return texts;
    }
};

QList<Transaction> reads(int n, qint64 fromUs = 0) {
    QList<Transaction> ts;
    for (int i = 0; i < n; ++i)
        ts << exchange(0, Read1, OkReply1, fromUs + i * 50000, 10000);
    return ts;
}

} // namespace

class TestTrafficMonitor : public QObject {
    Q_OBJECT
private slots:
    void menuOpensAWindowOfItsOwn();
    void rowsComeInBatches();
    void rowTexts_data();
    void rowTexts();
    void pauseHoldsTheViewNotTheCapture();
    void overwrittenRowsLeave();
    void followStopsWhenScrolledUp();
    void opensAtTheNewestRow();
    void scrollBarPaintsOnThisThread_data();
    void scrollBarPaintsOnThisThread();
    void cellsLookAsUsual();
    void filtersFromTheControls_data();
    void filtersFromTheControls();
    void copySelectedRows();
    void statusBarAndMonitorAgree();
    void saveAll_data();
    void saveAll();
    void ringSizeIsKept_data();
    void ringSizeIsKept();
};

void TestTrafficMonitor::menuOpensAWindowOfItsOwn() {
    Rig rig;
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    const QSize area = rig.area->size();
    QAction* entry = nullptr;
    for (QAction* a : rig.window.viewMenu()->actions())
        if (a->text() == QStringLiteral("通信监视")) entry = a;
    QVERIFY(entry);
    QCOMPARE(entry->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
    entry->trigger();
    TrafficMonitor* monitor = rig.monitor();
    QVERIFY(monitor->isVisible());
    QVERIFY(monitor->isWindow());
    QCOMPARE(monitor->windowModality(), Qt::NonModal);
    QCOMPARE(monitor->windowTitle(), QStringLiteral("通信监视"));
    QCOMPARE(area, QSize(834, 653));
    QCOMPARE(rig.area->size(), area); // the operator's area is untouched
    entry->trigger();                 // the same window again
    QCOMPARE(rig.window.monitor(), monitor);
    QCOMPARE(rig.model()->columnCount(), int(FrameTableModel::Count));
    QCOMPARE(rig.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("时间"));
}

void TestTrafficMonitor::rowsComeInBatches() {
    Rig rig;
    QAbstractItemModelTester tester(rig.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(rig.model(), &QAbstractItemModel::rowsInserted);
    rig.publish(mixed());
    // Captured at once, shown only with the next refresh: one insertion for all ten rows.
    QCOMPARE(rig.window.frames().size(), 10);
    QCOMPARE(rig.model()->rowCount(), 0);
    rig.monitor()->refresh();
    QCOMPARE(rig.model()->rowCount(), 10);
    QCOMPARE(inserted.size(), 1);
    // Shown, the monitor refreshes by its timer: new rows appear without being asked for.
    rig.monitor()->show();
    rig.publish(reads(3));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model()->rowCount(), 16, 2000);
    // Hidden, it stops; capture goes on.
    rig.monitor()->hide();
    rig.publish(reads(2));
    QTest::qWait(3 * TrafficMonitor::RefreshMs);
    QCOMPARE(rig.model()->rowCount(), 16);
    QCOMPARE(rig.window.frames().size(), 20);
}

void TestTrafficMonitor::rowTexts_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("texts"); // direction .. registers
    QTest::addColumn<QColor>("colour");
    const QColor plain;
    QTest::newRow("request")
        << 0 << QStringList{"发送", "1", "3 读保持寄存器", "01 03 00 00 00 02 C4 0B", "", "", ""}
        << plain;
    QTest::newRow("ok read") << 1
                             << QStringList{"接收", "1",      "3 读保持寄存器", hexText(OkReply1),
                                            "成功", "12.000", "812 2315"}
                             << plain;
    QTest::newRow("exception, orange")
        << 3
        << QStringList{"接收",  "1", "3 读保持寄存器", "01 83 02 C0 F1", "异常应答 02 非法数据地址",
                       "9.000", ""}
        << QColor(0xE0, 0x70, 0x00);
    QTest::newRow("bad crc, red")
        << 5 << QStringList{"接收",   "1", "3 读保持寄存器", hexText(badCrc(OkReply1)), "CRC错误",
                            "11.000", ""}
        << QColor(Qt::red);
    QTest::newRow("no reply, grey")
        << 7 << QStringList{"接收", "1", "3 读保持寄存器", "", "无应答", "", ""}
        << QColor(Qt::gray);
    QTest::newRow("request of a failed transaction stays plain")
        << 6 << QStringList{"发送", "1", "3 读保持寄存器", "01 03 00 00 00 02 C4 0B", "", "", ""}
        << plain;
}

void TestTrafficMonitor::rowTexts() {
    QFETCH(int, row);
    QFETCH(QStringList, texts);
    QFETCH(QColor, colour);
    Rig rig;
    rig.publish(mixed());
    rig.monitor()->refresh();
    FrameTableModel* m = rig.model();
    QStringList shown;
    for (int c = FrameTableModel::Direction; c <= FrameTableModel::Registers; ++c)
        shown << m->index(row, c).data().toString();
    QCOMPARE(shown, texts);
    // Whose request it was: the operator's own.
    QCOMPARE(m->index(row, FrameTableModel::Source).data().toString(), QStringLiteral("主窗口"));
    QCOMPARE(m->index(row, FrameTableModel::Bytes).data(Qt::ForegroundRole).value<QColor>(),
             colour);
    // The clock, with the date and time as its tooltip.
    const LineFrame* frame = m->frameAt(row);
    QVERIFY(frame);
    QCOMPARE(m->index(row, FrameTableModel::Time).data().toString(), frameClock(frame->at));
    QCOMPARE(m->index(row, FrameTableModel::Time).data(Qt::ToolTipRole).toString(),
             frameDateTime(frame->at));
}

void TestTrafficMonitor::pauseHoldsTheViewNotTheCapture() {
    Rig rig;
    rig.publish(mixed());
    rig.monitor()->refresh();
    rig.ui().btnPause->click();
    rig.publish(reads(3));
    rig.monitor()->refresh();
    QCOMPARE(rig.model()->rowCount(), 10);
    QCOMPARE(rig.model()->waiting(), quint64(6));
    QVERIFY2(rig.ui().lblWaiting->text().contains(QStringLiteral("6 行等待显示")),
             qPrintable(rig.ui().lblWaiting->text()));
    rig.ui().btnPause->click();
    QCOMPARE(rig.model()->rowCount(), 16);
    QCOMPARE(rig.model()->waiting(), quint64(0));
    QVERIFY(!rig.ui().lblWaiting->text().contains(QStringLiteral("等待")));
}

void TestTrafficMonitor::overwrittenRowsLeave() {
    Rig rig;
    QAbstractItemModelTester tester(rig.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    rig.ui().spnCapacity->setValue(100);
    emit rig.ui().spnCapacity->editingFinished();
    QCOMPARE(rig.window.frames().capacity(), 100);
    rig.publish(reads(40));
    rig.monitor()->refresh();
    QCOMPARE(rig.model()->rowCount(), 80);
    rig.ui().btnPause->click(); // even paused, rows the ring gave up cannot stay
    rig.publish(reads(30));
    rig.monitor()->refresh();
    QCOMPARE(rig.model()->rowCount(), 40); // the 40 newest of the 80 shown are still held
    QCOMPARE(rig.model()->frameAt(0), &rig.window.frames().at(rig.window.frames().first()));
    rig.ui().btnPause->click();
    QCOMPARE(rig.model()->rowCount(), 100);
    rig.ui().btnClear->click();
    QCOMPARE(rig.model()->rowCount(), 0);
    QCOMPARE(rig.window.frames().size(), 0);
}

void TestTrafficMonitor::followStopsWhenScrolledUp() {
    Rig rig;
    TrafficMonitor* monitor = rig.monitor();
    monitor->show();
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    QScrollBar* bar = rig.ui().tblFrames->verticalScrollBar();
    rig.publish(reads(200));
    monitor->refresh();
    QVERIFY(monitor->following());
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(10); // the operator scrolls up
    QVERIFY(!monitor->following());
    QVERIFY(!rig.ui().btnFollow->isChecked());
    rig.publish(reads(50));
    monitor->refresh();
    QCOMPARE(bar->value(), 10); // left where the operator put it
    QCOMPARE(rig.model()->rowCount(), 500);

    bar->setValue(bar->maximum()); // back at the end: following again
    QVERIFY(monitor->following());
    rig.publish(reads(50));
    monitor->refresh();
    QCOMPARE(bar->value(), bar->maximum());
    bar->setValue(0);
    QVERIFY(!monitor->following());
    rig.ui().btnFollow->click(); // the toggle brings the end back into view
    QCOMPARE(bar->value(), bar->maximum());
}

// Rows captured before the monitor is first opened: with 跟随 on it opens at the newest.
void TestTrafficMonitor::opensAtTheNewestRow() {
    Rig rig;
    rig.publish(reads(200));
    TrafficMonitor* monitor = rig.monitor();
    QVERIFY(monitor->following());
    monitor->show();
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    QScrollBar* bar = rig.ui().tblFrames->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(monitor->following());
    // Made lower once shown (by the desktop, or fitted to the screen): still at the newest.
    const int tallest = bar->maximum();
    monitor->resize(monitor->width(), monitor->minimumSizeHint().height());
    QTRY_VERIFY(bar->maximum() > tallest);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(monitor->following());
    // Every column in sight at the window's default width, the registers last.
    QHeaderView* header = rig.ui().tblFrames->horizontalHeader();
    const int last = FrameTableModel::Registers;
    QVERIFY2(header->sectionViewportPosition(last) + header->sectionSize(last) <=
                 rig.ui().tblFrames->viewport()->width(),
             qPrintable(QString::number(header->sectionViewportPosition(last))));
}

int threadsOfThisProcess() {
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

void TestTrafficMonitor::scrollBarPaintsOnThisThread_data() {
    QTest::addColumn<bool>("monitors");
    QTest::addColumn<bool>("threadsExpected");
    QTest::newRow("monitor's table") << true << false;
    // Shows that the check sees the pool at work: a bar in the default style starts threads.
    QTest::newRow("default style") << false << true;
}

// Following new rows repaints the table's scroll bar ten times a second. Its painting must not
// hand fills to Qt's thread pool: every hand-off wakes other threads and waits for them.
void TestTrafficMonitor::scrollBarPaintsOnThisThread() {
    QFETCH(bool, monitors);
    QFETCH(bool, threadsExpected);
    Rig rig;
    TrafficMonitor* monitor = rig.monitor();
    monitor->resize(900, 700);
    monitor->show();
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    QScrollBar* tableBar = rig.ui().tblFrames->verticalScrollBar();
    rig.publish(reads(200));
    monitor->refresh();
    QApplication::processEvents(); // the bar appears and takes its place
    QVERIFY(tableBar->isVisible());
    QVERIFY(tableBar->height() > 300);
    QScrollBar plain(Qt::Vertical);
    plain.setRange(0, 1000);
    plain.resize(tableBar->size());
    QScrollBar* bar = monitors ? tableBar : &plain;

    QThreadPool::globalInstance()->waitForDone(); // ends its threads: any later one is new
    const int before = threadsOfThisProcess();
    for (int i = 0; i < 5; ++i) {
        rig.publish(reads(20, i * 1000000));
        monitor->refresh();
        plain.setValue(plain.value() + 20);
        QVERIFY(!bar->grab().isNull());
    }
    QVERIFY(tableBar->maximum() > 0);
    QCOMPARE(tableBar->value(), tableBar->maximum());
    QCOMPARE(threadsOfThisProcess() > before, threadsExpected);
}

// The monitor's cells keep their texts' layouts; they must look as the usual delegate paints
// them: every verdict's colour, right-aligned numbers, alternating rows, a selected row.
void TestTrafficMonitor::cellsLookAsUsual() {
    Rig rig;
    TrafficMonitor* monitor = rig.monitor();
    monitor->show();
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    rig.publish(mixed());
    rig.publish(reads(3, 1000000));
    monitor->refresh();
    QTableView* table = rig.ui().tblFrames;
    table->selectRow(2);
    QWidget* cells = table->viewport();
    const QImage kept = cells->grab().toImage();
    const QImage again = cells->grab().toImage(); // now from the kept layouts
    QStyledItemDelegate usual;
    QAbstractItemDelegate* own = table->itemDelegate();
    table->setItemDelegate(&usual);
    const QImage expected = cells->grab().toImage();
    table->setItemDelegate(own);
    QCOMPARE(kept, expected);
    QCOMPARE(again, expected);
}

void TestTrafficMonitor::filtersFromTheControls_data() {
    QTest::addColumn<bool>("faults");
    QTest::addColumn<int>("address");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QStringList>("bytes");
    QTest::newRow("faults only") << true << -1 << ""
                                 << QStringList{hexText(Read7), hexText(ExceptionReply),
                                                hexText(Read1), hexText(badCrc(OkReply1)),
                                                hexText(Read1), QString()};
    QTest::newRow("address 2") << false << 2 << ""
                               << QStringList{hexText(Read2At5), hexText(OkReply2)};
    QTest::newRow("text in the hex")
        << false << -1 << "83 02" << QStringList{hexText(ExceptionReply)};
}

void TestTrafficMonitor::filtersFromTheControls() {
    QFETCH(bool, faults);
    QFETCH(int, address);
    QFETCH(QString, hex);
    QFETCH(QStringList, bytes);
    Rig rig;
    rig.publish(mixed());
    rig.monitor()->refresh();
    rig.ui().chkFaults->setChecked(faults);
    rig.ui().spnAddress->setValue(address);
    rig.ui().txtHex->setText(hex);
    QCOMPARE(rig.column(FrameTableModel::Bytes), bytes);
    // Rows that come later pass the same filter.
    rig.publish(mixed());
    rig.monitor()->refresh();
    QCOMPARE(rig.column(FrameTableModel::Bytes), bytes + bytes);
    // Cleared, every row is back.
    rig.ui().chkFaults->setChecked(false);
    rig.ui().spnAddress->setValue(-1);
    rig.ui().txtHex->clear();
    QCOMPARE(rig.model()->rowCount(), 20);
}

void TestTrafficMonitor::copySelectedRows() {
    Rig rig;
    rig.publish(mixed());
    TrafficMonitor* monitor = rig.monitor();
    monitor->show();
    monitor->refresh();
    QTableView* table = rig.ui().tblFrames;
    table->selectRow(3);
    table->selectionModel()->select(rig.model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString text = monitor->copySelection();
    const QString expected = frameTexts(*rig.model()->frameAt(1)).join(QLatin1Char('\t')) +
                             QLatin1Char('\n') +
                             frameTexts(*rig.model()->frameAt(3)).join(QLatin1Char('\t'));
    QCOMPARE(text, expected);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QVERIFY(text.contains(QStringLiteral("\t异常应答 02 非法数据地址\t")));
}

void TestTrafficMonitor::statusBarAndMonitorAgree() {
    Rig rig;
    rig.publish(mixed());
    rig.publish({exchange(6, Read1, QByteArray(), 500000, -1)});
    rig.monitor()->refresh();
    const TrafficStats& stats = rig.window.stats();
    QCOMPARE(stats.requests(), quint64(6));
    // The status bar's short form and the monitor's lines name the same numbers.
    // The status bar follows at the end of the frame.
    QTRY_VERIFY2(
        rig.window.statusText().endsWith(QStringLiteral("成功 2 / 错误 2 / 超时 2 / 丢失 33.3%")),
        qPrintable(rig.window.statusText()));
    QCOMPARE(rig.ui().lblRequests->text(), QStringLiteral("请求 6"));
    QCOMPARE(rig.ui().lblLoss->text(), QStringLiteral("无应答 2, 丢失 33.3%"));
    QCOMPARE(rig.ui().lblReplies->text(), QStringLiteral("应答: 成功 2, 异常应答 1, CRC错误 1"));
    QCOMPARE(rig.ui().lblTimes->text(),
             QStringLiteral("应答时间 (ms): 最小 8.0 / 平均 10.0 / p50 %1 / p95 %2 / 最大 12.0")
                 .arg(stats.percentileReplyUs(50) / 1000, 0, 'f', 1)
                 .arg(stats.percentileReplyUs(95) / 1000, 0, 'f', 1));
    QVERIFY(rig.ui().lblTimes->text().contains(QStringLiteral("p95 12.0")));

    rig.ui().btnResetStats->click();
    // The status bar follows at the end of the frame.
    QTRY_VERIFY2(
        rig.window.statusText().endsWith(QStringLiteral("成功 0 / 错误 0 / 超时 0 / 丢失 0.0%")),
        qPrintable(rig.window.statusText()));
    QCOMPARE(rig.ui().lblRequests->text(), QStringLiteral("请求 0"));
    QCOMPARE(rig.model()->rowCount(), 12); // the rows are not statistics: they stay
}

void TestTrafficMonitor::saveAll_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::newRow("csv") << "traffic.csv" << QByteArray("\xEF\xBB\xBF\"time\",\"direction\"");
    QTest::newRow("text") << "traffic.log"
                          << (QByteArray("\xEF\xBB\xBF") + frameDateTime(at(0)).toUtf8() + " " +
                              QStringLiteral("发送:").toUtf8());
}

void TestTrafficMonitor::saveAll() {
    QFETCH(QString, name);
    QFETCH(QByteArray, firstLine);
    Rig rig;
    rig.publish(mixed());
    rig.ui().chkFaults->setChecked(true); // a filter shows less; the file has everything
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QSignalSpy saved(rig.monitor(), &TrafficMonitor::saved);
    rig.monitor()->saveTo(path);
    QVERIFY(saved.wait(5000));
    QCOMPARE(saved.first().at(0).toString(), path);
    QVERIFY(saved.first().at(1).toBool());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY2(lines.first().startsWith(firstLine), lines.first().constData());
    const int header = name.endsWith(QLatin1String(".csv")) ? 1 : 0;
    QCOMPARE(lines.size() - 1, header + 10); // the last line ends the file
    QVERIFY(rig.ui().lblWaiting->text().contains(path));

    // A place that cannot be written says so.
    rig.monitor()->saveTo(dir.filePath(QStringLiteral("missing/") + name));
    QVERIFY(saved.wait(5000));
    QVERIFY(!saved.last().at(1).toBool());
    QVERIFY(rig.ui().lblWaiting->text().startsWith(QStringLiteral("保存失败")));
}

void TestTrafficMonitor::ringSizeIsKept_data() {
    QTest::addColumn<QVariant>("stored"); // what ppmscope.ini held from the last run
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing stored") << QVariant() << int(FrameRing::DefaultCapacity);
    QTest::newRow("chosen last time") << QVariant(5000) << 5000;
    QTest::newRow("damaged") << QVariant(QStringLiteral("many")) << int(FrameRing::DefaultCapacity);
    QTest::newRow("below the least") << QVariant(10) << int(FrameRing::DefaultCapacity);
    QTest::newRow("above the most")
        << QVariant(TrafficMonitor::MaxCapacity + 1) << int(FrameRing::DefaultCapacity);
}

// 保留帧数 chosen in the monitor is the ring's size at the next start; a value the spin box
// could not have given is ignored.
void TestTrafficMonitor::ringSizeIsKept() {
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    MemorySettings settings;
    if (stored.isValid()) settings.values[TrafficMonitor::capacityKey()] = stored;
    {
        FakeTransport serial;
        FrmMain* area = new FrmMain(&serial);
        MainWindow window(area, &settings);
        QCOMPARE(window.frames().capacity(), expected);
        QCOMPARE(window.monitor()->ui().spnCapacity->value(), expected);
        // Unchanged: nothing written.
        emit window.monitor()->ui().spnCapacity->editingFinished();
        QCOMPARE(settings.values.value(TrafficMonitor::capacityKey()), stored);
        window.monitor()->ui().spnCapacity->setValue(2500);
        emit window.monitor()->ui().spnCapacity->editingFinished();
        QCOMPARE(window.frames().capacity(), 2500);
        QCOMPARE(settings.values.value(TrafficMonitor::capacityKey()).toInt(), 2500);
    }
    FakeTransport serial;
    FrmMain* area = new FrmMain(&serial);
    MainWindow next(area, &settings);
    QCOMPARE(next.frames().capacity(), 2500);
}

QTEST_MAIN(TestTrafficMonitor)
#include "test_trafficmonitor.moc"
