/*
 * Opens an MCP install link through the OS, or starts the Claude desktop app with the connector
 * bundle as its argument. addMcpInstallCommands registers both; each call runs openLink or
 * openBundle, which report failure by throwing a message and success with a null result.
 * openBundle finds the app's desktop entry, reads it and lets desktopEntryCommand turn its Exec
 * line into a program and arguments. That line is undone in two passes, first the file's string
 * escapes in execValue, then the quoting and field codes, and the order cannot be swapped.
 */
#include "host/mcp/install_commands.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <stdexcept>
#include <utility>

#include "brand/brand.h"
#include "host/lib/host_commands.h"
#include "platform/resource_dir.h"

namespace reelmint {

namespace {

// A variable that is set but empty counts as unset, so the fallback applies to it too.
std::string envOr(const char* name, std::string fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? std::move(fallback) : value.toStdString();
}

// Empty pieces are dropped: "/a::/b" gives "/a" and "/b", and an empty text gives nothing. An
// empty folder would otherwise turn into a search under "/applications/".
std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The value of Exec in the [Desktop Entry] group, its string escapes undone.
std::optional<std::string> execValue(const std::string& text) {
    bool inEntry = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // Other groups, such as those for desktop actions, can have an Exec of their own, so
            // each group header switches the search on or off.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (key != "Exec") continue;
        std::string value;
        const std::string raw = line.substr(equals + 1);
        std::size_t i = raw.find_first_not_of(' ');
        // For an empty value `i` is npos and the loop is skipped, which returns an empty string
        // rather than nullopt; desktopEntryCommand gives an empty command for both.
        for (; i != std::string::npos && i < raw.size(); ++i) {
            // A backslash at the very end has nothing to escape and stays. Four backslashes in the
            // file become two here, and inside quotes desktopEntryCommand makes them one.
            if (raw[i] != '\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            // Only the string escapes; any other backslash is the Exec quoting's own.
            const char next = raw[++i];
            if (next == 's')
                value += ' ';
            else if (next == 'n')
                value += '\n';
            else if (next == 't')
                value += '\t';
            else if (next == 'r')
                value += '\r';
            else if (next == '\\')
                value += '\\';
            else
                value += std::string{'\\', next};
        }
        return value;
    }
    return std::nullopt;
}

QCoro::Task<Json> openLink(std::string url) {
    // The check comes before the opener is touched, since the OS would act on other kinds of
    // address as well.
    if (!isMcpInstallLink(url)) throw std::runtime_error(std::string(NOT_AN_INSTALL_LINK));
    const UrlOpener opener = urlOpenerSeam().get();
    if (!opener || !opener(url)) throw std::runtime_error("could not open the link: " + url);
    co_return Json(nullptr);
}

QCoro::Task<Json> openBundle(ResourceDirSource resources) {
    // Each step is checked before the next and the program is started last, so a failure up to
    // that point has started nothing. The app is looked for first: when both it and the bundle are
    // missing, the message is about the app.
    const std::optional<std::string> entry = findClaudeDesktopEntry();
    if (!entry) throw std::runtime_error(std::string(CLAUDE_NOT_FOUND));
    const std::optional<std::string> folder = resources();
    if (!folder)
        throw std::runtime_error(
            "could not locate the connector bundle: the application's resource folder was not "
            "found");
    const std::string bundle = *folder + "/" + std::string(BRAND.mcpServerName) + ".mcpb";
    if (!QFileInfo(QString::fromStdString(bundle)).isFile())
        throw std::runtime_error("the connector bundle is missing from this build (" + bundle +
                                 ")");
    QFile file(QString::fromStdString(*entry));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("could not hand the bundle to Claude Desktop: " +
                                 file.errorString().toStdString());
    const std::vector<std::string> command =
        desktopEntryCommand(file.readAll().toStdString(), bundle);
    if (command.empty())
        throw std::runtime_error(
            "could not hand the bundle to Claude Desktop: its desktop entry names no program");
    // Program and arguments are handed over separately, with no shell between, so spaces or quotes
    // in the bundle's path need no escaping.
    QProcess process;
    process.setProgram(QString::fromStdString(command.front()));
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments << QString::fromStdString(command[i]);
    process.setArguments(arguments);
    // Detached, the app is not waited for and lives on after `process` is destroyed at the end of
    // this function.
    if (!process.startDetached())
        throw std::runtime_error("could not hand the bundle to Claude Desktop: " +
                                 process.errorString().toStdString());
    co_return Json(nullptr);
}

}  // namespace

Seam<UrlOpener>& urlOpenerSeam() {
    static Seam<UrlOpener> seam;
    // A static initializer runs once, on the first call, even with several threads. Later calls
    // therefore do not put the default back over an opener installed since.
    static const bool installed = [] {
        seam.install([](const std::string& url) {
            // The link arrives percent-encoded already, so it is parsed in that form.
            return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url)));
        });
        return true;
    }();
    (void)installed;
    return seam;
}

