// ppmscope-bench: measured figures for the tool against its virtual sensor and against
// libmodbus. Not a test: it prints numbers and fails only when a run went wrong.
#include "commands.h"
#include "heaptuning.h"

#include <QApplication>
#include <QTextStream>
#include <cstring>

namespace {

// Writes the help to stderr, so stdout carries nothing but figures, and hands back the exit
// status, which lets main end with "return usage()" wherever the command line is not understood.
int usage() {
    QTextStream(stderr)
        << "usage: ppmscope-bench COMMAND [options]\n"
           "  compare   [-n N] [--warmup N] [--rounds R] [--phases]  window vs libmodbus, unpaced\n"
           "  roundtrip [-n N] [--warmup N] [--baud B] [--latency-ms L] [--hidden]  window only, "
           "with phases\n"
           "  peer      [-n N] [--warmup N] [--baud B] [--latency-ms L]  libmodbus only\n"
           "  wire      [-n N] [--warmup N] [--no-peer] [--phases]  paced at 9600 and 19200, "
           "latency 0 and 5\n"
           "  soak      [--seconds S] [--interval-ms I] [--baud B] [--latency-ms L] [--sim PATH] "
           "[--hidden]\n"
           "            [--stall-ms S] [--stall-every K] [--main-window] [--monitor]\n"
           "            [--paints]  (which widgets each tick repaints)\n"
           "            [--peer]  (libmodbus polling at the same period instead of the window)\n"
           "  startup   [--runs R] [--app PATH]\n"
           "  ring      [--frames N]  the traffic monitor's ring filled: its memory\n"
           "  listen    [-n N] [--rounds R]  the bus monitor fed at full speed on a pty, vs a "
           "plain read\n"
           "  cli       [-n N] [--warmup N] [--rounds R] [--cli PATH] [--sim PATH]  ppmscope-cli "
           "vs libmodbus, unpaced\n"
           "  scan      [--rounds R]  BusScan of 1-35 at four rates, three sensors, vs libmodbus\n"
           "  network   [-n N] [--warmup N] [--rounds R] [--baud B]  pty vs TCP bridge vs ser2net "
           "raw/RFC 2217\n"
           "  modbus-server [-n N] [--warmup N] [--rounds R] [--baud B]  the gateway's Modbus TCP "
           "server vs direct RTU\n"
           "  floods    [--seconds S] [--program cli|window|gateway]  each program against each "
           "flood,\n"
           "            raw and RFC 2217: peak RSS, CPU, time to end after SIGTERM\n"
           "  flood-serve [--kind random|sub|iac|open] [--rfc2217]  a flood server alone\n"
           "Run with QT_QPA_PLATFORM=offscreen.\n";
    // 2 marks a bad command line; runCliCompare, runFloods and runListen return 1 when a run went
    // wrong.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication below: startupChild builds its own, and a process can hold
    // only one. Returning here also keeps the child clear of the heap settings and the option
    // check.
    if (argc >= 2 && std::strcmp(argv[1], "startup-child") == 0) return startupChild(argc, argv);
    // Before the application object, which needs a display (bench.sh runs offscreen).
    if (argc < 2 || argv[1][0] == '-') return usage();
    keepHeapWarm(); // the running tool's settings, as main.cpp's once its window is painted
    QApplication app(argc, argv);
    // Read after QApplication is built, which takes the options Qt itself knows (such as
    // -platform) out of the arguments. For "compare --rounds 5", mid(1) leaves compare, --rounds,
    // 5; takeFirst then leaves --rounds, 5 for Options. The argc check above guarantees takeFirst
    // an element.
    QStringList args = QCoreApplication::arguments().mid(1);
    const QString command = args.takeFirst();
    const Options options(args);
    // One list serves all the commands, so "ring --baud 9600" passes the check although the usage
    // text gives ring no such option. A new option has to be added here too, or its command ends
    // with the usage text.
    const QStringList known = {"n",           "warmup",  "rounds",      "baud",     "latency-ms",
                               "no-peer",     "seconds", "interval-ms", "sim",      "runs",
                               "app",         "phases",  "hidden",      "stall-ms", "stall-every",
                               "main-window", "monitor", "cli",         "frames",   "paints",
                               "peer",        "program", "kind",        "rfc2217"};
    // Checked before any command starts, so a misspelt option costs no long run with default
    // values.
    if (!options.unknown(known).isEmpty()) return usage();
    // Names are matched exactly, case included, and the command's result becomes the exit status.
    if (command == "compare") return runCompare(options);
    if (command == "roundtrip") return runRoundtrip(options);
    if (command == "peer") return runPeer(options);
    if (command == "wire") return runWire(options);
    if (command == "soak") return runSoak(options);
    if (command == "startup") return runStartup(options);
    if (command == "cli") return runCliCompare(options);
    if (command == "scan") return runScan(options);
    if (command == "network") return runNetwork(options);
    if (command == "ring") return runRing(options);
    if (command == "listen") return runListen(options);
    if (command == "modbus-server") return runModbusServer(options);
    if (command == "floods") return runFloods(options);
    // Stays in the event loop of the application object above until the process is ended; returns
    // 1 at once if the server cannot listen.
    if (command == "flood-serve") return runFloodServe(options);
    // Reached by an unknown command, and by an empty first argument, which passes the '-' test
    // above.
    return usage();
}
