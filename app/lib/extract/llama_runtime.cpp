#include "llama_runtime.h"

#include "core/errors.h"
#include "engine.h"

#include <QPromise>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace morvell {

namespace {

// A request or a job, in the order they were handed to the runtime.
struct Item {
    CompletionRequest request;
    std::shared_ptr<QPromise<Completion>> completion; // set for a request
    std::function<void()> job;
    std::shared_ptr<QPromise<void>> jobDone; // set for a job
};

} // namespace

// The queue of requests and jobs, and the worker thread that hands them to the engine.
struct LlamaRuntime::Impl {
    explicit Impl(int sequences) : engine(sequences, stopping), worker([this] { loop(); }) {}
    ~Impl()
    {
        {
            std::lock_guard lock(mutex);
            closing = true;
            stopping = true;
        }
        wake.notify_one();
        worker.join();
    }

    void post(Item item)
    {
        {
            std::lock_guard lock(mutex);
            incoming.push_back(std::move(item));
        }
        wake.notify_one();
    }

    void cancel()
    {
        {
            std::lock_guard lock(mutex);
            cancelling = true;
            stopping = true;
        }
        wake.notify_one();
    }

    // Fails every request and job not yet answered; those in flight lose their sequence.
    void failAll(std::deque<Item> &waiting)
    {
        const std::exception_ptr error = std::make_exception_ptr(Failure(QStringLiteral("the model runtime stopped")));
        for (Item &item : waiting) {
            if (item.jobDone) {
                item.jobDone->setException(error);
                item.jobDone->finish();
            } else {
                failCompletion(*item.completion, error);
            }
        }
        waiting.clear();
        engine.cancel(error);
    }

    // Runs until it is closed. A close or a cancel cuts the step or the load under way short:
    // an answer in flight is not decoded to its end for nobody.
    void loop()
    {
        std::deque<Item> waiting;
        for (;;) {
            bool stop = false;
            bool closed = false;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] {
                    return closing || cancelling || !incoming.empty() || !waiting.empty() || engine.busy();
                });
                std::move(incoming.begin(), incoming.end(), std::back_inserter(waiting));
                incoming.clear();
                stop = std::exchange(cancelling, false) || closing;
                closed = closing;
                if (stop)
                    stopping = closing;
            }
            if (stop)
                failAll(waiting);
            if (closed)
                return;
            while (!waiting.empty()) {
                Item &front = waiting.front();
                if (front.jobDone) {
                    try {
                        front.job();
                    } catch (...) {
                        front.jobDone->setException(std::current_exception());
                    }
                    front.jobDone->finish();
                } else if (engine.canAdmit(front.request.modelPath)) {
                    engine.admit(std::move(front.request), front.completion);
                } else {
                    break;
                }
                waiting.pop_front();
            }
            if (engine.busy())
                engine.stepOrFail();
        }
    }

    // Read by llama.cpp while it loads or steps; set with `closing` or `cancelling`.
    std::atomic<bool> stopping = false;
    Engine engine;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> incoming; // guarded by mutex
    bool closing = false;      // guarded by mutex
    bool cancelling = false;   // guarded by mutex
    std::thread worker;        // last: starts once everything above exists
};

LlamaRuntime::LlamaRuntime(int sequences)
    : m_sequences(std::max(1, sequences)), m_impl(std::make_unique<Impl>(m_sequences))
{
}

LlamaRuntime::~LlamaRuntime() = default;

int LlamaRuntime::threadCount()
{
    return std::max(1, std::min(kRequestedThreads, QThread::idealThreadCount()));
}

QFuture<Completion> LlamaRuntime::complete(CompletionRequest request)
{
    auto promise = std::make_shared<QPromise<Completion>>();
    QFuture<Completion> future = promise->future();
    promise->start();
    m_impl->post({std::move(request), promise, {}, {}});
    return future;
}

void LlamaRuntime::cancelAll()
{
    m_impl->cancel();
}

QFuture<void> LlamaRuntime::run(std::function<void()> job)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    m_impl->post({{}, {}, std::move(job), promise});
    return future;
}

} // namespace morvell
