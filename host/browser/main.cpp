// reelmint-browser [data file] search|page|shot options: one answer as JSON on standard
// output; a failure also gives its reason on standard error and exit code 1.
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/browser/browser_config.h"
#include "host/browser/browser_verbs.h"
#include "lib/json.h"

int main(int argc, char** argv) {
    using namespace reelmint;
    // A browser that closed its pipe is an error to report, not a reason to die.
    ::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const DriverRequest request = parseDriverArgs(args);
        const std::string dataFile =
            request.dataFile.empty() ? QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                       "/../share/reelmint/reelmint-browser.json")
                                           .toStdString()
                                     : request.dataFile;
        const Json answer = runDriver(request, readBrowserConfig(dataFile));
        std::printf("%s\n", answer.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "reelmint-browser: %s\n", error.what());
        const Json answer{{"ok", false}, {"error", error.what()}};
        std::printf("%s\n", answer.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        return 1;
    }
}
