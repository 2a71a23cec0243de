// The programs' command line before any window: --version and --help without a display,
// and a start without a display that says so instead of aborting in silence.
#include "settingsstore.h"
#include "startoptions.h"
#include "version.h"

#include <QProcess>
#include <QtTest>

namespace {

// Starts the real programs as child processes with the display variables taken out, then checks
// how they end and what they print. runWithoutDisplay() does each run and returns a Run, which
// describe() turns into the message of a failed check. Two tests call the start functions directly
// instead: missingDisplay() with platform and display names, chosenLanguage() with settings in
// memory. The deadline is in milliseconds and keeps a program that opens its window after all from
// hanging the test.
constexpr int ProgramDeadline = 10000;

struct Run {
    // Starts out as a failure, so a Run that was not filled in cannot pass for a normal end with
    // status 0.
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out;
    QString err;
};

// Runs a program to its end (killed at the deadline), with no display in its environment but
// `display` as DISPLAY when given.
Run runWithoutDisplay(const QString& program, const QStringList& args, const QString& platform,
                      const QString& display = QString()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // Rules from the caller's environment could add or hide log lines, and windowWithoutDisplay()
    // counts the lines on standard error.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    // Null and empty differ here: null leaves the variable unset, so Qt picks its default
    // platform, while an empty string would set it to nothing.
    if (platform.isNull())
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run run;
    if (!process.waitForFinished(ProgramDeadline)) {
        process.kill();
        // kill() does not wait. The exit status and the last output can be read once the process
        // has really ended.
        process.waitForFinished(ProgramDeadline);
        run.err = QStringLiteral("(killed at the deadline)\n");
    }
    run.status = process.exitStatus();
    run.code = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    // Appended, so that the note on the deadline stays in front of what the program said.
    run.err += QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QByteArray describe(const Run& run) {
    // Both outputs go into one arg() call: a text such as %4 inside the program's standard output
    // is then left as it is, not taken for a placeholder.
    return QStringLiteral("status %1, code %2\nstdout: %3\nstderr: %4")
        .arg(run.status == QProcess::NormalExit ? "normal" : "crash")
        .arg(run.code)
        .arg(run.out, run.err)
        .toLocal8Bit();
}

} // namespace

// QTest runs each test slot once for every row of the slot with the same name and _data at its
// end. Rows share nothing but the process: each child gets an environment built afresh.
class TestStartOptions : public QObject {
    Q_OBJECT
private slots:
    void missingDisplay_data();
    void missingDisplay();
    void versionIsTheProjects();
    void programVersion_data();
    void programVersion();
    void helpWithoutDisplay_data();
    void helpWithoutDisplay();
    void windowWithoutDisplay_data();
    void windowWithoutDisplay();
    void displayThatDoesNotAnswer();
    void chosenLanguage_data();
    void chosenLanguage();
    void emptyFolders_data();
    void emptyFolders();
    void badUsageExitsTwo_data();
    void badUsageExitsTwo();
};

void TestStartOptions::missingDisplay_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<bool>("missing");

    // An empty platform stands for Qt's own choice, which needs a display in this table.
    QTest::newRow("default, nothing set") << ""
                                          << ""
                                          << "" << true;
    QTest::newRow("xcb, nothing set") << "xcb"
                                      << ""
                                      << "" << true;
    QTest::newRow("wayland, nothing set") << "wayland"
                                          << ""
                                          << "" << true;
    // A list of platforms is tried in turn, so the display is missing when no entry can do without
    // one. Compare the row that falls back to offscreen.
    QTest::newRow("wayland then xcb, nothing set") << "wayland;xcb"
                                                   << ""
                                                   << "" << true;
    // What follows the colon is the plugin's arguments; the name before it decides.
    QTest::newRow("xcb with plugin arguments") << "xcb:nograb"
                                               << ""
                                               << "" << true;
    // A display that is named counts as present, whether or not a server answers there.
    // displayThatDoesNotAnswer() covers the silent one.
    QTest::newRow("default, X11 display") << ""
                                          << ":0"
                                          << "" << false;
    QTest::newRow("xcb, X11 display") << "xcb"
                                      << ":1"
                                      << "" << false;
    QTest::newRow("default, Wayland display") << ""
                                              << ""
                                              << "wayland-0" << false;
    QTest::newRow("offscreen") << "offscreen"
                               << ""
                               << "" << false;
    QTest::newRow("minimal") << "minimal"
                             << ""
                             << "" << false;
    QTest::newRow("vnc with a port") << "vnc:size=800x600"
                                     << ""
                                     << "" << false;
    // One entry that needs no display is enough to let the start go ahead.
    QTest::newRow("xcb, falling back to offscreen") << "xcb;offscreen"
                                                    << ""
                                                    << "" << false;
}

