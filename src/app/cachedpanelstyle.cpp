/*
 * Draws a line edit's panel through the base style into a transparent pixmap, keeps that in the
 * application-wide QPixmapCache, and on later calls only copies it. Other elements, and painters
 * that would scale, rotate, fade or blend the copy, go to the base style directly.
 */
#include "cachedpanelstyle.h"

#include <QPainter>
#include <QPixmapCache>
#include <QStyleOptionFrame>

CachedPanelStyle::CachedPanelStyle(QStyle* base) : QProxyStyle(base) {}

void CachedPanelStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    // A copy is the same only where the painter would put the pixels as they are.
    const bool plain = painter->worldTransform().type() <= QTransform::TxTranslate &&
                       painter->opacity() == 1.0 &&
                       painter->compositionMode() == QPainter::CompositionMode_SourceOver;
    if (element != PE_PanelLineEdit || !frame || !plain || option->rect.isEmpty()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const qreal ratio = painter->device()->devicePixelRatio();
    // Panels with the same key share one pixmap, so whatever changes the pixels has to be part of
    // it. The position is left out, which lets line edits of equal size share a copy.
    const QString key = QStringLiteral("ppm-panel-%1x%2-%3-%4-%5-%6-%7-%8")
                            .arg(option->rect.width())
                            .arg(option->rect.height())
                            .arg(int(option->state))
                            .arg(option->palette.cacheKey())
                            .arg(frame->lineWidth)
                            .arg(int(frame->features))
                            .arg(int(option->direction))
                            .arg(ratio);
    QPixmap panel;
    if (!QPixmapCache::find(key, &panel)) {
        // Sized in device pixels: a 100 x 20 panel at ratio 1.5 needs 150 x 30, and the ratio set
        // next makes it draw at 100 x 20 again.
        panel = QPixmap(option->rect.size() * ratio);
        panel.setDevicePixelRatio(ratio);
        panel.fill(Qt::transparent);
        QStyleOptionFrame at0(*frame);
        at0.rect.moveTo(0, 0);
        QPainter onPanel(&panel);
        onPanel.setRenderHints(painter->renderHints());
        baseStyle()->drawPrimitive(element, &at0, &onPanel, widget);
        onPanel.end();
        QPixmapCache::insert(key, panel);
    }
    painter->drawPixmap(option->rect.topLeft(), panel);
}
