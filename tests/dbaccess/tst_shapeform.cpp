// The shape of a query text with numbers filled into its places, found from the numbers alone:
// wherever it is found, it is the shape ShapeOf gives the filled-in text, and it is not found
// where the numbers could make it another.
#include "dbaccess/QueryShape.h"

#include <QRandomGenerator>
#include <QTest>

using namespace dbaccess;

namespace {

// The shape of a text as ShapeOf found it when it read a text by rules of its own, before the
// text was read as a form without places: what the one set of rules is held to.
namespace reference {

    bool IsNameStart(char16_t c)
    {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
    }

    bool IsNamePart(char16_t c) { return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'$'; }

    // The end of the quoted text that starts at i with quote and ends with close (a doubled close
    // stands for itself); the text's end when it is not closed.
    qsizetype QuotedEnd(QStringView s, qsizetype i, char16_t close)
    {
        for (qsizetype j = i + 1; j < s.size(); ++j) {
            if (s[j] == close) {
                if (close != u']' && j + 1 < s.size() && s[j + 1] == close) {
                    ++j;
                    continue;
                }
                return j + 1;
            }
        }
        return s.size();
    }

    // Whether SQLite's planner treats the whole number as it treats a parameter in its place. This
    // rests on the planner of the linked SQLite, 3.40: for a term "column = value" that no index
    // serves it caps a table's estimated rows at a quarter for a parameter or any other literal,
    // but at half for a literal integer from -1 to 1, taken for a flag (whereLoopOutputAdjust). A
    // join compared with 0 or 1 then gets another join order than the parameter's plan, and with it
    // other rows under LIMIT and other values from group_concat. The planner's other estimates that
    // depend on a value are out of a shape's reach: the value statistics of sqlite_stat4 (not built
    // into the library, and PlansDependOnValues refuses databases holding them), partial indexes
    // and indexes on expressions (refused the same way), and LIKE or GLOB patterns, IN lists, LIMIT
    // and OFFSET, likelihood() and ORDER BY column numbers, none of which is a number after "column
    // =".
    bool PlannedLikeAParameter(qint64 value) { return value < -1 || value > 1; }

