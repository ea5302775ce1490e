// FormStyle: the form's group boxes as the platform draws them, the caption
// in the frame's top edge (the frame's line runs through the caption's middle,
// broken behind it) 8 pixels in from the left; Qt's styles draw the caption
// above the frame. Only the drawing changes: the boxes and their contents
// keep their geometry.
#pragma once

#include <QProxyStyle>
#include <map>
#include <utility>

class QStyleOptionFrame;

class FormStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;

private:
    // How far below the top of its rect the base style draws a group box's
    // frame, by rect height and font height.
    int frameInset(const QStyleOptionFrame& frame, const QWidget* widget) const;
    mutable std::map<std::pair<int, int>, int> FInsets;
};
