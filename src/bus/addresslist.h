#pragma once
// The bus addresses an operator types for several sensors on one line: "1,3,5-8".
// Items are separated by commas (blanks around them allowed); an item is one address or a
// range "a-b" with a <= b; every address lies in 1..247 (0 is the broadcast, which no sensor
// answers, and 248..255 are reserved). Duplicates are dropped, the order of first mention
// kept. Anything else is refused with a message for people and no list at all.
#include <QList>
#include <QString>
#include <optional>

constexpr int AddressListMax = 247; // every unicast address at most

// The addresses in the order given; nothing and a message in `error` for bad text.
std::optional<QList<int>> parseAddressList(const QString& text, QString* error = nullptr);
// The short form of a list: runs of three or more as ranges ("1,3,5-8").
QString addressListText(const QList<int>& addresses);
