#include "trafficmonitor.h"

#include "framecelldelegate.h"
#include "frametablemodel.h"
#include "settingsstore.h"
#include "trafficstats.h"
#include "ui_trafficmonitor.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QString ms(double us) {
    return us < 0 ? QStringLiteral("-") : QString::number(us / 1000.0, 'f', 1);
}

// Flat scroll bars in the window's own colours. Fusion draws a bar's groove and frame as
// gradients and lines as tall as the bar, and Qt's raster engine hands every fill of 96
// lines or more to its thread pool and waits for it. Following new rows moves the bar ten
// times a second: that woke two more threads a dozen times per repaint. Solid rectangles
// are filled on the painting thread alone.
const char* const FlatScrollBars = R"(
QScrollBar { background: palette(window); border: none; margin: 0; }
QScrollBar:vertical { width: 14px; }
QScrollBar:horizontal { height: 14px; }
QScrollBar::handle { background: palette(mid); border: none; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: palette(dark); }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { border: none; background: none; width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)";

// Rows as wide as the traffic makes them: a measurement read and its reply with seven
// registers, a refused request, one without an answer. The columns are sized to these (and
// to their headers) once, so the table never measures its own rows.
QList<LineFrame> widestFrames() {
    const WireTime at = WireTime::now();
    LineFrame request;
    request.direction = FrameDirection::Sent;
    request.at = at;
    request.bytes = QByteArray(8, char(0xAB));
    request.verdict = Verdict::Ok;
    request.address = 247;
    request.function = 3;
    LineFrame reply = request;
    reply.direction = FrameDirection::Received;
    reply.bytes = QByteArray(19, char(0xAB));
    reply.replyUs = 999999;
    reply.registers = QList<uint16_t>(7, 65535);
    LineFrame refused = reply;
    refused.bytes = QByteArray(5, char(0xAB));
    refused.verdict = Verdict::Exception;
    refused.exceptionCode = 2;
    refused.registers.clear();
    refused.late = true;
    LineFrame unanswered = request;
    unanswered.direction = FrameDirection::Received;
    unanswered.bytes.clear();
    unanswered.verdict = Verdict::NoReply;
    LineFrame bad = reply;
    bad.verdict = Verdict::WrongLength;
    bad.registers.clear();
    QList<LineFrame> frames{request, reply, refused, unanswered, bad};
    for (int i = 0; i < frames.size(); ++i)
        frames[i].transaction = quint64(i / 2 + 1);
    return frames;
}

// Each column as wide as its header and the widest of those rows, with the cell's margins.
void sizeColumnsToContent(QTableView* table) {
    FrameRing sample(16);
    for (LineFrame& frame : widestFrames())
        sample.append(std::move(frame));
    FrameTableModel model(&sample);
    model.refresh(false);
    const QFontMetrics cells(table->font());
    const QFontMetrics headers(table->horizontalHeader()->font());
    const int margin =
        2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) + 6;
    // The header's own padding and the sort indicator's room.
    const int headerMargin = margin + 2 * table->style()->pixelMetric(QStyle::PM_HeaderMargin) +
                             table->style()->pixelMetric(QStyle::PM_HeaderMarkSize);
    for (int c = 0; c < model.columnCount(); ++c) {
        int width = headers.horizontalAdvance(model.headerData(c, Qt::Horizontal).toString()) +
                    headerMargin;
        for (int row = 0; row < model.rowCount(); ++row)
            width =
                qMax(width,
                     cells.horizontalAdvance(model.data(model.index(row, c)).toString()) + margin);
        table->horizontalHeader()->resizeSection(c, width);
    }
}

} // namespace

QStringList statsLines(const TrafficStats& s) {
    QStringList replies;
    for (int v = 0; v < int(Verdict::NoReply); ++v)
        if (s.replies(Verdict(v)) || Verdict(v) == Verdict::Ok)
            replies
                << QStringLiteral("%1 %2").arg(verdictText(Verdict(v))).arg(s.replies(Verdict(v)));
    if (s.late()) replies << QCoreApplication::translate("TrafficMonitor", "迟到 %1").arg(s.late());
    QString noReply = QCoreApplication::translate("TrafficMonitor", "无应答 %1, 丢失 %2%")
                          .arg(s.noReply())
                          .arg(s.lossPercent(), 0, 'f', 1);
    if (s.noiseBytes())
        noReply +=
            QCoreApplication::translate("TrafficMonitor", ", 线路噪声 %1 字节").arg(s.noiseBytes());
    return {QCoreApplication::translate("TrafficMonitor", "请求 %1").arg(s.requests()),
            QCoreApplication::translate("TrafficMonitor", "应答: ") +
                replies.join(QStringLiteral(", ")),
            noReply,
            QCoreApplication::translate(
                "TrafficMonitor", "应答时间 (ms): 最小 %1 / 平均 %2 / p50 %3 / p95 %4 / 最大 %5")
                .arg(ms(double(s.minReplyUs())), ms(s.meanReplyUs()), ms(s.percentileReplyUs(50)),
                     ms(s.percentileReplyUs(95)), ms(double(s.maxReplyUs()))),
            QCoreApplication::translate("TrafficMonitor", "每秒 %1 次")
                .arg(s.transactionsPerSecond(), 0, 'f', 1)};
}

