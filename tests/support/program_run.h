#pragma once

#include "tests/support/sandbox.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

// What a run of a program left: its exit code (-2 when it did not end normally) and its output.
struct ProgramOutcome
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts `program` (a copy of the updater in a sandbox's updater folder, which finds its
// installation beside its own file) as an administrator or a timer would, with nothing of a desktop:
// PATH and the sanitizers' options kept, HOME the sandbox, XDG_DATA_HOME its application data,
// XDG_STATE_HOME "<sandbox>/state" (so the run log is Sandbox::runLog()), LANG=C.UTF-8, and no display
// variable. `changed` sets further variables (or, empty, removes one) after these. Waits up to two
// minutes for it.
ProgramOutcome runProgram(const QString& program, const Sandbox& sandbox, const QStringList& arguments,
                          const QMap<QString, QString>& changed = {});

// The same environment as runProgram's, for a program the test starts and waits for itself.
QProcessEnvironment programEnvironment(const Sandbox& sandbox, const QMap<QString, QString>& changed = {});

} // namespace testsupport
