// Command-line companion: inspects and drives the application's parts without the window.
#include "cli_common.h"
#include "cli_services.h"
#include "core/errors.h"
#include "platform/core_dumps.h"
#include "platform/desktop_services.h"
#include "platform/local_time.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

namespace {

// On stdout when asked for, on stderr after a wrong command line.
void usage(FILE *out)
{
    std::fprintf(out, "usage: morvell-cli COMMAND [OPTIONS]   (COMMAND --help for its options)\n"
                      "       morvell-cli --version\n\ncommands:\n");
    // Each command name is padded to 14 columns, followed by its summary.
    for (const auto &[name, info] : morvell::cli::registeredCommands())
        std::fprintf(out, "  %-14s %s\n", name.toUtf8().constData(), info.summary);
}

QCoro::Task<> run(morvell::cli::Command command, QStringList args)
{
    // code starts at 1, so an exception other than HelpShown ends the program with 1 after its
    // text is printed.
    int code = 1;
    try {
        code = co_await command(std::move(args));
    } catch (const morvell::cli::HelpShown &) {
        code = 0;
    } catch (const std::exception &e) {
        morvell::cli::printError(morvell::errorText(e));
    }
    // app.exec() in main returns this code.
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
    morvell::disableCoreDumps();
    morvell::readLocalTimeZoneOnce();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Morvell"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvell Tasks"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVELL_VERSION));
    const QStringList args = app.arguments();
    // --version and --help are honoured only as the sole argument. For example, "morvell-cli sync
    // --help" goes to the command.
    if (args.size() == 2 && args.at(1) == QLatin1String("--version")) {
        std::printf("morvell-cli %s\n", MORVELL_VERSION);
        return 0;
    }
    if (args.size() == 2 && (args.at(1) == QLatin1String("--help") || args.at(1) == QLatin1String("-h"))) {
        usage(stdout);
        return 0;
    }
    const auto &commands = morvell::cli::registeredCommands();
    // With no command, or an unknown one, the usage goes to stderr and the exit code is 2.
    const auto it = args.size() > 1 ? commands.find(args.at(1)) : commands.end();
    if (it == commands.end()) {
        usage(stderr);
        return 2;
    }
    morvell::registerPlatformServices(morvell::desktopServices(std::make_shared<morvell::cli::NoBrowser>()));
    // The command's own arguments, with the program name first as QCommandLineParser expects.
    QStringList commandArgs = args.mid(2);
    // The first element becomes the program path and the command name joined by a space, so the
    // command's own usage names it.
    commandArgs.prepend(args.at(0) + QLatin1Char(' ') + args.at(1));
    // The zero-delay timer starts the command once app.exec() runs the loop, so
    // QCoreApplication::exit in run reaches a running loop.
    QTimer::singleShot(0, &app, [command = it->second.run, commandArgs] { run(command, commandArgs); });
    return app.exec();
}
