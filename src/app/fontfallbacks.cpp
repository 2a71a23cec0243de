#include "fontfallbacks.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QStringList>
#include <QWidget>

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
    const QStringList designed = {QStringLiteral("SimSun"),
                                  QStringLiteral("Noto Sans Mono CJK SC")};
    const QStringList installed = installedFaces(designed);
    f.setFamilies(installed.isEmpty() ? designed : installed);
    f.setPointSize(9);
    return f;
}

QStringList installedFaces(const QStringList& families) {
    // The font list as Qt read it from fontconfig: no further search. By lower-case name, as
    // the stand-ins are kept.
    static const QHash<QString, QString> here = [] {
        QHash<QString, QString> byName;
        for (const QString& family : QFontDatabase::families())
            byName.insert(family.toLower(), family);
        return byName;
    }();
    QStringList faces;
    const auto take = [&faces](const QString& face) {
        const QString installed = here.value(face.toLower());
        if (!installed.isEmpty() && !faces.contains(installed)) faces << installed;
    };
    for (const QString& family : families) {
        if (here.contains(family.toLower()))
            take(family);
        else
            for (const QString& standIn : QFont::substitutes(family))
                take(standIn);
    }
    return faces;
}

InstalledFacesOnly::InstalledFacesOnly() {
    qApp->installEventFilter(this);
}

InstalledFacesOnly::~InstalledFacesOnly() {
    qApp->removeEventFilter(this);
}

bool InstalledFacesOnly::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FontChange && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->testAttribute(Qt::WA_SetFont)) {
            QFont font = w->font();
            const QStringList faces = installedFaces(font.families());
            // The faces set are installed ones: no second change.
            if (!faces.isEmpty() && faces != font.families()) {
                font.setFamilies(faces);
                w->setFont(font);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
