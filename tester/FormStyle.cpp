#include "FormStyle.hpp"

#include <QPainter>
#include <QRegion>
#include <QStyleOption>
#include <QImage>
#include <algorithm>

namespace {

// Where the platform puts a group box's caption: 8 pixels in from the left.
constexpr int kCaptionIndent = 8;

bool plainCaption(const QStyleOptionComplex* option) {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    return box && !box->text.isEmpty() && !(box->subControls & QStyle::SC_GroupBoxCheckBox);
}

}  // namespace

QRect FormStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                const QWidget* widget) const {
    QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    if (control == CC_GroupBox && subControl == SC_GroupBoxLabel && plainCaption(option)) {
        // In from the left where the box is wide enough for it.
        const int room = option->rect.right() - rect.right();
        rect.translate(std::clamp(kCaptionIndent - (rect.left() - option->rect.left()), 0, std::max(room, 0)), 0);
    }
    return rect;
}

int FormStyle::frameInset(const QStyleOptionFrame& frame, const QWidget* widget) const {
    const auto key = std::pair(frame.rect.height(), frame.fontMetrics.height());
    if (const auto known = FInsets.find(key); known != FInsets.end()) return known->second;
    QImage probe(frame.rect.size(), QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    QStyleOptionFrame at = frame;
    at.rect = probe.rect();
    QPainter painter(&probe);
    proxy()->drawPrimitive(PE_FrameGroupBox, &at, &painter, widget);
    painter.end();
    int inset = 0;
    for (bool found = false; inset < probe.height() / 2 && !found; inset += found ? 0 : 1) {
        const auto* row = reinterpret_cast<const QRgb*>(probe.constScanLine(inset));
        found = std::any_of(row, row + probe.width(), [](QRgb pixel) { return qAlpha(pixel) != 0; });
    }
    if (inset == probe.height() / 2) inset = 0;  // nothing drawn near the top
    FInsets.emplace(key, inset);
    return inset;
}

void FormStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                   const QWidget* widget) const {
    if (control != CC_GroupBox || !plainCaption(option))
        return QProxyStyle::drawComplexControl(control, option, painter, widget);
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    const QRect label = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
    QRect frameRect = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget);
    frameRect.setTop(label.center().y());

    QStyleOptionFrame frame;
    frame.QStyleOption::operator=(*box);
    frame.rect = frameRect;
    frame.features = box->features;
    frame.lineWidth = box->lineWidth;
    frame.midLineWidth = box->midLineWidth;
    // The base style may draw its frame some way below the top of the rect it
    // is given (Fusion leaves room for a caption there): the frame is handed
    // a rect that puts its top line through the caption's middle.
    frame.rect.setTop(frame.rect.top() - frameInset(frame, widget));
    painter->save();
    // The line breaks behind the caption, a pixel either side of it.
    painter->setClipRegion(QRegion(option->rect).subtracted(QRegion(label.adjusted(-1, 0, 1, 0))));
    proxy()->drawPrimitive(PE_FrameGroupBox, &frame, painter, widget);
    painter->restore();

    const bool enabled = box->state & State_Enabled;
    proxy()->drawItemText(painter, label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box->palette,
                          enabled, box->text, QPalette::WindowText);
}
