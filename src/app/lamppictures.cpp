#include "lamppictures.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStyle>
#include <QStyleOption>
#include <iterator>
#include <map>

namespace {

struct LampLook {
    QColor disc;
    QColor outline;
    QColor highlight;
    QColor square; // invalid: transparent corners
};

LampLook look(Lamp lamp) {
    const QColor grey(212, 208, 200);
    switch (lamp) {
    case Lamp::NotConnected:
        return {QColor(255, 0, 0), QColor(0, 0, 0), QColor(255, 255, 255), QColor()};
    case Lamp::Yellow:
        return {QColor(250, 238, 2), QColor(112, 100, 0), QColor(255, 252, 196), grey};
    case Lamp::Connected:
        break;
    }
    return {QColor(40, 250, 2), QColor(10, 110, 0), QColor(255, 255, 255), grey};
}

} // namespace

QPixmap lampPicture(Lamp lamp) {
    const LampLook l = look(lamp);
    QPixmap pm(16, 16);
    pm.fill(l.square.isValid() ? l.square : QColor(Qt::transparent));

    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(l.outline, 1.0));
    p.setBrush(l.disc);
    p.drawEllipse(QRectF(1.0, 1.0, 14.0, 14.0));

    // A soft spot of light at the upper left makes the disc read as a lamp.
    QRadialGradient shine(QPointF(5.5, 5.0), 3.0);
    QColor inner = l.highlight;
    QColor outer = l.highlight;
    outer.setAlpha(0);
    shine.setColorAt(0.0, inner);
    shine.setColorAt(0.45, inner);
    shine.setColorAt(1.0, outer);
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(QRectF(2.5, 2.0, 6.0, 6.0));
    return pm;
}

namespace {

QPixmap iconPicture(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(size / 64.0, size / 64.0);

    // Dial face.
    QRadialGradient face(QPointF(26, 24), 40);
    face.setColorAt(0.0, QColor(250, 252, 255));
    face.setColorAt(1.0, QColor(196, 208, 222));
    p.setPen(QPen(QColor(40, 56, 80), 3.0));
    p.setBrush(face);
    p.drawEllipse(QRectF(3, 3, 58, 58));

    // Scale from green (fresh air) over yellow to red (high CO2), 240 degrees.
    const QRectF arc(11, 11, 42, 42);
    const struct {
        QColor c;
        int start;
        int span;
    } bands[] = {{QColor(40, 190, 40), 210, -80},
                 {QColor(240, 200, 0), 130, -80},
                 {QColor(230, 30, 20), 50, -80}};
    for (const auto& b : bands) {
        p.setPen(QPen(b.c, 6.0, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(arc, b.start * 16, b.span * 16);
    }

    // Needle resting in the yellow band.
    p.translate(32, 32);
    p.rotate(-20);
    QPainterPath needle;
    needle.moveTo(-2.5, 0);
    needle.lineTo(0, -22);
    needle.lineTo(2.5, 0);
    needle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 30));
    p.drawPath(needle);
    p.rotate(20);
    p.setBrush(QColor(40, 56, 80));
    p.drawEllipse(QPointF(0, 0), 4.0, 4.0);

    // The legend only where it can be read.
    if (size >= 48) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(40, 56, 80));
        p.drawText(QRectF(-20, 8, 40, 16), Qt::AlignCenter, QStringLiteral("CO\u2082"));
    }
    return pm;
}

} // namespace

namespace {

// Paints each size of the icon when it is first asked for. Nothing is painted while the
// windows are built: where the platform shows no window icon (offscreen, Wayland) nothing
// ever is, and elsewhere only the sizes the desktop asks for, once the window is up.
class GaugeIconEngine : public QIconEngine {
public:
    QIconEngine* clone() const override { return new GaugeIconEngine(*this); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : Sizes)
            sizes << QSize(size, size);
        return sizes;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QSize(drawnSize(size), drawnSize(size)).boundedTo(size);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const int drawn = drawnSize(size);
        QPixmap& kept = pictures_[drawn];
        if (kept.isNull()) kept = iconPicture(drawn);
        QPixmap pm = kept;
        // As a QIcon of added pixmaps does: a larger one is scaled down to the size asked.
        const QSize fits = kept.size().boundedTo(size);
        if (fits != kept.size())
            pm = kept.scaled(fits, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (mode == QIcon::Normal || mode == QIcon::Active) return pm;
        QStyleOption option;
        return QApplication::style()->generatedIconPixmap(mode, pm, &option);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

private:
    static constexpr int Sizes[] = {16, 24, 32, 48, 64, 128, 240};
    // The size drawn for one asked for, as a QIcon of added pixmaps picks: the smallest that
    // is at least as large, else the largest.
    static int drawnSize(const QSize& size) {
        const int want = std::min(size.width(), size.height());
        for (int s : Sizes)
            if (s >= want) return s;
        return Sizes[std::size(Sizes) - 1];
    }
    std::map<int, QPixmap> pictures_;
};

} // namespace

QIcon appIcon() {
    return QIcon(new GaugeIconEngine);
}