TrafficMonitor::TrafficMonitor(FrameRing* ring, TrafficStats* stats, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::TrafficMonitor>()), ring_(ring),
      stats_(stats), model_(new FrameTableModel(ring, this)), timer_(new QTimer(this)) {
    ui_->setupUi(this);
    ui_->spnCapacity->setValue(ring_->capacity());

    QTableView* table = ui_->tblFrames;
    table->setModel(model_);
    // Fixed row heights and column widths: the table never measures its 100 000 rows.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    table->verticalHeader()->hide();
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    sizeColumnsToContent(table);
    header->setStretchLastSection(true);
    // Wide enough to show every column, the last one (the registers) included.
    const int columns =
        header->length() + table->verticalScrollBar()->sizeHint().width() + 2 * table->frameWidth();
    const QMargins margins = layout()->contentsMargins();
    const int room = columns + margins.left() + margins.right();
    if (room > width()) resize(room, height());
    // Cells are never elided: eliding measures every cell's text on every paint.
    table->setTextElideMode(Qt::ElideNone);
    table->setItemDelegate(new FrameCellDelegate(table));
    for (QScrollBar* bar : {table->verticalScrollBar(), table->horizontalScrollBar()})
        bar->setStyleSheet(QLatin1String(FlatScrollBars));

    timer_->setInterval(RefreshMs);
    connect(timer_, &QTimer::timeout, this, &TrafficMonitor::refresh);

    connect(ui_->btnPause, &QPushButton::toggled, this, [this](bool paused) {
        if (!paused) refresh();
        showWaiting();
    });
    connect(ui_->btnFollow, &QPushButton::toggled, this, [this](bool on) {
        if (on) {
            scrolling_ = true;
            ui_->tblFrames->scrollToBottom();
            scrolling_ = false;
        }
    });
    connect(ui_->chkListen, &QCheckBox::toggled, this, &TrafficMonitor::listenToggled);
    connect(ui_->btnDevices, &QPushButton::clicked, this, &TrafficMonitor::devicesRequested);
    connect(ui_->btnClear, &QPushButton::clicked, this, [this] {
        ring_->clear();
        refresh();
    });
    connect(ui_->chkFaults, &QCheckBox::toggled, this, &TrafficMonitor::applyFilter);
    connect(ui_->spnAddress, &QSpinBox::valueChanged, this, &TrafficMonitor::applyFilter);
    connect(ui_->txtHex, &QLineEdit::textChanged, this, &TrafficMonitor::applyFilter);
    connect(ui_->btnCopy, &QPushButton::clicked, this, &TrafficMonitor::copySelection);
    auto* copy = new QShortcut(QKeySequence::Copy, table);
    connect(copy, &QShortcut::activated, this, &TrafficMonitor::copySelection);
    connect(ui_->btnSave, &QPushButton::clicked, this, &TrafficMonitor::askSavePath);
    ui_->spnCapacity->setRange(MinCapacity, MaxCapacity);
    ui_->spnCapacity->setValue(ring_->capacity());
    connect(ui_->spnCapacity, &QSpinBox::editingFinished, this, [this] {
        const int frames = ui_->spnCapacity->value();
        if (frames == ring_->capacity()) return;
        ring_->setCapacity(frames);
        refresh();
        emit capacityChosen(frames);
    });
    connect(ui_->btnResetStats, &QPushButton::clicked, this, [this] {
        stats_->reset();
        showStats();
    });
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &TrafficMonitor::onScrolled);
    // Following stays at the newest row whatever changes the range: the window's size given
    // after it is shown (by the desktop, or fitted to the screen), a filter, new rows.
    connect(table->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int most) {
        if (!following()) return;
        scrolling_ = true;
        ui_->tblFrames->verticalScrollBar()->setValue(most);
        scrolling_ = false;
    });
    showStats();
    showWaiting();
}

TrafficMonitor::~TrafficMonitor() = default;

void TrafficMonitor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    timer_->start();
    // Opened while following: at the newest row, once the table has its height (it gets it
    // when the layout runs, after this event).
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!following()) return;
            scrolling_ = true;
            ui_->tblFrames->scrollToBottom();
            scrolling_ = false;
        },
        Qt::QueuedConnection);
}

void TrafficMonitor::hideEvent(QHideEvent* event) {
    timer_->stop(); // the ring goes on capturing; nothing to draw
    QWidget::hideEvent(event);
}

