/*
 * Ties libcurl's global set-up and each easy handle to the lifetime of an object, and turns a
 * failure of either into a TransferError.
 */
#include "updater/transfer/curl_handle.h"

#include "updater/transfer/transfer_error.h"

namespace updater::curl {

namespace {

class GlobalInit
{
public:
    GlobalInit() : m_code(library().global_init(CURL_GLOBAL_DEFAULT)) {}
    ~GlobalInit()
    {
        // library() still works here at exit: its loader was constructed before this constructor
        // finished, and statics are destroyed in reverse order. After a failed global_init there
        // is nothing to clean up.
        if (m_code == CURLE_OK)
            library().global_cleanup();
    }
    CURLcode code() const { return m_code; }

private:
    CURLcode m_code;
};

} // namespace

void ensureGlobalInit()
{
    // If library() throws inside the constructor, the static stays unbuilt and the next call tries
    // again. An error code from global_init is kept instead, so later calls throw for it without a
    // new attempt.
    static const GlobalInit init;
    if (init.code() != CURLE_OK)
        throw TransferError(QStringLiteral("libcurl kann nicht initialisiert werden: %1")
                                .arg(QString::fromUtf8(library().easy_strerror(init.code()))),
                            TransferError::Reason::Internal);
}

EasyHandle::EasyHandle()
{
    ensureGlobalInit();
    m_handle = library().easy_init();
    if (!m_handle)
        throw TransferError(QStringLiteral("libcurl kann keine Übertragung anlegen."), TransferError::Reason::Internal);
}

EasyHandle::~EasyHandle()
{
    if (m_handle)
        library().easy_cleanup(m_handle);
}

void EasyHandle::check(CURLoption option, CURLcode code)
{
    if (code != CURLE_OK)
        throw TransferError(QStringLiteral("libcurl lehnt die Einstellung %1 ab: %2")
                                .arg(int(option))
                                .arg(QString::fromUtf8(library().easy_strerror(code))),
                            TransferError::Reason::Internal);
}

} // namespace updater::curl
