/*
 * Runs a program to its end in an environment built from nothing for a sandbox, and hands back its
 * exit code and both output streams as text.
 */
#include "tests/support/program_run.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace testsupport {

QProcessEnvironment programEnvironment(const Sandbox& sandbox, const QMap<QString, QString>& changed)
{
    // Empty, not a copy of ours: a variable of the desktop session gets in only through `changed`.
    QProcessEnvironment environment;
    for (const char* kept : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(kept))
            environment.insert(QString::fromLatin1(kept), qEnvironmentVariable(kept));
    }
    environment.insert(QStringLiteral("HOME"), sandbox.root());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), sandbox.localAppData());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), sandbox.root() + "/state");
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // Comes last so that a test can override the defaults above: {"LANG", ""} removes LANG,
    // {"LANG", "C"} replaces it.
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (it.value().isEmpty())
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }
    return environment;
}

ProgramOutcome runProgram(const QString& program, const Sandbox& sandbox, const QStringList& arguments,
                          const QMap<QString, QString>& changed)
{
    QProcess process;
    process.setProcessEnvironment(programEnvironment(sandbox, changed));
    process.start(program, arguments);
    // A timeout marks the test as failed but does not leave the function, so an outcome is still
    // returned.
    EXPECT_TRUE(process.waitForFinished(120000)) << arguments.join(u' ').toStdString();
    ProgramOutcome outcome;
    // After a crash exitCode() has no meaning, hence the separate value -2.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

} // namespace testsupport
