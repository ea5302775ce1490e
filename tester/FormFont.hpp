// The tester's faces: the form's "MS Sans Serif" at 8 points where the
// screen can show its bitmap strikes, a scalable look-alike elsewhere, and a
// proportional face for message boxes on any machine.
#pragma once

#include <QFont>

// The form's font for a screen of the given device pixel ratio. At ratio 1,
// Wine's "MS Sans Serif" (bitmap strikes only, with Windows' metrics: ascent
// 11, line height 13); at any other ratio no strike has the size needed, so
// Liberation Sans, whose widths still fit every caption. 11 pixels either way.
QFont formFont(qreal devicePixelRatio);

// The message boxes' font: the platform's default face where it is
// proportional, Liberation Sans where the platform resolves to a monospaced
// one (fontconfig's sans-serif on a machine with only the Liberation fonts).
QFont messageFont();