void TestStartOptions::missingDisplay() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(bool, missing);
    // The leading :: picks the function under test; without it the name would mean this slot,
    // which takes no arguments.
    const QString why = ::missingDisplay(platform, display, wayland);
    // An empty reason means that the start can go on.
    QCOMPARE(!why.isEmpty(), missing);
    if (missing) {
        QVERIFY2(why.contains(QStringLiteral("xvfb-run")), qPrintable(why));
        // The reason is a single line without its line end, to fit the one-line error that
        // windowWithoutDisplay() expects.
        QVERIFY2(!why.contains(QLatin1Char('\n')), qPrintable(why));
    }
}

void TestStartOptions::versionIsTheProjects() {
    QCOMPARE(ppmscopeVersion(), QStringLiteral(PPM_PROJECT_VERSION));
}

void TestStartOptions::programVersion_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("argument");
    QTest::newRow("ppmscope --version") << PPM_APP_BINARY << "ppmscope"
                                        << "--version";
    QTest::newRow("ppmscope -v") << PPM_APP_BINARY << "ppmscope"
                                 << "-v";
    QTest::newRow("ppmscope-sim --version") << PPM_SIM_BINARY << "ppmscope-sim"
                                            << "--version";
}

void TestStartOptions::programVersion() {
    QFETCH(QString, program);
    QFETCH(QString, name);
    QFETCH(QString, argument);
    // Without a display too: the window program answers before any window exists.
    const Run run = runWithoutDisplay(program, {argument}, QStringLiteral("xcb"));
    QVERIFY2(run.status == QProcess::NormalExit && run.code == 0, describe(run));
    // The whole output is compared, so any extra line on standard output fails the test.
    QCOMPARE(run.out, name + QLatin1Char(' ') + QStringLiteral(PPM_PROJECT_VERSION) + '\n');
}

void TestStartOptions::helpWithoutDisplay_data() {
    QTest::addColumn<QString>("platform"); // null: QT_QPA_PLATFORM unset
    QTest::addColumn<QString>("argument");
    QTest::newRow("default platform, --help") << QString() << "--help";
    QTest::newRow("xcb, --help") << "xcb"
                                 << "--help";
    // Split at the space into two arguments: help must win even when an option that would start a
    // simulation comes first.
    QTest::newRow("xcb, -h after another option") << "xcb"
                                                  << "--simulate -h";
}

void TestStartOptions::helpWithoutDisplay() {
    QFETCH(QString, platform);
    QFETCH(QString, argument);
    const Run run = runWithoutDisplay(PPM_APP_BINARY, argument.split(' '), platform);
    QVERIFY2(run.status == QProcess::NormalExit && run.code == 0, describe(run));
    QVERIFY2(run.out.startsWith(QStringLiteral("Usage: ")), describe(run));
    // A sample of the options, enough to tell the program's own help from a bare usage line.
    for (const char* option : {"--config-dir", "--simulate", "--verbose", "--version", "--lang"})
        QVERIFY2(run.out.contains(QLatin1String(option)), describe(run));
}

void TestStartOptions::windowWithoutDisplay_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("args");
    // The null string leaves the platform to Qt, as on a user's machine where nothing is set.
    QTest::newRow("default platform") << QString() << QStringList();
    QTest::newRow("xcb") << "xcb" << QStringList();
    QTest::newRow("xcb, --simulate") << "xcb" << QStringList{"--simulate"};
    QTest::newRow("xcb, --verbose") << "xcb" << QStringList{"--verbose"};
    QTest::newRow("wayland then xcb") << "wayland;xcb" << QStringList();
}

void TestStartOptions::windowWithoutDisplay() {
    QFETCH(QString, platform);
    QFETCH(QStringList, args);
    const Run run = runWithoutDisplay(PPM_APP_BINARY, args, platform);
    QVERIFY2(run.status == QProcess::NormalExit, describe(run)); // not by a signal (abort)
    QVERIFY2(run.code == 2, describe(run));
    // The complaint belongs on standard error; a script reading standard output gets nothing.
    QCOMPARE(run.out, QString());
    // One line, on what is missing and what serves instead.
    QVERIFY2(run.err.endsWith('\n') && run.err.count('\n') == 1, describe(run));
    // The wording separates this end from bad usage, which also exits with 2.
    QVERIFY2(run.err.startsWith(QStringLiteral("ppmscope: no X11 or Wayland display")),
             describe(run));
    QVERIFY2(run.err.contains(QStringLiteral("xvfb-run")), describe(run));
    QVERIFY2(run.err.contains(QStringLiteral("ppmscope-cli")), describe(run));
}

