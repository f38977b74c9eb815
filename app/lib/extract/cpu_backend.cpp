#include "llama_runtime.h"

#include "core/errors.h"
#include "core/log.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <ggml-backend.h>
#include <llama.h>

namespace morvell {

namespace {

void quietLog(ggml_log_level level, const char *text, void *)
{
    if (level == GGML_LOG_LEVEL_ERROR)
        std::fputs(text, stderr);
}

// The file that holds the code at `address`, as the loader opened it.
QString fileHolding(const void *address)
{
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

QString loadCpuBackend()
{
    llama_log_set(quietLog, nullptr);
    // The variant modules sit beside libggml, in the build's cache and in the package's private
    // folder alike; asking for that folder keeps ggml from also searching the current one.
    const QString folder =
        QFileInfo(fileHolding(reinterpret_cast<const void *>(&ggml_backend_load_all_from_path))).absolutePath();
    ggml_backend_load_all_from_path(QFile::encodeName(folder).constData());
    ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
    if (cpu == nullptr)
        throw Failure(QStringLiteral("llama.cpp has no CPU code for this processor in ") + folder);
    llama_backend_init();
    QString module =
        QFileInfo(fileHolding(ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"))).completeBaseName();
    static const QString prefix = QStringLiteral("libggml-cpu-");
    const QString variant = module.startsWith(prefix) ? module.mid(prefix.size()) : module;
    logLine(QStringLiteral("[model] cpu: ") + variant);
    return variant;
}

} // namespace

QString initLlamaBackend()
{
    // A function-local static: initialised once, and again after a throw (no module loaded).
    static const QString variant = loadCpuBackend();
    return variant;
}

} // namespace morvell