    // How SQLite tells integer literals apart when it compares expressions, which decides the plan
    // where it matches GROUP BY or ORDER BY terms with result columns, windows with windows and
    // aggregates with aggregates ("a = 5 ... a = 5" are one expression, "a = ?1 ... a = ?2" two):
    // by value when the literal fits in 32 bits, else by its spelling. Empty for a token that is no
    // integer literal.
    QString LiteralKey(QStringView token)
    {
        const bool hex
            = token.size() > 2 && token[0] == u'0' && (token[1] == u'x' || token[1] == u'X');
        const QStringView digits = hex ? token.sliced(2) : token;
        for (const QChar c : digits) {
            const bool digit = c >= u'0' && c <= u'9';
            if (!digit && !(hex && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))))
                return {};
        }
        bool ok = false;
        const qulonglong value = digits.toULongLong(&ok, hex ? 16 : 10);
        if (ok && value <= 0x7fffffff)
            return QStringLiteral("v") + QString::number(value);
        return QStringLiteral("s") + token.toString();
    }

    // A number in a query text: where it is, whether it may become a parameter (a whole number of
    // at most 18 digits after a name and "=" or "=="), and its LiteralKey.
    struct Number {
        qsizetype start;
        qsizetype end;
        bool candidate;
        QString key;
    };

    // The numbers of sql, in order; nullopt when the text has parameters of its own. The tokens
    // that matter are names (bare or quoted), "=" and "==", and numbers; strings and comments are
    // passed over whole.
    std::optional<std::vector<Number>> NumbersOf(QStringView s)
    {
        std::vector<Number> numbers;
        bool lastName = false; // the token before is a name
        bool lastEquals = false; // the tokens before are a name and "="
        qsizetype i = 0;
        while (i < s.size()) {
            const char16_t c = s[i].unicode();
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v') {
                ++i;
                continue;
            }
            bool name = false;
            bool equals = false;
            if (c == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
                const qsizetype end = s.indexOf(u'\n', i);
                i = end < 0 ? s.size() : end;
                continue; // a comment is no token
            } else if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
                const qsizetype end = s.indexOf(u"*/", i + 2);
                i = end < 0 ? s.size() : end + 2;
                continue;
            } else if (c == u'\'') {
                i = QuotedEnd(s, i, u'\'');
            } else if (c == u'"' || c == u'`' || c == u'[') {
                i = QuotedEnd(s, i, c == u'[' ? u']' : c);
                name = true;
            } else if (c == u'?' || c == u':' || c == u'@' || c == u'$') {
                return std::nullopt; // the text has parameters of its own
            } else if (IsNameStart(c)) {
                while (i < s.size() && IsNamePart(s[i].unicode()))
                    ++i;
                name = true;
            } else if (c >= u'0' && c <= u'9') {
                const qsizetype start = i;
                bool digits = true;
                while (i < s.size() && (IsNamePart(s[i].unicode()) || s[i] == u'.')) {
                    digits = digits && s[i] >= u'0' && s[i] <= u'9';
                    ++i;
                }
                // "1e5", "0x1F", "2.5" and numbers too long for 64 bits stay as they are.
                const QStringView token = s.sliced(start, i - start);
                numbers.push_back(
                    { start, i, lastEquals && digits && token.size() <= 18, LiteralKey(token) });
            } else if (c == u'=') {
                i += (i + 1 < s.size() && s[i + 1] == u'=') ? 2 : 1;
                equals = lastName;
            } else {
                ++i;
            }
            lastName = name;
            lastEquals = equals;
        }
        return numbers;
    }

    std::optional<QueryShape> ReferenceShapeOf(const QString& sql)
    {
        const QStringView s(sql);
        std::optional<std::vector<Number>> numbers = NumbersOf(s);
        if (!numbers)
            return std::nullopt;
        auto valueOf = [&](const Number& number) {
            return s.sliced(number.start, number.end - number.start).toLongLong();
        };
        // Numbers SQLite takes for the same literal share a parameter, so that expressions equal in
        // the text stay equal in the shape and those that differ stay different; a number equal to
        // one that stays in the text stays too.
        std::vector<QString> literalKeys;
        for (Number& number : *numbers) {
            number.candidate = number.candidate && PlannedLikeAParameter(valueOf(number));
            if (!number.candidate && !number.key.isEmpty())
                literalKeys.push_back(number.key);
        }
        QueryShape shape;
        std::vector<QString> parameterKeys; // of ?1, ?2, ...
        qsizetype copied = 0; // sql up to here is in shape.text
        for (const Number& number : *numbers) {
            if (!number.candidate
                || std::find(literalKeys.begin(), literalKeys.end(), number.key)
                    != literalKeys.end())
                continue;
            auto parameter = std::find(parameterKeys.begin(), parameterKeys.end(), number.key);
            if (parameter == parameterKeys.end()) {
                parameterKeys.push_back(number.key);
                shape.values.push_back(valueOf(number));
                parameter = parameterKeys.end() - 1;
            }
            shape.text += s.sliced(copied, number.start - copied);
            shape.text += QChar(u'?') + QString::number(parameter - parameterKeys.begin() + 1);
            copied = number.end;
        }
        if (shape.values.empty())
            return std::nullopt;
        shape.text += s.sliced(copied);
        return shape;
    }

} // namespace reference

const QString Place = QStringLiteral("@"); // where a number goes in a case's text

std::vector<QString> Literals(const QString& text)
{
    const QStringList literals = text.split(Place);
    return { literals.begin(), literals.end() };
}

QString Filled(const QString& text, const QStringList& numbers)
{
    const QStringList literals = text.split(Place);
    QString filled = literals[0];
    for (qsizetype k = 1; k < literals.size(); ++k)
        filled += numbers.value(k - 1) + literals[k];
    return filled;
}

// The form's shape of numbers, or "-" when it gives none; the form must give exactly ShapeOf's.
QString FilledShape(ShapeForm& form, const QString& text, const QStringList& numbers)
{
    std::vector<QByteArray> bytes;
    for (const QString& number : numbers)
        bytes.push_back(number.toLatin1());
    const std::vector<QByteArrayView> digits(bytes.begin(), bytes.end());
    const QueryShape* shape = form.Fill(digits);
    if (!shape)
        return QStringLiteral("-");
    const std::optional<QueryShape> expected = ShapeOf(Filled(text, numbers));
    const std::optional<QueryShape> old = reference::ReferenceShapeOf(Filled(text, numbers));
    if (expected.has_value() != old.has_value()
        || (expected && (expected->text != old->text || expected->values != old->values)))
        return QStringLiteral("ShapeOf differs from the reference");
    if (!expected)
        return QStringLiteral("a shape where ShapeOf finds none");
    if (shape->text != expected->text || shape->values != expected->values)
        return QStringLiteral("not ShapeOf's shape: ") + shape->text;
    QStringList values;
    for (const qint64 value : shape->values)
        values << QString::number(value);
    return shape->text + QStringLiteral(" <- ") + values.join(u',');
}

} // namespace