void TestStartOptions::displayThatDoesNotAnswer() {
    // DISPLAY is set, so the start goes ahead and Qt gives up; without --verbose its reason
    // must still reach the user, with the warning on the display that explains it.
    const QString display =
        QStringLiteral(":%1").arg(4000 + QCoreApplication::applicationPid() % 1000);
    // An X server on this machine listens at a socket file named after its number, here X4345;
    // mid(1) drops the colon. If the file exists, something might answer and the test would prove
    // nothing.
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X") + display.mid(1)));
    const Run run = runWithoutDisplay(PPM_APP_BINARY, {}, QStringLiteral("xcb"), display);
    // Qt ends the process itself when no platform plugin can be loaded, usually by an abort, so a
    // crash is as good as a status other than 0.
    QVERIFY2(run.status == QProcess::CrashExit || run.code != 0, describe(run));
    QVERIFY2(run.err.contains(QStringLiteral("could not connect to display ") + display),
             describe(run));
    QVERIFY2(run.err.contains(QStringLiteral("platform plugin")), describe(run));
}

void TestStartOptions::chosenLanguage_data() {
    QTest::addColumn<QString>("commandLine"); // empty: no --lang
    QTest::addColumn<QVariant>("kept");       // invalid: nothing kept
    QTest::addColumn<int>("language");
    // The enum travels as an int, a type that QTest columns and QCOMPARE already know.
    const int zh = int(UiLanguage::Chinese);
    const int en = int(UiLanguage::English);
    QTest::newRow("nothing: Chinese") << QString() << QVariant() << zh;
    QTest::newRow("kept English") << QString() << QVariant("en") << en;
    QTest::newRow("kept Chinese") << QString() << QVariant("zh") << zh;
    QTest::newRow("--lang en") << "en" << QVariant() << en;
    QTest::newRow("--lang zh over kept English") << "zh" << QVariant("en") << zh;
    // Capitals on purpose: the code is matched without regard to case.
    QTest::newRow("--lang en over kept Chinese") << "EN" << QVariant("zh") << en;
    // A kept value that is no known code counts as nothing kept, and the start goes on in Chinese
    // instead of failing.
    QTest::newRow("kept damaged") << QString() << QVariant("english!") << zh;
    QTest::newRow("kept a number") << QString() << QVariant(7) << zh;
}

// Chinese unless English is asked for, whatever the system's locale says.
void TestStartOptions::chosenLanguage() {
    QFETCH(QString, commandLine);
    QFETCH(QVariant, kept);
    QFETCH(int, language);
    const QLocale before;
    // With an English locale as the default, a Chinese result cannot have come from the system.
    // The earlier default is put back at the end for the tests that follow.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    MemorySettings settings;
    // An invalid value means that the key is absent, which is not the same as a key holding an
    // empty value.
    if (kept.isValid()) settings.setValue(languageKey(), kept);
    const auto asked =
        commandLine.isEmpty() ? std::optional<UiLanguage>() : languageFromCode(commandLine);
    QCOMPARE(int(::chosenLanguage(asked, &settings)), language);
    // Settings may be null: then the command line decides alone, and a kept language has no say.
    QCOMPARE(int(::chosenLanguage(asked, nullptr)), asked ? int(*asked) : int(UiLanguage::Chinese));
    QLocale::setDefault(before);
}

void TestStartOptions::badUsageExitsTwo_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("a language the tool does not have")
        << QStringList{"--lang", "fr"} << "--lang takes zh (Chinese) or en (English)";
    // 10 ms lies below the lower bound of 50.
    QTest::newRow("a period out of range")
        << QStringList{"--poll", "10"} << "--poll takes a period of 50 to 60000 ms";
    QTest::newRow("an unknown option")
        << QStringList{"--no-such-option"} << "Unknown option 'no-such-option'";
}

// Bad usage ends the start with one line saying what is wrong and status 2, as for the
// command line programs.
void TestStartOptions::badUsageExitsTwo() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    // The offscreen platform rules out the missing display, which ends with status 2 as well and
    // would hide whether the usage was checked.
    const Run run = runWithoutDisplay(PPM_APP_BINARY, arguments, QStringLiteral("offscreen"));
    QVERIFY2(run.status == QProcess::NormalExit && run.code == 2, describe(run));
    QVERIFY2(run.err.contains(said), describe(run));
}

// An empty folder name is a mistake, said at once: not the program's folder, not no recording.
void TestStartOptions::emptyFolders_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("--record") << "--record";
    QTest::newRow("--config-dir") << "--config-dir";
}

void TestStartOptions::emptyFolders() {
    QFETCH(QString, option);
    // The null string reaches the program as an argument of no characters, as "" does in a shell.
    // The option therefore has its value, and it is the value that gets refused.
    const Run run =
        runWithoutDisplay(PPM_APP_BINARY, {option, QString()}, QStringLiteral("offscreen"));
    // Status 1 here, not the 2 of bad usage: the command line could be read, but the folder cannot
    // be used.
    QVERIFY2(run.status == QProcess::NormalExit && run.code == 1, describe(run));
    QVERIFY2(run.err.contains(option + QStringLiteral(" takes a folder, not an empty name")),
             describe(run));
}

// The platform this test runs on does not reach the children, as runWithoutDisplay() sets or
// removes it for each of them.
QTEST_MAIN(TestStartOptions)
#include "test_startoptions.moc"
