// The tester's faces: the form's "MS Sans Serif" at 8 points where the
// screen can show its bitmap strikes, a scalable look-alike elsewhere, and a
// proportional face for message boxes on any machine.
#pragma once

#include <QFont>

// The form's font for a screen of the given device pixel ratio. At ratio 1,
// Wine's "MS Sans Serif" (bitmap strikes only, with Windows' metrics: ascent
// 11, line height 13); at any other ratio no strike has the size needed, so
// Wine's scalable Tahoma, the face Windows itself put in MS Sans Serif's
// place (Liberation Sans where it is missing), set 4 % narrower so that every
// caption fits: at full width Tahoma runs "Console modes:" 2 pixels past its
// label, Liberation Sans 4. 11 pixels each.
QFont formFont(qreal devicePixelRatio);

// The message boxes' font: the platform's default face where it is
// proportional, Liberation Sans where the platform resolves to a monospaced
// one (fontconfig's sans-serif on a machine with only the Liberation fonts).
QFont messageFont();