void TrafficMonitor::keepChoicesIn(SettingsStore* settings) {
    settings_ = settings;
    if (!settings) return;
    // Kept values out of range (a damaged or edited file) leave the control as designed.
    const auto flag = [settings](const char* key, bool fallback) {
        const QVariant kept = settings->value(QLatin1String(key));
        return kept.isValid() ? kept.toBool() : fallback;
    };
    setFollowing(flag("monitor/follow", following()));
    ui_->chkFaults->setChecked(flag("monitor/errorsOnly", ui_->chkFaults->isChecked()));
    ui_->spnAddress->setValue(
        settings->intValue(QStringLiteral("monitor/address"), ui_->spnAddress->value(),
                           ui_->spnAddress->minimum(), ui_->spnAddress->maximum()));
    ui_->txtHex->setText(
        settings->value(QStringLiteral("monitor/bytes"), ui_->txtHex->text()).toString().left(200));
    ui_->spnCapacity->setValue(ring_->capacity());

    // Only what the operator does is kept: following that scrolling up turned off is not.
    connect(ui_->btnFollow, &QPushButton::clicked, this,
            [this](bool on) { settings_->setValue(QStringLiteral("monitor/follow"), on); });
    connect(ui_->chkFaults, &QCheckBox::toggled, this,
            [this](bool on) { settings_->setValue(QStringLiteral("monitor/errorsOnly"), on); });
    connect(ui_->spnAddress, &QSpinBox::valueChanged, this, [this](int address) {
        settings_->setValue(QStringLiteral("monitor/address"), address);
    });
    connect(ui_->txtHex, &QLineEdit::textChanged, this, [this](const QString& bytes) {
        settings_->setValue(QStringLiteral("monitor/bytes"), bytes);
    });
}

bool TrafficMonitor::following() const {
    return ui_->btnFollow->isChecked();
}

void TrafficMonitor::setFollowing(bool on) {
    ui_->btnFollow->setChecked(on);
}

void TrafficMonitor::onScrolled(int value) {
    if (scrolling_) return;
    // Scrolling up stops following; back at the end it starts again.
    const bool atEnd = value >= ui_->tblFrames->verticalScrollBar()->maximum();
    if (atEnd != following()) setFollowing(atEnd);
}

void TrafficMonitor::showListening(bool on) {
    const QSignalBlocker quiet(ui_->chkListen);
    ui_->chkListen->setChecked(on);
}

void TrafficMonitor::refresh() {
    const bool changed = model_->refresh(ui_->btnPause->isChecked());
    if (changed && following()) {
        scrolling_ = true;
        ui_->tblFrames->scrollToBottom();
        scrolling_ = false;
    }
    // The figures change with every reply; twice a second is as fast as anyone reads them,
    // and each change lays the statistics' box out again.
    if (++ticks_ % StatsEvery == 0 || !timer_->isActive()) showStats();
    showWaiting();
}

void TrafficMonitor::showStats() {
    const QStringList lines = statsLines(*stats_);
    ui_->lblRequests->setText(lines[0]);
    ui_->lblReplies->setText(lines[1]);
    ui_->lblLoss->setText(lines[2]);
    ui_->lblTimes->setText(lines[3]);
    ui_->lblRate->setText(lines[4]);
}

void TrafficMonitor::showWaiting() {
    const QString shown = tr("%1 行").arg(model_->rowCount());
    ui_->lblWaiting->setText(ui_->btnPause->isChecked()
                                 ? shown + tr(", 已暂停, %1 行等待显示").arg(model_->waiting())
                                 : shown);
}

void TrafficMonitor::applyFilter() {
    FrameFilter filter;
    filter.faultsOnly = ui_->chkFaults->isChecked();
    filter.address = ui_->spnAddress->value();
    filter.hex = ui_->txtHex->text();
    model_->setFilter(filter);
    if (following()) ui_->tblFrames->scrollToBottom();
    showWaiting();
}

QString TrafficMonitor::copySelection() {
    QList<int> rows;
    const QModelIndexList selected = ui_->tblFrames->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected)
        rows << index.row();
    const QString text = model_->rowsText(rows);
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    return text;
}

void TrafficMonitor::askSavePath() {
    auto* dialog = new QFileDialog(this, tr("保存通信记录"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters({QStringLiteral("CSV (*.csv)"), tr("文本 (*.txt)")});
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    if (settings_)
        dialog->setDirectory(
            settings_->value(QStringLiteral("monitor/saveFolder"), QDir::homePath()).toString());
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString& filter) {
        dialog->setDefaultSuffix(filter.contains(QLatin1String("*.txt")) ? QStringLiteral("txt")
                                                                         : QStringLiteral("csv"));
    });
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        if (settings_)
            settings_->setValue(QStringLiteral("monitor/saveFolder"),
                                QFileInfo(path).absolutePath());
        saveTo(path);
    });
    dialog->open(); // polling and capture go on meanwhile
}

void TrafficMonitor::saveTo(const QString& path) {
    const FrameFileFormat format = path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)
                                       ? FrameFileFormat::Csv
                                       : FrameFileFormat::Text;
    // A copy of the ring (its frames share their bytes) is written on a worker thread, so a
    // slow disk never holds up the line.
    struct Outcome {
        bool ok;
        QString error;
    };
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher, path] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        ui_->lblWaiting->setText(outcome.ok ? tr("已保存: %1").arg(path)
                                            : tr("保存失败: %1").arg(outcome.error));
        emit saved(path, outcome.ok, outcome.error);
    });
    watcher->setFuture(QtConcurrent::run([copy = *ring_, path, format] {
        QString error;
        const bool ok = saveFrames(path, copy, format, &error);
        return Outcome{ok, error};
    }));
}
