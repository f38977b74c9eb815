#pragma once

#include "core/errors.h"
#include "extract/extractor.h"

#include <QCoro/QCoroTimer>
#include <functional>

namespace morvell::testing {

// Answers from a script, one step per call, in order of the calls.
class ScriptedExtractor : public Extractor {
public:
    struct Step {
        RecordMap answer;
        bool fail = false;
        std::optional<double> speed;
        std::function<void()> during; // runs while the request is "in flight"
    };

    QString modelId() const override { return QStringLiteral("scripted"); }
    QCoro::Task<bool> ready() override { co_return isReady; }
    QCoro::Task<QString> ensureModel() override
    {
        if (!prepareError.isEmpty())
            throw Failure(prepareError);
        co_return QStringLiteral("/model");
    }
    QCoro::Task<RecordMap> extract(QString text) override
    {
        texts << text;
        const Step step = steps.isEmpty() ? Step{} : steps.takeFirst();
        mostInFlight = std::max(mostInFlight, ++inFlight);
        // The first calls answer only once they are all in flight (or after five seconds).
        for (int i = 0; texts.size() <= gatherFirst && inFlight < gatherFirst && i < 500; ++i)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        --inFlight;
        if (step.during)
            step.during();
        while (holdUntil && !holdUntil() && !cancelled)
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (std::exchange(cancelled, false))
            throw Failure(QStringLiteral("cancelled"));
        m_speed = step.speed;
        if (step.fail)
            throw Failure(QStringLiteral("runtime broke"));
        co_return step.answer.size() ? step.answer : RecordMap{{QStringLiteral("is_task"), false}};
    }
    std::optional<double> lastTokensPerSecond() const override { return m_speed; }
    int parallelRequests() const override { return parallel; }
    // Ends the answers held now, as the runtime ends those in flight.
    void cancelRequests() override { cancelled = holdUntil && !holdUntil(); }

    bool isReady = true;
    QString prepareError;
    QList<Step> steps;
    QStringList texts;
    int parallel = 1;
    int inFlight = 0;
    int mostInFlight = 0; // the most calls that were in flight at once
    int gatherFirst = 0;
    std::function<bool()> holdUntil; // while set, every answer waits until it holds
    bool cancelled = false;

private:
    std::optional<double> m_speed;
};

// The extraction object of an e-mail that is a task.
inline RecordMap taskAnswer(const QString &description)
{
    return {{QStringLiteral("is_task"), true}, {QStringLiteral("description"), description}};
}

} // namespace morvell::testing
