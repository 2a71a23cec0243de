#include "fontfallbacks.h"

#include <QFont>
#include <QStringList>

void installFontFallbacks() {
    // Song is a serif CJK face; Noto Serif CJK comes with the install step, the
    // others are common alternatives on Linux desktops.
    const QStringList song = {QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC"),
                              QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Sans CJK SC")};
    QFont::insertSubstitutions(QStringLiteral("宋体"), song);

    // The two decorative Latin faces have no Chinese; a plain serif with a serif
    // CJK face behind it keeps captions such as "二氧化碳浓度值" in the same style.
    const QStringList serif = {QStringLiteral("DejaVu Serif"), QStringLiteral("Liberation Serif"),
                               QStringLiteral("Noto Serif CJK SC")};
    QFont::insertSubstitutions(QStringLiteral("Perpetua Titling MT"), serif);
    // "ppm" has to fit its 49-pixel label at 18 points; the plain DejaVu Serif is too wide.
    QFont::insertSubstitutions(QStringLiteral("Plantagenet Cherokee"),
                               QStringList{QStringLiteral("DejaVu Serif Condensed")} + serif);
}

QFont windowFont() {
    // The controls were sized for SimSun 9 pt: Chinese 12 pixels, Latin and blanks
    // exactly half of that (the blanks in "将地址       改为" leave room for a text
    // box). Noto Sans Mono CJK has the same metrics where SimSun is not installed.
    QFont f;
    f.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Sans Mono CJK SC")});
    f.setPointSize(9);
    return f;
}
