// Runs korvane-cli as a child of the test, with its exit status, messages, page and the peak of
// its resident set (from wait4), and the checks that the data-source run tests share: a run's
// memory stays flat over a million records, and a server module that cannot be loaded.
#pragma once

#include "TestFiles.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <vector>

extern char** environ;

struct CliRun {
    int exitCode = -1;
    QStringList messages; // standard error, line by line
    QByteArray page;
    long peakKiB = 0; // the korvane-cli process's maximum resident set
};

// Runs the korvane-cli at cli on script (saved as script.htms) in folder under LC_ALL=locale,
// the page to output there.
inline CliRun RunCli(const QString& cli, const QString& folder, const QByteArray& script,
    const QString& locale = "C.UTF-8", const QString& output = "out.html")
{
    CliRun run;
    if (!WriteBytes(folder + "/script.htms", script))
        return run;
    std::vector<QByteArray> envStrings;
    QByteArray asanOptions;
    for (char** e = environ; *e; ++e) {
        if (qstrncmp(*e, "ASAN_OPTIONS=", 13) == 0)
            asanOptions = *e + 13;
        else if (qstrncmp(*e, "LC_ALL=", 7) != 0)
            envStrings.emplace_back(*e);
    }
    envStrings.push_back("LC_ALL=" + locale.toUtf8());
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory back for a while; the peak then measures that.
    asanOptions += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
#endif
    if (!asanOptions.isEmpty())
        envStrings.push_back("ASAN_OPTIONS=" + asanOptions);
    std::vector<char*> envp;
    for (QByteArray& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray program = QFile::encodeName(cli), scriptArg = "script.htms",
               outputArg = QFile::encodeName(output);
    char* argv[] = { program.data(), scriptArg.data(), outputArg.data(), nullptr };
    const QByteArray errPath = QFile::encodeName(folder + "/stderr.txt");
    const QByteArray cwd = QFile::encodeName(folder);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    pid_t pid = 0;
    const int spawned
        = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakKiB = usage.ru_maxrss;
    run.messages
        = QString::fromUtf8(ReadBytes(folder + "/stderr.txt")).split('\n', Qt::SkipEmptyParts);
    if (output != "/dev/null")
        run.page = ReadBytes(folder + "/" + output);
    return run;
}

// A run through a copy of the korvane-cli at cli beside which the server module (moduleFile) is
// not loadable: broken, a file that is no shared object; else missing, with the package that
// brings it (package) not installed. script opens the database uri on its first line (whose
// password is "Wrong%40Pass") and writes "after" on its second, as page. Checks the messages:
// the open refused naming the module, the password never shown, and the page.
inline void CheckModuleNotLoadable(const QString& cli, const QString& folder, bool broken,
    const QString& moduleFile, const QString& package, const QString& uri, const QByteArray& script,
    const QByteArray& page)
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const QString program = bin.filePath("korvane-cli");
    QVERIFY(QFile::copy(cli, program));
    if (broken)
        QVERIFY(WriteBytes(bin.filePath(moduleFile), "not a shared object\n"));
    const CliRun run = RunCli(program, folder, script);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.messages.size() >= 3, qPrintable(run.messages.join('\n')));
    QCOMPARE(run.messages[0],
        "script.htms(1): Error opening databaseshop: "
            + QString(uri).replace("Wrong%40Pass", "***"));
    QVERIFY2(run.messages[1].startsWith("  ") && run.messages[1].contains(moduleFile),
        qPrintable(run.messages[1]));
    if (broken)
        QVERIFY2(run.messages[1].contains(bin.path()), qPrintable(run.messages[1]));
    else
        QVERIFY2(run.messages[1].contains("install the package " + package),
            qPrintable(run.messages[1]));
    QCOMPARE(run.messages.last(), QString("script.htms(2): No Database opened"));
    QVERIFY(!run.messages.join('\n').contains("Pass"));
    QCOMPARE(run.page, page);
}

// Runs script, whose "%1" is a number of records, over 1,000 and over 1,000,000 records of a
// source of dataKiB, each record a line "<li>ID xx...xID</li>" (100 x), with lineEnd as every
// line end: both pages hold their records, and the peak of the large run stays below a quarter
// of the data and within 8 MiB of the small one's. The large page is removed.
inline void CheckFlatMemory(const QString& cli, const QString& folder, const QByteArray& script,
    long dataKiB, const QByteArray& lineEnd = "\n")
{
    const auto run = [&](const char* count, const char* output) {
        return RunCli(cli, folder, QByteArray(script).replace("%1", count).replace("\n", lineEnd),
            "C.UTF-8", output);
    };
    const CliRun small = run("1000", "small.html");
    QCOMPARE(small.messages, QStringList());
    QVERIFY(small.page.endsWith("<li>1000 " + QByteArray(100, 'x') + "1000</li>" + lineEnd));
    const CliRun large = run("1000000", "large.html");
    QCOMPARE(large.messages, QStringList());
    QCOMPARE(large.page.count('\n'), 1000000);
    QVERIFY(large.page.endsWith("<li>1000000 " + QByteArray(100, 'x') + "1000000</li>" + lineEnd));
    QVERIFY(dataKiB > 100000);
    qInfo("peak %ld KiB for 1000 records, %ld KiB for 1000000 (data %ld KiB)", small.peakKiB,
        large.peakKiB, dataKiB);
#ifndef __SANITIZE_ADDRESS__ // whose shadow memory alone is about half the data
    QVERIFY2(large.peakKiB < dataKiB / 4, qPrintable(QString::number(large.peakKiB)));
#endif
    QVERIFY2(large.peakKiB - small.peakKiB < 8 * 1024,
        qPrintable(QString("%1 -> %2").arg(small.peakKiB).arg(large.peakKiB)));
    QFile::remove(folder + "/large.html");
}
