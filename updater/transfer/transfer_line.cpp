#include "updater/transfer/transfer_line.h"

#include "updater/transfer/curl_handle.h"
#include "updater/transfer/curl_library.h"
#include "updater/transfer/transfer_error.h"

#include <algorithm>

namespace updater {

struct TransferLine::Transfer
{
    CURL* easy;
    CURLcode code = CURLE_OK;
    QString failure{}; // the line could not carry it
    bool ended = false;
};

namespace {

QString multiFailure(CURLMcode code)
{
    return QStringLiteral("libcurl kann die Übertragung nicht führen: %1")
        .arg(QString::fromUtf8(curl::library().multi_strerror(code)));
}

} // namespace

TransferLine::TransferLine(int maxConnections)
{
    curl::ensureGlobalInit();
    const curl::Library& curl = curl::library();
    m_multi = curl.multi_init();
    if (!m_multi)
        throw TransferError(QStringLiteral("libcurl kann keine Übertragungen anlegen."));
    const auto set = [this](CURLMoption option, long value) {
        const CURLMcode code = curl::library().multi_setopt(m_multi, option, value);
        if (code != CURLM_OK) {
            curl::library().multi_cleanup(m_multi);
            throw TransferError(multiFailure(code));
        }
    };
    const long connections = std::max(maxConnections, 1);
    set(CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    set(CURLMOPT_MAX_HOST_CONNECTIONS, connections);
    // Room to keep the connections of the main server, a mirror and a proxy.
    set(CURLMOPT_MAXCONNECTS, 3 * connections);
    m_thread = std::thread([this] { loop(); });
}

TransferLine::~TransferLine()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    curl::library().multi_wakeup(m_multi);
    m_thread.join();
    curl::library().multi_cleanup(m_multi);
}

CURLcode TransferLine::perform(CURL* easy)
{
    Transfer transfer{easy};
    std::unique_lock lock(m_mutex);
    m_arriving.push_back(&transfer);
    lock.unlock();
    // Should the wake-up fail, the line looks for new transfers within a second anyway.
    curl::library().multi_wakeup(m_multi);
    lock.lock();
    m_ended.wait(lock, [&transfer] { return transfer.ended; });
    if (!transfer.failure.isEmpty())
        throw TransferError(transfer.failure);
    return transfer.code;
}

void TransferLine::finish(Transfer& transfer, CURLcode code, const QString& failure)
{
    const std::lock_guard lock(m_mutex);
    transfer.code = code;
    transfer.failure = failure;
    transfer.ended = true;
    m_ended.notify_all();
}

void TransferLine::loop()
{
    const curl::Library& curl = curl::library();
    for (;;) {
        std::vector<Transfer*> arriving;
        {
            const std::lock_guard lock(m_mutex);
            arriving.swap(m_arriving);
            if (m_stopping && arriving.empty() && m_running.empty())
                return;
        }
        for (Transfer* transfer : arriving) {
            const CURLMcode added = curl.multi_add_handle(m_multi, transfer->easy);
            if (added != CURLM_OK)
                finish(*transfer, CURLE_FAILED_INIT, multiFailure(added));
            else
                m_running.push_back(transfer);
        }
        int running = 0;
        const CURLMcode performed = curl.multi_perform(m_multi, &running);
        if (performed != CURLM_OK) {
            // The line itself broke: every transfer on it ends with that.
            for (Transfer* transfer : m_running) {
                curl.multi_remove_handle(m_multi, transfer->easy);
                finish(*transfer, CURLE_FAILED_INIT, multiFailure(performed));
            }
            m_running.clear();
        }
        int queued = 0;
        while (CURLMsg* message = curl.multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* const easy = message->easy_handle;
            const CURLcode code = message->data.result; // the message is gone once its handle is removed
            const auto it = std::find_if(m_running.begin(), m_running.end(),
                                         [easy](const Transfer* transfer) { return transfer->easy == easy; });
            curl.multi_remove_handle(m_multi, easy);
            if (it == m_running.end())
                continue;
            Transfer* const transfer = *it;
            m_running.erase(it);
            finish(*transfer, code);
        }
        // Woken by a transfer's socket, libcurl's next timeout, or a new transfer.
        curl.multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace updater
