/*
 * Turns typed address lists into numbers and back into short text. parseAddressList() splits at
 * commas, reads each item as a range whose ends may be equal, and stops at the first bad item
 * without returning a partial list. addressListText() does the reverse, folding runs into ranges.
 */
#include "addresslist.h"

#include "protocol.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

namespace {

// The translation context of the parse errors (this file has no QObject to lend one).
struct AddressList {
    Q_DECLARE_TR_FUNCTIONS(AddressList)
};

// A whole decimal number of at most four digits (larger can never be an address), or none.
std::optional<int> number(const QString& text) {
    // The pattern lets only digits through; toInt() alone would also take a sign, as in "+5".
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    return text.toInt();
}

bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

bool inRange(int address) {
    return address >= 1 && address <= int(modbus::LastSettableAddress);
}

} // namespace

std::optional<QList<int>> parseAddressList(const QString& text, QString* error) {
    QList<int> addresses;
    QSet<int> seen;
    const QString trimmed = text.trimmed();
    // Handled apart because splitting an empty text yields one empty item, which would be blamed
    // on a comma.
    if (trimmed.isEmpty()) {
        fail(error, AddressList::tr("请输入地址, 例如 1,3,5-8"));
        return std::nullopt;
    }
    const QStringList items = trimmed.split(QLatin1Char(','));
    for (const QString& raw : items) {
        const QString item = raw.trimmed();
        if (item.isEmpty()) {
            fail(error, AddressList::tr("地址列表中有空项 (多余的逗号)"));
            return std::nullopt;
        }
        // Only the first dash splits: "1-2-3" leaves "2-3" as the end, which is no number, and
        // "-5" has an empty start; both are refused.
        const int dash = item.indexOf(QLatin1Char('-'));
        std::optional<int> first, last;
        if (dash < 0) {
            first = last = number(item);
        } else {
            first = number(item.left(dash).trimmed());
            last = number(item.mid(dash + 1).trimmed());
        }
        if (!first || !last) {
            fail(
                error,
                AddressList::tr("无法识别 \"%1\": 地址应为 1-247 的整数或范围 (如 5-8)").arg(item));
            return std::nullopt;
        }
        // Checked before expanding, so the loop below runs over at most 247 addresses per item.
        if (!inRange(*first) || !inRange(*last)) {
            fail(error, AddressList::tr("地址 \"%1\" 超出范围 1-247").arg(item));
            return std::nullopt;
        }
        if (*first > *last) {
            fail(error, AddressList::tr("范围 \"%1\" 起点大于终点").arg(item));
            return std::nullopt;
        }
        // Overlaps keep their first place: "5,3-6" gives 5,3,4,6.
        for (int a = *first; a <= *last; ++a)
            if (!seen.contains(a)) {
                seen.insert(a);
                addresses << a;
            }
    }
    if (error) error->clear();
    return addresses;
}

QString addressListText(const QList<int>& addresses) {
    QStringList parts;
    // The loop header has no step; i jumps past each run at the end of the body.
    for (int i = 0; i < addresses.size();) {
        int j = i;
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1)
            ++j;
        // Two neighbours stay separate: 5,6 is written "5,6", while 5,6,7 becomes "5-7".
        // Descending addresses never form a run.
        if (j - i >= 2)
            parts << QStringLiteral("%1-%2").arg(addresses[i]).arg(addresses[j]);
        else
            for (int k = i; k <= j; ++k)
                parts << QString::number(addresses[k]);
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}
