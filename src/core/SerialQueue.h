#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace parlor
{

// A serial work queue on a thread of its own: work runs one item at a time, in the order it was
// handed in. It needs no Qt event loop, so it works before (and without) a QCoreApplication, which
// the diagnostic log and the decoder both rely on in tests and at start-up.
class SerialQueue
{
public:
    // The label names the OS thread (its last 15 characters: the kernel's limit).
    explicit SerialQueue(QString label);
    ~SerialQueue(); // runs what is already queued, then joins the thread

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

    void async(std::function<void()> work);

    // Runs `work` on the queue and waits for its result. Never call it from the queue itself:
    // that would wait for itself forever.
    template <typename F> auto sync(F&& work) -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        if (isCurrent())
            return work(); // already serialised with everything else on the queue
        std::packaged_task<R()> task(std::forward<F>(work));
        auto result = task.get_future();
        async([&task] { task(); });
        return result.get();
    }

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace parlor