class TestShapeForm : public QObject {
    Q_OBJECT
private slots:
    void places_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("learnt");
        QTest::newRow("after a column and =") << "SELECT a FROM t WHERE a = @ ORDER BY b" << true;
        QTest::newRow("after == and a quoted name, no blanks")
            << "SELECT a FROM t WHERE \"a b\"==@" << true;
        QTest::newRow("two places") << "SELECT a FROM t WHERE a = @ AND [b] = @" << true;
        QTest::newRow("in a string") << "SELECT a FROM t WHERE a = '@'" << false;
        QTest::newRow("in a comment") << "SELECT a FROM t WHERE a = 2 -- b = @\n" << false;
        QTest::newRow("within a name") << "SELECT a FROM t WHERE a = x@" << false;
        QTest::newRow("after digits") << "SELECT a FROM t WHERE a = 1@" << false;
        QTest::newRow("before a decimal point") << "SELECT a FROM t WHERE a = @.5" << false;
        QTest::newRow("before letters") << "SELECT a FROM t WHERE a = @e3" << false;
        QTest::newRow("two places together") << "SELECT a FROM t WHERE a = @@" << false;
        QTest::newRow("before the column") << "SELECT a FROM t WHERE @ = a" << false;
        QTest::newRow("after a minus") << "SELECT a FROM t WHERE a = -@" << false;
        QTest::newRow("in LIMIT") << "SELECT a FROM t WHERE a = 2 LIMIT @" << false;
        QTest::newRow("parameters of its own") << "SELECT a FROM t WHERE a = @ AND b = ?" << false;
        QTest::newRow("no place") << "SELECT a FROM t WHERE a = 2" << false;
    }

    void places()
    {
        QFETCH(QString, text);
        QFETCH(bool, learnt);
        QCOMPARE(ShapeForm::Learn(Literals(text)).has_value(), learnt);
    }

    // Numbers in turn into one form, as an inner loop's passes fill them in.
    void passes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("passes");
        QTest::addColumn<QStringList>("shapes");
        const QString one = "SELECT a FROM t WHERE a = @ AND b = 7 LIMIT 9";
        QTest::newRow("numbers that become parameters")
            << one
            << QList<QStringList> { { "17" }, { "18" }, { "0017" }, { "999999999999999999" } }
            << QStringList { "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 17,7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 18,7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 17,7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 999999999999999999,7" };
        QTest::newRow("0 and 1 in any spelling stay in the text")
            << one << QList<QStringList> { { "0" }, { "1" }, { "01" }, { "000" }, { "2" } }
            << QStringList { "-", "-", "-", "-",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 2,7" };
        QTest::newRow("equal to a number that stays")
            << one << QList<QStringList> { { "9" }, { "09" }, { "10" } }
            << QStringList { "-", "-", "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 10,7" };
        QTest::newRow("equal to a number of the text, then not, then again")
            << one << QList<QStringList> { { "7" }, { "8" }, { "07" } }
            << QStringList { "SELECT a FROM t WHERE a = ?1 AND b = ?1 LIMIT 9 <- 7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 8,7",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?1 LIMIT 9 <- 7" };
        QTest::newRow("anything but digits")
            << one
            << QList<QStringList> { { "" }, { "-5" }, { "5x" }, { "5 as x" }, { "abc" },
                   { "1234567890123456789" }, { "3" } }
            << QStringList { "-", "-", "-", "-", "-", "-",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?2 LIMIT 9 <- 3,7" };
        QTest::newRow("beyond 32 bits by spelling")
            << "SELECT a FROM t WHERE a = @ AND b = @"
            << QList<QStringList> { { "5000000000", "05000000000" }, { "5000000000", "5000000000" },
                   { "2147483647", "02147483647" } }
            << QStringList { "SELECT a FROM t WHERE a = ?1 AND b = ?2 <- 5000000000,5000000000",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?1 <- 5000000000",
                   "SELECT a FROM t WHERE a = ?1 AND b = ?1 <- 2147483647" };
        QTest::newRow("places with equal numbers share a parameter")
            << "SELECT a = @, max(a = @) FROM t WHERE b = 5 GROUP BY a = 5"
            << QList<QStringList> { { "5", "05" }, { "6", "5" }, { "6", "6" } }
            << QStringList { "SELECT a = ?1, max(a = ?1) FROM t WHERE b = ?1 GROUP BY a = ?1 <- 5",
                   "SELECT a = ?1, max(a = ?2) FROM t WHERE b = ?2 GROUP BY a = ?2 <- 6,5",
                   "SELECT a = ?1, max(a = ?1) FROM t WHERE b = ?2 GROUP BY a = ?2 <- 6,5" };
        QTest::newRow("a number of the text equal to one that stays stays")
            << "SELECT a FROM t WHERE a = @ AND b = 5 AND c = 0 ORDER BY 5"
            << QList<QStringList> { { "6" }, { "5" } }
            << QStringList { "SELECT a FROM t WHERE a = ?1 AND b = 5 AND c = 0 ORDER BY 5 <- 6",
                   "-" };
        QTest::newRow("a place at the end of the text")
            << "SELECT a FROM t WHERE b = 7 AND a = @"
            << QList<QStringList> { { "2" }, { "0" }, { "1" }, { "01" }, { "abc" }, { "" },
                   { "5000000000" }, { "7" } }
            << QStringList { "SELECT a FROM t WHERE b = ?1 AND a = ?2 <- 7,2", "-", "-", "-", "-",
                   "-", "SELECT a FROM t WHERE b = ?1 AND a = ?2 <- 7,5000000000",
                   "SELECT a FROM t WHERE b = ?1 AND a = ?1 <- 7" };
        QTest::newRow("the wrong count of numbers")
            << one << QList<QStringList> { {}, { "2", "3" } } << QStringList { "-", "-" };
    }

    void passes()
    {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, passes);
        QFETCH(QStringList, shapes);
        std::optional<ShapeForm> form = ShapeForm::Learn(Literals(text));
        QVERIFY(form);
        QStringList found;
        for (const QStringList& numbers : passes)
            found << FilledShape(*form, text, numbers);
        QCOMPARE(found, shapes);
    }

    // Texts made of random pieces around places, and random numbers in them, in random order:
    // every shape the form gives is ShapeOf's, and it gives one for numbers that ShapeOf turns
    // into parameters of their own.
    void randomTextsGiveShapeOfsShapes()
    {
        QRandomGenerator random(20261223);
        const QStringList pieces { " AND a = 2", " AND b = 07", " AND c = 0", " AND d = 1",
            " AND e = 5000000000", " AND f = '7'", " AND g = 0x7", " AND h = 2.5", " ORDER BY 2",
            " LIMIT 7", " AND i = 3" };
        const QStringList numbers { "0", "1", "01", "2", "02", "3", "5", "7", "07", "2147483648",
            "5000000000", "05000000000", "123456789012345678", "x", "" };
        int found = 0;
        for (int c = 0; c < 300; ++c) {
            QString text = "SELECT a FROM t WHERE z = @";
            const int count = 1 + int(random.bounded(4));
            for (int k = 0; k < count; ++k) {
                text += pieces[random.bounded(int(pieces.size()))];
                if (random.bounded(3) == 0)
                    text += " AND y" + QString::number(k) + " = @";
            }
            std::optional<ShapeForm> form = ShapeForm::Learn(Literals(text));
            QVERIFY2(form, qPrintable(text));
            for (int pass = 0; pass < 6; ++pass) {
                QStringList filled;
                for (size_t k = 0; k < form->Places(); ++k)
                    filled << numbers[random.bounded(int(numbers.size()))];
                const QString shape = FilledShape(*form, text, filled);
                QVERIFY2(shape.contains(" <- ") || shape == "-",
                    qPrintable(Filled(text, filled) + ": " + shape));
                found += shape != "-";
            }
        }
        QVERIFY(found > 300);
    }

    // Whole texts of random tokens: ShapeOf, which reads a text as a form without places, gives
    // the shapes of the reference reading.
    void shapeOfIsTheReferenceReading()
    {
        QRandomGenerator random(20270102);
        const QStringList tokens { "a", "b2", "\"c d\"", "[e]", "`f`", "=", "==", " = ", "2", "07",
            "0", "1", "01", "000", "5000000000", "05000000000", "2147483647", "2147483648",
            "123456789012345678", "1234567890123456789", "99999999999999999999", "0x10", "0X1f",
            "2.5", "1e3", "3x", "'7'", "'a''b'", "-- c = 2\n", "/* d = 3 */", "/* e = 4", "--", "-",
            "(", ")", ",", " AND ", " ", "\n", "ORDER BY", "LIMIT", "?", ":x", "@y", "$z", "'open",
            "\"open", "[open", "\u00e9", "$", "x$1", "5", " AND a = 7", " AND b==2 ",
            " OR [c] = 5000000000", " AND d = 07", " AND e = 1", " AND f = 3" };
        int shaped = 0;
        for (int c = 0; c < 20000; ++c) {
            QString text = "SELECT a FROM t WHERE ";
            const int count = 1 + int(random.bounded(12));
            for (int k = 0; k < count; ++k)
                text += tokens[random.bounded(int(tokens.size()))];
            const std::optional<QueryShape> shape = ShapeOf(text);
            const std::optional<QueryShape> expected = reference::ReferenceShapeOf(text);
            QVERIFY2(shape.has_value() == expected.has_value(), qPrintable(text));
            if (shape) {
                QCOMPARE(shape->text, expected->text);
                QCOMPARE(shape->values, expected->values);
                ++shaped;
            }
        }
        QVERIFY2(shaped > 3000, qPrintable(QString::number(shaped)));
    }
};

QTEST_GUILESS_MAIN(TestShapeForm)
#include "tst_shapeform.moc"
