#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace morvell {

// The operating system's store for secrets. Every operation may fail (throws).
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace morvell
