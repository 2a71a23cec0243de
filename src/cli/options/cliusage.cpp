// ppmscope-cli --help, written from the option and command tables.
#include "clioptions.h"
#include "clioptiontable.h"

#include <QSet>

namespace {

constexpr int OptionHelpColumn = 19;
constexpr int CommandHelpColumn = 27;
// A line may fill all 92 columns. The limit applies to the synopsis only, and help text is printed
// with the line breaks its table gives it.
constexpr int Width = 92;

// head at indent, then the help's lines from column; a head too long for the column puts the
// help on the lines below.
void entry(QString& out, int indent, const QString& head, const QString& help, int column) {
    QString line = QString(indent, QLatin1Char(' ')) + head;
    const QStringList lines = help.split(QLatin1Char('\n'));
    // A head that just reaches the column also moves the help down, or the two would touch. With
    // indent 2 and column 19, a 16-character head still shares its line and a 17-character one
    // does not.
    if (line.size() >= column) {
        out += line + QLatin1Char('\n');
        line.clear();
    }
    // Clearing the line after each pass makes leftJustified pad the later help lines with blanks
    // alone. Empty help still splits into one empty string, so a short head is printed even then.
    for (const QString& text : lines) {
        out += line.leftJustified(column) + text + QLatin1Char('\n');
        line.clear();
    }
}

// The synopsis's items wrapped at Width; the last line is left open for the help.
QString wrapped(const QStringList& items) {
    QString out;
    QString line = QStringLiteral("  ");
    for (const QString& item : items) {
        // The trimmed test keeps the first item on the opening line however long it is. At 80
        // characters, an 11-character item fits (80 + 1 + 11 = 92) and a 12-character one starts a
        // new line.
        if (line.trimmed().size() > 0 && line.size() + 1 + item.size() > Width) {
            out += line + QLatin1Char('\n');
            line = QString(12, QLatin1Char(' '));
        } else if (!line.trimmed().isEmpty()) {
            line += QLatin1Char(' ');
        }
        line += item;
    }
    return out + line;
}

QString optionHead(const CliOptionRow& optionRow) {
    // Name "--port" with value name "P" gives "--port P"; an alias follows the value name, after a
    // comma.
    QString head = optionRow.name;
    if (optionRow.takesValue()) head += QLatin1Char(' ') + optionRow.valueName;
    if (!optionRow.alias.isEmpty()) head += QStringLiteral(", ") + optionRow.alias;
    return head;
}

} // namespace

QString cliUsage() {
    QString out = QStringLiteral("Usage: ppmscope-cli [options] COMMAND [ARGS]\n"
                                 "Talks Modbus RTU to the infrared CO2 sensor on a serial line.\n"
                                 "\n"
                                 "Options:\n");
    for (const CliOptionRow& optionRow : cliOptionTable())
        if (optionRow.global())
            entry(out, 2, optionHead(optionRow), optionRow.help, OptionHelpColumn);

    out += QStringLiteral("\nCommands:\n");
    // Each option is explained under the first form of its command that names it.
    QSet<QString> explained;
    for (const CliCommandRow& command : cliCommandTable()) {
        const QString synopsis = wrapped(synopsisItems(command));
        // Only the last synopsis line shares its row with the help. Without a break lastIndexOf
        // gives -1, so left(0) adds nothing and mid(0) passes the whole synopsis on. Its indent is
        // already in the text, hence indent 0 below.
        const qsizetype lastBreak = synopsis.lastIndexOf(QLatin1Char('\n'));
        out += synopsis.left(lastBreak + 1);
        entry(out, 0, synopsis.mid(lastBreak + 1), command.help, CommandHelpColumn);
        for (QString name : synopsisOptions(command)) {
            if (name.startsWith(QLatin1Char('['))) name = name.mid(1, name.size() - 2);
            // The key holds the command as well as the option, so an option that two commands take
            // is explained under both.
            const QString key = QStringLiteral("%1 %2").arg(int(command.command)).arg(name);
            const CliOptionRow* optionRow = findCliOption(name);
            if (!optionRow || explained.contains(key)) continue;
            explained << key;
            entry(out, 4, optionHead(*optionRow), optionRow->help, CommandHelpColumn);
        }
    }

    out += QStringLiteral(
        "\n"
        "Exit status: 0 ok, 2 bad usage or value, 3 port cannot be opened, 4 no reply,\n"
        "5 bad reply or read-back differs, 6 exception reply; scan and identify: 4 when\n"
        "nothing answered, 5 or 6 when an answer was not clean; calibrate: 0 passed, 5 failed\n"
        "and put back, 3 or 4 a line fault, 130 interrupted and put back.\n");
    return out;
}
