#pragma once

#include "llama_runtime.h"
#include "loaded_model.h"
#include "slot.h"

#include <QPromise>
#include <memory>
#include <vector>

namespace morvell {

// The model, its context and the sequences; touched only on the runtime's worker thread.
class Engine {
public:
    // `stop` cuts a load or a step short (the runtime is closing or cancelling).
    Engine(int sequences, const std::atomic<bool> &stop);

    bool busy() const;
    // A request waits while another model is in use or every sequence is taken.
    bool canAdmit(const QString &modelPath) const;
    // Takes a sequence for the request, or fails it at once (model, template).
    void admit(CompletionRequest request, std::shared_ptr<QPromise<Completion>> promise);
    // One step; a step that throws (no memory) ends the requests in flight rather than the worker.
    void stepOrFail();
    // Fails every request in flight with `error`.
    void cancel(std::exception_ptr error);

private:
    QString load(const QString &modelPath);
    Slot &freeSlot(const std::vector<llama_token> &prompt);
    void step();
    bool decode(const std::vector<Slot *> &parts);
    void retry(const std::vector<Slot *> &parts);

    const std::atomic<bool> &m_stop;
    LoadedModel m_model;
    std::vector<Slot> m_slots;
    quint64 m_admitted = 0;
};

} // namespace morvell