bool isMcpInstallLink(std::string_view url) {
    // The slash after the host is part of the prefix, so a longer host name that merely begins the
    // same way does not match. The comparison is case-sensitive.
    const std::string cursor = "https://" + std::string(CURSOR_WEB_HOST) + "/en/install-mcp?";
    for (const std::string_view prefix :
         {std::string_view(cursor), std::string_view("vscode:mcp/install?"),
          std::string_view("vscode-insiders:mcp/install?")})
        if (url.starts_with(prefix)) return true;
    return false;
}

std::optional<std::string> findClaudeDesktopEntry() {
    std::vector<std::string> folders =
        splitColons(envOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
    // Pushed last, so an entry in one of the shared folders is returned before the user's own.
    folders.push_back(envOr("XDG_DATA_HOME", envOr("HOME", "") + "/.local/share"));
    for (const std::string& folder : folders) {
        const std::string path = folder + "/applications/" + std::string(CLAUDE_DESKTOP_ENTRY);
        if (QFileInfo(QString::fromStdString(path)).isFile()) return path;
    }
    return std::nullopt;
}

// Walks the Exec value once, collecting `word` and closing it at each space or tab outside quotes.
// With the file /r/x.mcpb, the value "/opt/My App/app" --open %U gives three words: /opt/My
// App/app, --open and /r/x.mcpb.
std::vector<std::string> desktopEntryCommand(const std::string& entryText,
                                             const std::string& file) {
    const std::optional<std::string> exec = execValue(entryText);
    if (!exec) return {};
    std::vector<std::string> out;
    bool placed = false;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    const std::string& text = *exec;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes spaces do not split, a backslash makes the next character literal and a
        // percent sign has no special meaning.
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < text.size()) {
                word += text[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inWord) out.push_back(std::exchange(word, {}));
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < text.size()) {
            const char code = text[++i];
            if (code == '%') {
                word += '%';
            } else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
                // Added to the word in progress, so "--file=%f" stays one argument and spaces in
                // the path do not split it.
                word += file;
                placed = true;
            }
        } else {
            word += c;
        }
    }
    if (inWord) out.push_back(word);
    // A word that was only a dropped field code leaves nothing behind.
    std::erase(out, std::string());
    // Nothing is appended to an empty command, or the file itself would be run as the program;
    // openBundle reports the empty result instead.
    if (!out.empty() && !placed) out.push_back(file);
    return out;
}

void addMcpInstallCommands(HostCommands& commands, ResourceDirSource resources) {
    if (!resources) resources = [] { return resourceDir(); };
    commands.add("open_install_link", [](const HostArgs& args) -> HostCommand {
        // The url is copied out of `args` here, so the returned command does not depend on `args`
        // still existing when it runs.
        return [url = args.text("url")] { return openLink(url); };
    });
    commands.add("open_mcp_bundle", [resources](const HostArgs&) -> HostCommand {
        return [resources] { return openBundle(resources); };
    });
}

}  // namespace reelmint
