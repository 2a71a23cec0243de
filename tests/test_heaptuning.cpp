// The allocator's settings: what they keep, where the start-up's blocks come from, and what
// is given back, read from the heap's break and the kernel's map of this process.
#include "heaptuning.h"

#include <QFile>
#include <QtTest>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#include <unistd.h>
#define PPM_GLIBC_HEAP 1
#endif

namespace {

#if PPM_GLIBC_HEAP
std::uintptr_t heapTop() {
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

// The flags of the mapping that holds `address` ("hg": advised for huge pages).
QByteArrayList mappingFlags(const void* address) {
    QFile maps(QStringLiteral("/proc/self/smaps"));
    if (!maps.open(QIODevice::ReadOnly)) return {};
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool ok1 = false, ok2 = false;
            const auto from = line.left(dash).toULongLong(&ok1, 16);
            const auto to = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (ok1 && ok2) inside = at >= from && at < to;
        } else if (inside && line.startsWith("VmFlags:")) {
            return line.mid(8).simplified().split(' ');
        }
    }
    return {};
}
#endif

} // namespace

class TestHeapTuning : public QObject {
    Q_OBJECT

private slots:
    void init();
    void freeSpaceAtTheTopUpToTheThresholdIsKept_data();
    void freeSpaceAtTheTopUpToTheThresholdIsKept();
    void startUpBlocksComeFromOneAdvisedStretch();
};

void TestHeapTuning::init() {
#if !PPM_GLIBC_HEAP
    QSKIP("needs glibc's own allocator (not a sanitizer's)");
#endif
}

void TestHeapTuning::freeSpaceAtTheTopUpToTheThresholdIsKept_data() {
    QTest::addColumn<int>("freedMiB");
    QTest::addColumn<bool>("kept");
    // Either bound fails on glibc's own thresholds, whatever they have grown to: 128 KiB at
    // first, then twice the largest mapped block freed so far.
    QTest::newRow("2 MiB, under the threshold") << 2 << true;
    QTest::newRow("6 MiB, over it") << 6 << false;
}

void TestHeapTuning::freeSpaceAtTheTopUpToTheThresholdIsKept() {
#if PPM_GLIBC_HEAP
    QFETCH(int, freedMiB);
    QFETCH(bool, kept);
    keepHeapWarm();
    // Blocks under the mmap threshold, as a poll's buffers, until the heap has grown by
    // that much; then all freed, the last first.
    const std::uintptr_t start = heapTop();
    std::vector<void*> blocks;
    while (heapTop() < start + (std::uintptr_t(freedMiB) << 20))
        blocks.push_back(std::malloc(96 << 10));
    const std::uintptr_t grown = heapTop();
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
    QCOMPARE(heapTop() == grown, kept);
#endif
}

void TestHeapTuning::startUpBlocksComeFromOneAdvisedStretch() {
#if PPM_GLIBC_HEAP
    beginStartupHeap();
    const std::uintptr_t stretchEnd = heapTop();

    // A block the size of the first paint's buffer comes from the stretch at the heap's top,
    // not from a mapping of its own (those lie far above the heap).
    void* buffer = std::malloc(3 << 20);
    const auto at = reinterpret_cast<std::uintptr_t>(buffer);
    QVERIFY(at < stretchEnd && stretchEnd - at < (32u << 20));
    // From the stretch's first 2 MiB boundary on, advised for huge pages.
    QVERIFY2(mappingFlags(static_cast<char*>(buffer) + (2 << 20)).contains("hg"),
             "advised for huge pages");

    endStartupHeap();
    std::free(buffer);
    // What the start-up did not use is given back at the next free...
    QVERIFY(heapTop() < stretchEnd);
    // ...and a large block the heap has no room for gets a mapping of its own again.
    void* large = std::malloc(8 << 20);
    QVERIFY(reinterpret_cast<std::uintptr_t>(large) >= heapTop() + (32u << 20));
    std::free(large);
#endif
}

QTEST_APPLESS_MAIN(TestHeapTuning)
#include "test_heaptuning.moc"
