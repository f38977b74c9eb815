/*
 * Turns the sync's and the extraction queue's counters into the progress strip's figures.
 * progressRows maps one ProgressInput snapshot to bar fractions and labels. ProgressFigures
 * re-reads both parts on their progressChanged, keeps the last input and rows, and emits
 * figuresChanged only when what it exposes differs.
 */
#include "progress_figures.h"

#include <algorithm>
#include <cmath>

namespace morvell {

ProgressRows progressRows(const ProgressInput &in)
{
    ProgressRows out;
    // One scale for both rows, so the bars compare.
    out.scale =
        std::max({in.fetchTotal.value_or(0), in.emailCount, in.extractTotal, in.fetchedCount, in.extractedCount});
    const QString scale = QString::number(out.scale);
    // Both bars are fractions of the same scale: fetchTotal 200, emailCount 150, fetchedCount 80
    // and extractedCount 30 give scale 200, so the rows read "80/200" at 0.4 and "30/200 · 5
    // found" at 0.15.
    if (out.scale > 0) {
        out.fetchValue = double(in.fetchedCount) / out.scale;
        out.fetchText = QString::number(in.fetchedCount) + QLatin1Char('/') + scale;
        out.tasksValue = double(in.extractedCount) / out.scale;
        out.tasksText = QString::number(in.extractedCount) + QLatin1Char('/') + scale + QStringLiteral(" \u00b7 ") +
                        QString::number(in.tasksFound) + QStringLiteral(" found");
    } else {
        // With nothing to count, a running fetch leaves fetchValue empty for a moving bar;
        // otherwise the bar is fixed at zero.
        if (!in.fetching)
            out.fetchValue = 0.0;
        out.fetchText = in.fetching ? QStringLiteral("listing\u2026") : QStringLiteral("0");
        out.tasksText = QStringLiteral("waiting\u2026");
    }
    // Before the first extraction the model is read in, which takes a while of its own.
    if (in.loadingModel)
        out.tasksText = QStringLiteral("loading model\u2026");
    // The speed pill shows only while extracting. Tokens per second are preferred and rounded to a
    // whole number; otherwise 2.36 seconds per e-mail reads "2.4 s/email".
    if (in.extracting) {
        if (in.tokensPerSecond)
            out.speedText = QString::number(std::llround(*in.tokensPerSecond)) + QStringLiteral(" tok/s");
        else if (in.secondsPerEmail)
            out.speedText = QString::number(*in.secondsPerEmail, 'f', 1) + QStringLiteral(" s/email");
    }
    return out;
}

namespace {

// Points `slot` at `next` and runs `refresh` of `receiver` on the part's `changed`. False when
// `next` is already the part.
template <class Part, class Receiver>
bool rebind(QPointer<Part> &slot, Part *next, Receiver *receiver, void (Receiver::*refresh)(), void (Part::*changed)())
{
    if (next == slot)
        return false;
    if (slot)
        QObject::disconnect(slot, nullptr, receiver, nullptr);
    slot = next;
    if (slot)
        QObject::connect(slot.data(), changed, receiver, refresh);
    return true;
}

} // namespace

ProgressFigures::ProgressFigures(QObject *parent) : QObject(parent)
{
    // Starting from the rows of an empty input means a first refresh with no parts bound finds
    // nothing changed and stays silent.
    m_rows = progressRows(m_in);
}

void ProgressFigures::setSync(SyncController *sync)
{
    if (!rebind(m_sync, sync, this, &ProgressFigures::refresh, &SyncController::progressChanged))
        return;
    Q_EMIT partsChanged();
    refresh();
}

void ProgressFigures::setExtraction(ExtractionQueue *queue)
{
    // The queue also tells when the listed e-mails change.
    if (!rebind(m_queue, queue, this, &ProgressFigures::refresh, &ExtractionQueue::progressChanged))
        return;
    Q_EMIT partsChanged();
    refresh();
}

void ProgressFigures::refresh()
{
    ProgressInput in;
    if (m_sync) {
        in.fetchTotal = m_sync->fetchTotal();
        in.fetchedCount = m_sync->fetchedCount();
        in.fetching = m_sync->fetching();
    }
    if (m_queue) {
        in.emailCount = m_queue->emailCount();
        in.extractTotal = m_queue->extractTotal();
        in.extractedCount = m_queue->extractedCount();
        in.tasksFound = m_queue->tasksFound();
        in.extracting = m_queue->extracting();
        in.loadingModel = m_queue->loadingModel();
        in.tokensPerSecond = m_queue->tokensPerSecond();
        in.secondsPerEmail = m_queue->secondsPerEmail();
    }
    const ProgressRows rows = progressRows(in);
    // The flags are compared too, because the properties read them from the input. A new speed
    // while not extracting changes neither, so it is stored without a signal.
    const bool same = rows == m_rows && in.fetching == m_in.fetching && in.extracting == m_in.extracting &&
                      in.loadingModel == m_in.loadingModel;
    m_in = in;
    m_rows = rows;
    if (!same)
        Q_EMIT figuresChanged();
}

} // namespace morvell
