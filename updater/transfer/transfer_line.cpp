#include "updater/transfer/transfer_line.h"

#include "updater/transfer/curl_handle.h"
#include "updater/transfer/curl_library.h"
#include "updater/transfer/transfer_error.h"

#include <algorithm>

namespace updater {

struct TransferLine::Transfer
{
    CURL* easy;
    Ended ended{};
    QString failure{}; // the line could not carry it
    bool done = false;
    std::string connection{}; // the connection it was last seen on; empty: none yet
    curl_off_t bytes = 0;      // what it had received then
};

namespace {

// How often the line looks at its connections at most.
constexpr std::chrono::milliseconds kWatchInterval{200};
// How long the line remembers the silence of a connection that no transfer uses any more.
constexpr int kRememberedSilences = 4;

QString multiFailure(CURLMcode code)
{
    return QStringLiteral("libcurl kann die Übertragung nicht führen: %1")
        .arg(QString::fromUtf8(curl::library().multi_strerror(code)));
}

template <typename T> T infoOf(CURL* easy, CURLINFO what)
{
    T value{};
    return curl::library().easy_getinfo(easy, what, &value) == CURLE_OK ? value : T{};
}

// The connection a transfer waits on, by its local address (unique while the connection is open);
// empty while it has none or has not sent its request yet (connecting, waiting its turn).
std::string connectionOf(CURL* easy)
{
    if (infoOf<curl_off_t>(easy, CURLINFO_PRETRANSFER_TIME_T) <= 0)
        return {};
    const long port = infoOf<long>(easy, CURLINFO_LOCAL_PORT);
    const char* address = infoOf<const char*>(easy, CURLINFO_LOCAL_IP);
    if (port <= 0 || !address)
        return {};
    return std::string(address) + ' ' + std::to_string(port);
}

// What a transfer received: headers and body.
curl_off_t bytesOf(CURL* easy)
{
    return infoOf<curl_off_t>(easy, CURLINFO_SIZE_DOWNLOAD_T) + curl_off_t(infoOf<long>(easy, CURLINFO_HEADER_SIZE));
}

} // namespace

TransferLine::TransferLine(int maxConnections, std::chrono::seconds silence)
    : m_silence(std::max(silence, std::chrono::seconds(1)))
{
    curl::ensureGlobalInit();
    const curl::Library& curl = curl::library();
    m_multi = curl.multi_init();
    if (!m_multi)
        throw TransferError(QStringLiteral("libcurl kann keine Übertragungen anlegen."), TransferError::Reason::Internal);
    const auto set = [this](CURLMoption option, long value) {
        const CURLMcode code = curl::library().multi_setopt(m_multi, option, value);
        if (code != CURLM_OK) {
            curl::library().multi_cleanup(m_multi);
            throw TransferError(multiFailure(code), TransferError::Reason::Internal);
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

TransferLine::Ended TransferLine::perform(CURL* easy)
{
    Transfer transfer{easy};
    std::unique_lock lock(m_mutex);
    m_arriving.push_back(&transfer);
    lock.unlock();
    // Should the wake-up fail, the line looks for new transfers within a second anyway.
    curl::library().multi_wakeup(m_multi);
    lock.lock();
    m_ended.wait(lock, [&transfer] { return transfer.done; });
    if (!transfer.failure.isEmpty())
        throw TransferError(transfer.failure, TransferError::Reason::Internal);
    return transfer.ended;
}

void TransferLine::finish(Transfer& transfer, Ended ended, const QString& failure)
{
    const std::lock_guard lock(m_mutex);
    transfer.ended = ended;
    transfer.failure = failure;
    transfer.done = true;
    m_ended.notify_all();
}

void TransferLine::credit(Transfer& transfer)
{
    const std::string connection = connectionOf(transfer.easy);
    if (connection.empty())
        return;
    const curl_off_t before = connection == transfer.connection ? transfer.bytes : 0;
    const auto it = m_connections.find(connection);
    if (it != m_connections.end() && bytesOf(transfer.easy) > before)
        it->second.silentFor = Clock::duration::zero();
}

void TransferLine::watchConnections()
{
    const Clock::time_point now = Clock::now();
    if (now - m_lastWatch < kWatchInterval)
        return;
    const Clock::duration elapsed = m_lastWatch == Clock::time_point{} ? Clock::duration::zero() : now - m_lastWatch;
    m_lastWatch = now;

    for (auto& [key, connection] : m_connections)
        connection.busy = connection.moved = false;
    for (Transfer* transfer : m_running) {
        const std::string key = connectionOf(transfer->easy);
        if (key.empty())
            continue;
        Connection& connection = m_connections[key];
        connection.busy = true;
        connection.lastBusy = now;
        const curl_off_t bytes = bytesOf(transfer->easy);
        // A transfer that comes to a connection brings no byte by coming: the silence goes on.
        if (transfer->connection == key && bytes != transfer->bytes)
            connection.moved = true;
        transfer->connection = key;
        transfer->bytes = bytes;
    }

    std::vector<std::string> silent;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        Connection& connection = it->second;
        if (connection.moved)
            connection.silentFor = Clock::duration::zero();
        else if (connection.busy)
            connection.silentFor += elapsed;
        // A connection whose last transfers ended well has nothing to remember; one they left in
        // silence is remembered a while, for the retries that come back to it.
        if (!connection.busy &&
            (connection.silentFor == Clock::duration::zero() || now - connection.lastBusy > kRememberedSilences * m_silence)) {
            it = m_connections.erase(it);
            continue;
        }
        if (connection.busy && connection.silentFor >= m_silence)
            silent.push_back(it->first);
        ++it;
    }
    if (silent.empty())
        return;

    const curl::Library& curl = curl::library();
    for (const std::string& key : silent) {
        m_connections.erase(key);
        std::vector<Transfer*> stay;
        std::vector<Transfer*> leave;
        for (Transfer* transfer : m_running)
            (transfer->connection == key ? leave : stay).push_back(transfer);
        m_running = std::move(stay);
        for (Transfer* transfer : leave) {
            // The last transfer to leave takes the connection with it: nothing else joins it again.
            // Should libcurl refuse, the connection stays, and its silence ends it anew.
            [[maybe_unused]] const CURLcode forbidden = curl.easy_setopt(transfer->easy, CURLOPT_FORBID_REUSE, 1L);
            curl.multi_remove_handle(m_multi, transfer->easy);
            finish(*transfer, Ended{CURLE_OPERATION_TIMEDOUT, true});
        }
    }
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
                finish(*transfer, Ended{CURLE_FAILED_INIT}, multiFailure(added));
            else
                m_running.push_back(transfer);
        }
        int running = 0;
        const CURLMcode performed = curl.multi_perform(m_multi, &running);
        if (performed != CURLM_OK) {
            // The line itself broke: every transfer on it ends with that.
            for (Transfer* transfer : m_running) {
                curl.multi_remove_handle(m_multi, transfer->easy);
                finish(*transfer, Ended{CURLE_FAILED_INIT}, multiFailure(performed));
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
            if (it != m_running.end())
                credit(**it);
            curl.multi_remove_handle(m_multi, easy);
            if (it == m_running.end())
                continue;
            Transfer* const transfer = *it;
            m_running.erase(it);
            finish(*transfer, Ended{code});
        }
        watchConnections();
        // Woken by a transfer's socket, libcurl's next timeout, or a new transfer.
        curl.multi_poll(m_multi, nullptr, 0, 1000, nullptr);
    }
}

} // namespace updater
