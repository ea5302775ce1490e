// The binding against the library's public header: the same operations with
// the same export numbers. Both headers are included here, so that a
// declaration that differs from nvl.h's does not compile.
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <map>

#include "Unit_Nuvela.hpp"
#include "nvl.h"

namespace {

// Operation name -> export number, from declarations followed by /* N */.
std::map<QString, int> exportNumbers(const QString& path)
{
  QFile file(path);
  // Ends the test program at once, so an unreadable header is not mistaken for one without
  // declarations.
  if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
  const QString text = QString::fromUtf8(file.readAll());
  static const QRegularExpression declaration(
      QStringLiteral(R"((\w+)\s*\([^;{}()]*\)\s*;\s*/\*\s*(\d+)\s*\*/)"));
  std::map<QString, int> numbers;
  for (auto it = declaration.globalMatch(text); it.hasNext();) {
    const auto match = it.next();
    // A name declared twice keeps its last number and counts once in size().
    numbers[match.captured(1)] = match.captured(2).toInt();
  }
  return numbers;
}

}  // namespace

class BindingTest : public QObject {
  Q_OBJECT

 private slots:
  void numbersMatchTheLibraryHeader()
  {
    const auto header = exportNumbers(QStringLiteral(NVL_HEADER));
    // At least as many, not equal: the library may export operations that the binding leaves out.
    QVERIFY(header.size() >= std::size(Unit_Nuvela::kExports));
    for (const auto& e : Unit_Nuvela::kExports) {
      const QString name = QString::fromLatin1(e.name.data(), qsizetype(e.name.size()));
      // Leaves the test function on failure, so at() below is reached only for a name that is
      // there.
      QVERIFY2(header.count(name), qPrintable(name + " is not in nvl.h"));
      QCOMPARE(header.at(name), e.number);
    }
  }

  void declarationsCarryTheTableNumbers()
  {
    const auto declared = exportNumbers(QStringLiteral(TESTER_BINDING_HEADER));
    // With equal sizes, the lookups below also rule out a numbered declaration that the table
    // lacks, as long as the table's names are distinct.
    QCOMPARE(declared.size(), std::size(Unit_Nuvela::kExports));
    for (const auto& e : Unit_Nuvela::kExports)
      QCOMPARE(declared.at(QString::fromLatin1(e.name.data(), qsizetype(e.name.size()))), e.number);
  }

  void everyOperationTheTesterNeedsIsBound()
  {
    const QStringList needed = {
        "ConsoleCreate", "ConsoleDestroy", "ConsoleOption", "ConsoleMode", "ConsoleOpen",
        "ConsoleClose", "ConsoleUpdate", "ConsoleKey", "ConsoleWidth", "ConsoleHeight",
        "ErrorForward", "ErrorSetHandler", "FormatCreate", "FormatDestroy", "FormatRedMask",
        "FormatGreenMask", "FormatBlueMask", "FormatAlphaMask", "FormatBits", "FormatDirect",
        "ModeValid", "ModeFormat", "SurfaceCreate", "SurfaceDestroy", "SurfaceCopy",
        "SurfaceLock", "SurfaceUnlock", "SurfaceWidth", "SurfaceHeight"};
    QStringList bound;
    for (const auto& e : Unit_Nuvela::kExports)
      bound << QString::fromLatin1(e.name.data(), qsizetype(e.name.size()));
    // Both lists are sorted because table order does not matter here; the comparison still fails
    // on a missing, extra or repeated name.
    bound.sort();
    QStringList sorted = needed;
    sorted.sort();
    QCOMPARE(bound, sorted);
  }
};

QTEST_APPLESS_MAIN(BindingTest)
#include "tst_binding.moc"
