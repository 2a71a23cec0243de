// The window's controls name the faces installed for the ones designed (a designed face that
// is not installed is taken as its installed stand-ins), and what they draw is what the
// designed names draw.
#include "fontfallbacks.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

QSet<QString> installedHere() {
    const QStringList all = QFontDatabase::families();
    return QSet<QString>(all.begin(), all.end());
}

// A control as setupUi makes it: its own font, then its text.
template <typename Control> std::unique_ptr<Control> made(const QFont& font, const QString& text) {
    auto control = std::make_unique<Control>();
    control->setFont(font);
    control->setText(text);
    control->resize(420, 60);
    return control;
}

} // namespace

class TestFontFaces : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { installFontFallbacks(); }
    void installedFacesAreInstalled_data();
    void installedFacesAreInstalled();
    void drawnAsDesigned_data();
    void drawnAsDesigned();
};

void TestFontFaces::installedFacesAreInstalled_data() {
    QTest::addColumn<QStringList>("families");
    for (const char* family : {"宋体", "Perpetua Titling MT", "Plantagenet Cherokee"})
        QTest::newRow(family) << QStringList{QString::fromUtf8(family)};
    QTest::newRow("the window's") << windowFont().families();
    QTest::newRow("missing, then stand-ins") << QStringList{"NoSuchFace", "宋体"};
}

void TestFontFaces::installedFacesAreInstalled() {
    QFETCH(QStringList, families);
    const QStringList faces = installedFaces(families);
    QVERIFY2(!faces.isEmpty(), qPrintable(families.join(',')));
    const QSet<QString> here = installedHere();
    for (const QString& face : faces)
        QVERIFY2(here.contains(face), qPrintable(face));
    QCOMPARE(QSet<QString>(faces.begin(), faces.end()).size(), faces.size()); // none twice
    // In the designed order: the first face is the one the designed names are drawn in.
    QFont designed;
    designed.setFamilies(families);
    QFont installed;
    installed.setFamilies(faces);
    QCOMPARE(QFontInfo(installed).family(), QFontInfo(designed).family());
    // A face that is installed is itself, whatever the case it is named in; one that is not
    // and has no stand-ins is nothing.
    QCOMPARE(installedFaces({faces.first().toUpper()}), QStringList{faces.first()});
    QCOMPARE(installedFaces({QStringLiteral("NoSuchFace")}), QStringList());
}

void TestFontFaces::drawnAsDesigned_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("lineEdit");
    QTest::newRow("value box, 宋体 36") << "宋体" << 36 << true;
    QTest::newRow("button text, 宋体 14 bold") << "宋体" << 14 << false;
    QTest::newRow("caption, Perpetua Titling MT 18") << "Perpetua Titling MT" << 18 << false;
    QTest::newRow("unit, Plantagenet Cherokee 18") << "Plantagenet Cherokee" << 18 << false;
}

// The same control made with the designed font, and made while the installed faces are taken:
// the second names installed faces only, and both draw the same pixels.
void TestFontFaces::drawnAsDesigned() {
    QFETCH(QString, family);
    QFETCH(int, points);
    QFETCH(bool, lineEdit);
    QFont font;
    font.setFamilies({family});
    font.setPointSize(points);
    font.setBold(points == 14);
    const QString text = QStringLiteral("二氧化碳浓度值 1234 ppm");
    const auto draw = [&](bool installedOnly) {
        std::unique_ptr<InstalledFacesOnly> taken;
        if (installedOnly) taken = std::make_unique<InstalledFacesOnly>();
        QWidget* control = nullptr;
        std::unique_ptr<QWidget> keep;
        if (lineEdit) {
            auto edit = made<QLineEdit>(font, text);
            control = edit.get();
            keep = std::move(edit);
        } else {
            auto label = made<QLabel>(font, text);
            control = label.get();
            keep = std::move(label);
        }
        const QSet<QString> here = installedHere();
        if (installedOnly)
            for (const QString& face : control->font().families())
                if (!here.contains(face)) return QImage();
        return control->grab().toImage();
    };
    const QImage designed = draw(false);
    const QImage installed = draw(true);
    QVERIFY2(!installed.isNull(), "a face that is not installed is still named");
    QCOMPARE(installed, designed);
}

QTEST_MAIN(TestFontFaces)
#include "test_fontfaces.moc"
