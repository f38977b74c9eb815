/*
 * Interface for the two folders the program writes to, implemented by standard desktop locations
 * and by a single folder.
 */
#pragma once

#include <QString>

namespace morvell {

class Directories {
public:
    virtual ~Directories() = default;
    virtual QString documentsDir() const = 0;
    virtual QString appSupportDir() const = 0;
};

} // namespace morvell
