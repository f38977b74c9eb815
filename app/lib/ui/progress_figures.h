/*
 * Declares the progress strip's input snapshot, its computed rows, and the QML object that ties
 * them to a SyncController and an ExtractionQueue. Setting either part through its property
 * rebinds to that part's progressChanged, emits partsChanged and recomputes. The exposed figures
 * come from the kept rows, except the fetching, extracting and task-indeterminate flags, which
 * come from the kept input.
 */
#pragma once

#include "state/extraction_queue.h"
#include "state/sync_controller.h"

#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace morvell {

// What the two rows of the progress strip show, from the sync's and the queue's counters.
struct ProgressInput {
    // Empty while the sync knows no total; it then counts as zero for the scale.
    std::optional<int> fetchTotal;
    int emailCount = 0;
    int extractTotal = 0;
    int fetchedCount = 0;
    int extractedCount = 0;
    int tasksFound = 0;
    bool fetching = false;
    bool extracting = false;
    bool loadingModel = false;
    std::optional<double> tokensPerSecond;
    std::optional<double> secondsPerEmail;
};

struct ProgressRows {
    // The largest of the totals and counts, shared by both bars; zero means there is nothing to
    // count yet.
    int scale = 0;
    std::optional<double> fetchValue; // none: a moving bar
    QString fetchText;
    // Always a fixed fraction; the tasks bar moves only while the model loads.
    double tasksValue = 0;
    QString tasksText;
    QString speedText; // empty: no speed pill
    // Field-wise equality that refresh uses to skip notifying.
    friend bool operator==(const ProgressRows &, const ProgressRows &) = default;
};

ProgressRows progressRows(const ProgressInput &in);

// The progress strip's figures for QML; notifies only when the progress or the e-mail count
// changes, so a tick does not touch the other bindings of the screen.
class ProgressFigures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvell::SyncController *sync READ sync WRITE setSync NOTIFY partsChanged)
    Q_PROPERTY(morvell::ExtractionQueue *extraction READ extraction WRITE setExtraction NOTIFY partsChanged)
    Q_PROPERTY(bool fetching READ fetching NOTIFY figuresChanged)
    Q_PROPERTY(bool extracting READ extracting NOTIFY figuresChanged)
    Q_PROPERTY(bool fetchIndeterminate READ fetchIndeterminate NOTIFY figuresChanged)
    Q_PROPERTY(double fetchValue READ fetchValue NOTIFY figuresChanged)
    Q_PROPERTY(QString fetchText READ fetchText NOTIFY figuresChanged)
    Q_PROPERTY(double tasksValue READ tasksValue NOTIFY figuresChanged)
    Q_PROPERTY(bool tasksIndeterminate READ tasksIndeterminate NOTIFY figuresChanged)
    Q_PROPERTY(QString tasksText READ tasksText NOTIFY figuresChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY figuresChanged)

public:
    explicit ProgressFigures(QObject *parent = nullptr);

    SyncController *sync() const { return m_sync; }
    void setSync(SyncController *sync);
    ExtractionQueue *extraction() const { return m_queue; }
    void setExtraction(ExtractionQueue *queue);

    bool fetching() const { return m_in.fetching; }
    bool extracting() const { return m_in.extracting; }
    // An empty fetchValue makes the fetch bar move; it is empty only while fetching with a zero
    // scale.
    bool fetchIndeterminate() const { return !m_rows.fetchValue.has_value(); }
    double fetchValue() const { return m_rows.fetchValue.value_or(0); }
    QString fetchText() const { return m_rows.fetchText; }
    double tasksValue() const { return m_rows.tasksValue; }
    bool tasksIndeterminate() const { return m_in.loadingModel; }
    QString tasksText() const { return m_rows.tasksText; }
    QString speedText() const { return m_rows.speedText; }

Q_SIGNALS:
    void partsChanged();
    void figuresChanged();

private:
    void refresh();

    // Cleared on its own when the part is destroyed, so the getters then return null.
    QPointer<SyncController> m_sync;
    QPointer<ExtractionQueue> m_queue;
    ProgressInput m_in;
    ProgressRows m_rows;
};

} // namespace morvell
