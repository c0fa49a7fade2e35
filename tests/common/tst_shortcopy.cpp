// The short copy against memmove: every length up to past its largest piece, between buffers
// and within one, the ranges overlapping by every amount in both directions.
#include "common/ShortCopy.h"

#include <QTest>

#include <cstring>

class TestShortCopy : public QObject {
    Q_OBJECT
private slots:
    void equalsMemmove()
    {
        constexpr int Room = 128;
        for (qsizetype n = 0; n <= 70; ++n) {
            for (qsizetype from = 0; from + n <= Room; from += 1 + from / 8) {
                for (qsizetype to = 0; to + n <= Room; to += 1 + to / 8) {
                    char ours[Room];
                    char theirs[Room];
                    for (int i = 0; i < Room; ++i)
                        ours[i] = theirs[i] = char(i * 7 + 1);
                    ShortCopy::Copy(ours + to, ours + from, n);
                    std::memmove(theirs + to, theirs + from, size_t(n));
                    if (std::memcmp(ours, theirs, Room) != 0)
                        QFAIL(qPrintable(
                            QStringLiteral("%1 bytes from %2 to %3").arg(n).arg(from).arg(to)));
                }
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestShortCopy)
#include "tst_shortcopy.moc"
