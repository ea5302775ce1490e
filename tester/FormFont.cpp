#include "FormFont.hpp"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>

namespace {

const QString kBitmapFace = QStringLiteral("MS Sans Serif");
const QString kScalableFace = QStringLiteral("Liberation Sans");  // fonts-liberation

// Wine's face is not in fontconfig's list: loaded from its file, once.
bool bitmapFaceLoaded()
{
  static const bool loaded = [] {
    for (const char* path : {"/usr/share/wine/fonts/ms_sans_serif.ttf",
                             "/usr/share/fonts/truetype/wine/ms_sans_serif.ttf"}) {
      if (!QFileInfo::exists(QString::fromUtf8(path))) continue;
      const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
      if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(kBitmapFace)) return true;
    }
    return false;
  }();
  return loaded;
}

}  // namespace

QFont formFont(qreal devicePixelRatio)
{
  const bool bitmap = qFuzzyCompare(devicePixelRatio, 1.0) && bitmapFaceLoaded();
  QFont font(bitmap ? kBitmapFace : kScalableFace);
  font.setPixelSize(11);
  return font;
}

QFont messageFont()
{
  QFont font = QApplication::font();
  const QFontMetricsF metrics(font);
  // A monospaced face gives 'i' the width of 'W'.
  if (metrics.horizontalAdvance(QLatin1Char('i')) < metrics.horizontalAdvance(QLatin1Char('W'))) return font;
  font.setFamily(kScalableFace);
  return font;
}
