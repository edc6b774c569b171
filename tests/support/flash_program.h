#pragma once
// The utility's own program as the tests that run it the way a shell does
// start it. VF_FLASH_PROGRAM names the program built with the tests (see
// tests/CMakeLists.txt).
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace vf::test {

inline QString flashProgram() { return QStringLiteral(VF_FLASH_PROGRAM); }

// Starts the program in `folder` with the environment as it is now, so it
// finds the simulated ports a SimPorts has just set up (VINTRELLE_COMn).
inline void startFlashProgram(QProcess &proc, const QString &folder, const QStringList &args)
{
    proc.setProgram(flashProgram());
    proc.setArguments(args);
    proc.setWorkingDirectory(folder);
    proc.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    proc.start();
}

// A record file the program wrote something into.
inline bool nonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

} // namespace vf::test
