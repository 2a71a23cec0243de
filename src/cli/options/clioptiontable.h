#pragma once
// ppmscope-cli's options and commands as data: each option's name, value name, help text, the
// commands that take it and how its value is checked. The parser, --help and the manual
// page's test (tests/test_manpages.cpp) all read these tables, so none of them can name an
// option the others do not know.
#include "clioptions.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

// A set of commands, one bit per CliCommand.
using CliCommandSet = unsigned;
constexpr CliCommandSet commandBit(CliCommand c) {
    return 1u << unsigned(c);
}
constexpr CliCommandSet AllCommands = ~0u;

struct CliOptionRow {
    // Applies the option's value (none given: nullopt) to the options; on a mistake, the one
    // line that says what is wrong.
    using Check = std::function<std::optional<QString>(
        const QString& name, const std::optional<QString>& value, CliOptions& options)>;
    QString name;      // "--port"
    QString alias;     // "-h", or empty
    QString valueName; // "P"; empty: a flag, which takes no value
    QString help;      // lines of --help, joined by '\n'
    CliCommandSet commands = AllCommands;
    Check check;

    bool global() const { return commands == AllCommands; }
    bool takesValue() const { return !valueName.isEmpty(); }
};

struct CliCommandRow {
    CliCommand command;
    QString synopsis; // "param set INDEX VALUE"
    QString help;     // lines of --help, joined by '\n'
    // The options the synopsis names, as written there ("--raw", "[--tag]"); unset: every
    // option of the command, in the table's order, each in brackets.
    std::optional<QStringList> options;
};

// Every option, global ones first, in the order --help lists them.
const std::vector<CliOptionRow>& cliOptionTable();
// Every form of every command, in the order --help lists them; a command may have several.
const std::vector<CliCommandRow>& cliCommandTable();
// The option called name or alias; nullptr when there is none.
const CliOptionRow* findCliOption(const QString& name);
// The command's words in a form, without its arguments: "param set" of "param set INDEX".
QStringList commandWords(const CliCommandRow& form);
// "the read command", "the scan and identify commands".
QString commandsText(CliCommandSet commands);
// The options a command's synopsis names, as written there: "--raw", "[--tag]".
QStringList synopsisOptions(const CliCommandRow& command);
// The command's words, then its options with their value names: "read [--function 3|4] ...".
QStringList synopsisItems(const CliCommandRow& command);
