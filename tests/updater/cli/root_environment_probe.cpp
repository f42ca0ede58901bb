// A library that notes that it was loaded: its constructor creates "<its own file>.ran" beside it.
// Copies of it stand where a caller's environment could lead a program: an OpenSSL provider module,
// a Qt platform plugin (it carries the metadata of one for the keys "offscreen" and "zubprobe"),
// libcurl and libcrypto found through LD_LIBRARY_PATH, a gconv module. It knows its mark from its
// own path, not from a variable, so that a program that drops the caller's variables still leaves
// the mark.
#include <QObject>
#include <QtPlugin>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

__attribute__((constructor)) void noteLoaded()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&noteLoaded), &info) == 0 || !info.dli_fname)
        return;
    const std::string marker = std::string(info.dli_fname) + ".ran";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

class RootEnvironmentProbe : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "root_environment_probe.json")
};

#include "root_environment_probe.moc"
