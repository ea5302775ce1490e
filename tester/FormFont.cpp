#include "FormFont.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>

namespace {

const QString kBitmapFace = QStringLiteral("MS Sans Serif");
const QString kScalableFace = QStringLiteral("Tahoma");
const QString kFallbackFace = QStringLiteral("Liberation Sans");  // fonts-liberation

// Wine's faces are not in fontconfig's list: each is loaded from its file,
// once. True when the face is there to use.
bool wineFaceLoaded(const QString& family, const char* file) {
    for (const char* dir : {"/usr/share/wine/fonts/", "/usr/share/fonts/truetype/wine/"}) {
        const QString path = QString::fromUtf8(dir) + QString::fromUtf8(file);
        if (!QFileInfo::exists(path)) continue;
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(family)) return true;
    }
    return false;
}

}  // namespace

QFont formFont(qreal devicePixelRatio) {
    static const bool bitmap = wineFaceLoaded(kBitmapFace, "ms_sans_serif.ttf");
    static const bool scalable = wineFaceLoaded(kScalableFace, "tahoma.ttf");
    QString family = scalable ? kScalableFace : kFallbackFace;
    if (qFuzzyCompare(devicePixelRatio, 1.0) && bitmap) family = kBitmapFace;
    QFont font(family);
    font.setPixelSize(11);
    // 4 % narrower, so that "Console modes:" stays inside its 75 pixels.
    if (family != kBitmapFace) font.setLetterSpacing(QFont::PercentageSpacing, 96);
    return font;
}

QFont messageFont() {
    QFont font = QApplication::font();
    const QFontMetricsF metrics(font);
    // A monospaced face gives 'i' the width of 'W'.
    if (metrics.horizontalAdvance(QLatin1Char('i')) < metrics.horizontalAdvance(QLatin1Char('W'))) return font;
    font.setFamily(kFallbackFace);
    return font;
}
