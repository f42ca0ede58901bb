#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A shared library that the program opens when it first needs it (not at start, so that its
// loading and relocations do not delay the window) and keeps for the life of the process, with the
// functions it takes from it. Thread-safe; the first call loads, later calls answer from the first.
template <typename Functions> class RuntimeLibrary
{
public:
    // `resolve` fills the functions from an opened library and answers the name of one that is
    // missing (empty when all are there); `missing` makes the German message for a library that
    // does not open, from the system's reason.
    using Resolve = std::function<QString(void* handle, Functions& functions)>;
    using Missing = std::function<QString(const QString& cause)>;

    RuntimeLibrary(std::vector<std::string> files, Resolve resolve, Missing missing)
        : m_files(std::move(files)), m_resolve(std::move(resolve)), m_missing(std::move(missing))
    {}

    // The functions, or no value with the German reason in `error`.
    const Functions* functions(QString& error)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_loaded)
            m_loaded = load();
        error = m_loaded->error;
        return error.isEmpty() ? &m_loaded->functions : nullptr;
    }

    // The files tried, in this order. Only a call before the first load has an effect: tests use
    // it to see what a machine without the library shows.
    void setFiles(std::vector<std::string> files)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_loaded)
            m_files = std::move(files);
    }

private:
    struct Loaded
    {
        Functions functions{};
        QString error; // empty when loaded
    };

    Loaded load() const;

    std::mutex m_mutex;
    std::vector<std::string> m_files;
    Resolve m_resolve;
    Missing m_missing;
    std::optional<Loaded> m_loaded;
};

// Opens the first of `files` that loads; nullptr with the system's reason in `cause` when none does.
void* openRuntimeLibrary(const std::vector<std::string>& files, QString& cause);
// Opens the library `name` in `folder` as far as this process trusts them, nullptr with the reason
// in `cause` otherwise: the folder walked from "/" without following a link (run as root, each
// folder on the way root's alone: platform/path_walk.h), `name` a regular file there, never a link,
// and run as root, root's and writable by nobody else. What is loaded is the very file checked
// (opened through its descriptor), not whatever the name leads to a moment later.
void* openRuntimeLibraryIn(const QString& folder, const QString& name, QString& cause);
// The address of `name` in `handle`, null when it is missing.
void* runtimeSymbol(void* handle, const char* name);

// Sets `function` to the symbol `name`; false when it is missing.
template <typename F> bool resolveSymbol(void* handle, const char* name, F& function)
{
    function = reinterpret_cast<F>(runtimeSymbol(handle, name));
    return function != nullptr;
}

template <typename Functions> typename RuntimeLibrary<Functions>::Loaded RuntimeLibrary<Functions>::load() const
{
    Loaded loaded;
    QString cause;
    void* handle = openRuntimeLibrary(m_files, cause);
    if (!handle) {
        loaded.error = m_missing(cause);
        return loaded;
    }
    // The library stays loaded until the process ends.
    loaded.error = m_resolve(handle, loaded.functions);
    return loaded;
}

} // namespace platform
