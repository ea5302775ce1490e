// The binding against the library: the operations the tester declares are
// in the library's list of operations (operations.def) with its export
// numbers and its handle kinds, and nvl.h declares the list's operations with
// the same numbers.
// Both headers are included here, so that a declaration that differs from
// nvl.h's does not compile (and the library holds nvl.h to the list's kinds).
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <map>

#include "Unit_Nuvela.hpp"
#include "nvl.h"
#include "operations.hpp"

namespace {

struct Listed {
    const char* name;
    int number;
    QStringList kinds;  // each argument's: a handle kind's name, or "value"
};

template <class Kind>
QString kindName() {
    if constexpr (Kind::handle)
        return QString::fromLatin1(Kind::name);
    else
        return QStringLiteral("value");
}

const Listed kListed[] = {
#define NVL_KIND_NAME(k, i) kindName<::nvl::kind::k>()
#define NVL_OPERATION(name, number, result, ...) \
    {#name, number, {NVL_FOR_ARGS(NVL_KIND_NAME __VA_OPT__(, ) __VA_ARGS__)}},
#include "operations.def"
#undef NVL_OPERATION
#undef NVL_KIND_NAME
};

const Listed* listed(const QString& name) {
    const auto it = std::find_if(std::begin(kListed), std::end(kListed),
                                 [&](const Listed& op) { return name == QLatin1String(op.name); });
    return it == std::end(kListed) ? nullptr : &*it;
}

// Operation name -> export number, from declarations followed by /* N */.
std::map<QString, int> exportNumbers(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression declaration(QStringLiteral(R"((\w+)\s*\([^;{}()]*\)\s*;\s*/\*\s*(\d+)\s*\*/)"));
    std::map<QString, int> numbers;
    for (auto it = declaration.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        numbers[match.captured(1)] = match.captured(2).toInt();
    }
    return numbers;
}

QString nameOf(std::string_view name) { return QString::fromLatin1(name.data(), qsizetype(name.size())); }

}  // namespace

class BindingTest : public QObject {
    Q_OBJECT

private slots:
    void libraryHeaderDeclaresTheList() {
        const auto header = exportNumbers(QStringLiteral(NVL_HEADER));
        std::map<QString, int> listed;
        for (const Listed& op : kListed) listed[QString::fromLatin1(op.name)] = op.number;
        QCOMPARE(header, listed);
    }

    void bindingNumbersAreTheLists_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("number");
        for (const auto& e : Unit_Nuvela::kExports) QTest::newRow(e.name.data()) << nameOf(e.name) << e.number;
    }

    void bindingNumbersAreTheLists() {
        QFETCH(QString, name);
        QFETCH(int, number);
        const Listed* op = listed(name);
        QVERIFY2(op, qPrintable(name + " is not one of the library's operations"));
        QCOMPARE(number, op->number);
    }

    // nvl.h's handle types are one C type, so only this holds the binding's
    // handle parameters (which nvl-conform's misuse cases come from) to the
    // library's.
    void parametersAreTheLibrarysKinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("kinds");
        const auto rows = [](const auto& table) {
            for (const bound::Export& e : table) {
                QStringList kinds;
                for (const bound::Kind k : e.parameters) kinds << QString::fromLatin1(bound::kindName(k));
                QTest::newRow(e.name.data()) << nameOf(e.name) << kinds;
            }
        };
        rows(bound::kBound);
        rows(bound::kOptional);
    }

    void parametersAreTheLibrarysKinds() {
        QFETCH(QString, name);
        QFETCH(QStringList, kinds);
        const Listed* op = listed(name);
        QVERIFY2(op, qPrintable(name + " is not one of the library's operations"));
        QCOMPARE(kinds, op->kinds);
    }

    void declarationsCarryTheTableNumbers() {
        const auto declared = exportNumbers(QStringLiteral(TESTER_BINDING_HEADER));
        QCOMPARE(declared.size(), std::size(Unit_Nuvela::kExports));
        for (const auto& e : Unit_Nuvela::kExports) QCOMPARE(declared.at(nameOf(e.name)), e.number);
    }
};

QTEST_APPLESS_MAIN(BindingTest)
#include "tester_binding_test.moc"
