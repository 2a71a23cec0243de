/*
 * Composes the HTML of two information boxes and shows both through one opener that returns at
 * once, so callers get no answer back.
 */
#include "helpboxes.h"

#include "version.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStringList>

// The boxes' texts are the main window's (its translation context).

namespace {
void openRichTextBox(QWidget* parent, const QString& title, const QString& text) {
    // open() returns while the box is still on screen, so the box has to live on the heap and free
    // itself; a local object would vanish when this function ends.
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::RichText);
    box->open();
}
} // namespace

void showAboutBox(QWidget* parent) {
    QString text =
        QCoreApplication::translate("MainWindow", "<b>ppmscope %1</b><br>"
                                                  "红外二氧化碳传感器 Modbus RTU 调试工具<br><br>"
                                                  "许可证: %2<br>Qt %3")
            .arg(ppmscopeVersion(), ppmscopeLicense(), QString::fromLatin1(qVersion()));
    // A line with nothing to say is left out, not shown as "(none)".
    const QString homepage = ppmscopeHomepage();
    if (!homepage.isEmpty()) text += QStringLiteral("<br><a href=\"%1\">%1</a>").arg(homepage);
    openRichTextBox(parent, QCoreApplication::translate("MainWindow", "关于 ppmscope"), text);
}

void showKeysBox(QWidget* parent, const QString& keys) {
    QStringList rows;
    // Each line is cut at its first tab only: "打开菜单", a tab and "F10" fill two cells, and a line
    // without a tab leaves the second empty. Both parts are escaped, since a '<' or '&' in them
    // would be read as markup.
    for (const QString& line : keys.split(QLatin1Char('\n')))
        rows << QStringLiteral("<tr><td>%1</td><td>&nbsp;&nbsp;<b>%2</b></td></tr>")
                    .arg(line.section(QLatin1Char('\t'), 0, 0).toHtmlEscaped(),
                         line.section(QLatin1Char('\t'), 1).toHtmlEscaped());
    openRichTextBox(parent, QCoreApplication::translate("MainWindow", "键盘快捷键"),
                    QStringLiteral("<table>") + rows.join(QString()) + QStringLiteral("</table>"));
}
