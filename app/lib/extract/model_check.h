#pragma once

#include <QString>

namespace morvell {

// Why `path` cannot be the model, as words that follow the file's name ("is missing", "is not
// a GGUF model file", "is incomplete: …"), or an empty text when it is a whole GGUF file. Reads
// the header and the tensor table only, so it takes milliseconds even for a large model.
QString modelFileProblem(const QString &path);

} // namespace morvell
