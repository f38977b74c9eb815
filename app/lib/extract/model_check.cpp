/*
 * Checks a model file before it is used and returns a short phrase saying what is wrong with it,
 * or an empty string when the file exists, is readable, parses as GGUF, holds tensors and reaches
 * the end of its last tensor.
 */
#include "model_check.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <gguf.h>

namespace morvell {

QString modelFileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("is missing");
    if (!info.isFile() || !info.isReadable())
        return QStringLiteral("cannot be read");
    // Only the header and tensor table are read here, not the tensor data.
    gguf_context *gguf = gguf_init_from_file(QFile::encodeName(path).constData(), {true, nullptr});
    if (!gguf)
        return QStringLiteral("is not a GGUF model file");
    // A cut-off download or copy still has a good header: the tensors must all end in the file.
    qint64 end = 0;
    const int64_t tensors = gguf_get_n_tensors(gguf);
    for (int64_t i = 0; i < tensors; ++i)
        end = std::max(end, qint64(gguf_get_tensor_offset(gguf, i) + gguf_get_tensor_size(gguf, i)));
    // Tensor offsets count from the data section, so a tensor at 1000 of 500 bytes after data at
    // 4096 needs 5596 bytes.
    end += qint64(gguf_get_data_offset(gguf));
    gguf_free(gguf);
    if (tensors == 0)
        return QStringLiteral("holds no tensors");
    if (info.size() < end)
        return QStringLiteral("is incomplete: %1 of %2 bytes").arg(info.size()).arg(end);
    return {};
}

} // namespace morvell
