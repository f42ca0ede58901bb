#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

// The machine id file of the test build (ZUB_MACHINE_ID_FILE) holds one fixed id. Every test that
// needs it writes the same bytes, as a whole, so tests running side by side never see a half file.
namespace testsupport {

inline constexpr char kTestMachineId[] = "0f8e3c2a5b7d4e6f9a1b2c3d4e5f6a7b";

inline QString testMachineIdFile()
{
    return QStringLiteral(ZUB_TEST_MACHINE_ID_FILE);
}

inline bool writeTestMachineId()
{
    const QString file = testMachineIdFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(QByteArray(kTestMachineId) + '\n');
    return out.commit();
}

} // namespace testsupport
