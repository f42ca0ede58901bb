#pragma once

#include <atomic>

namespace updater {

// A stop request that one thread sets and a transfer on another thread polls. A token may follow
// a parent: it counts as cancelled when either of them is.
class CancelToken
{
public:
    CancelToken() = default;
    explicit CancelToken(const CancelToken* parent) : m_parent(parent) {}
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    void cancel() noexcept { m_cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const noexcept
    {
        return m_cancelled.load(std::memory_order_acquire) || (m_parent && m_parent->isCancelled());
    }

private:
    std::atomic<bool> m_cancelled{false};
    const CancelToken* m_parent = nullptr;
};

} // namespace updater
