#include "sysop/panel/PanelServer.h"

#include "sysop/panel/PanelAuth.h"
#include "sysop/panel/PanelHub.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

Panel::Panel(asio::io_context& io, const PanelSettings& settings, std::string token,
             std::map<std::string, WebFile> files)
    : Settings(settings), Token(std::move(token)), Io(io), Files(std::move(files)), Acceptor(io), Notify(io),
      FolderTimer(io), AcceptTimer(io), Signals(io, SIGINT, SIGTERM), BatchWatch(io), BatchTimer(io) {}

Panel::~Panel() {
    if (BatchWatch.is_open()) BatchWatch.release();
    if (BatchFd >= 0) close(BatchFd);
}

void Panel::Start() {
    Signals.async_wait([this](beast::error_code, int) { Io.stop(); });
    Accept();
    WatchFolder();
    WaitBatch();
}

namespace {

void RaiseOpenFilesLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::fprintf(stderr, "warden-panel: cannot raise the open-files limit: %s\n", std::strerror(errno));
}

} // namespace

int RunPanel(const PanelSettings& settings) {
    std::map<std::string, WebFile> files;
    if (!LoadWebFiles(settings.WebFolder, files)) return 1;
    std::string token = MakeToken();
    if (token.empty()) {
        std::fprintf(stderr, "warden-panel: no random numbers for the token\n");
        return 1;
    }
    bool madeFolder = false;
    std::string error = WriteTokenFile(settings.TokenFolder, token, &madeFolder);
    if (!error.empty()) {
        std::fprintf(stderr, "warden-panel: %s\n", error.c_str());
        return 1;
    }
    // A door that ends while a key is on its way to it closes the socket under the write: that is an error of the
    // write, not the end of the panel.
    signal(SIGPIPE, SIG_IGN);
    // Each node, browser and connection is a descriptor: the panel may use as many as the system lets it.
    RaiseOpenFilesLimit();
    asio::io_context io;
    Panel panel(io, settings, token, std::move(files));
    if (!panel.Listen(error) || !panel.OpenBatchSet(error)) {
        std::fprintf(stderr, "warden-panel: %s\n", error.c_str());
        RemoveTokenFile(settings.TokenFolder, madeFolder);
        return 1;
    }
    std::string host =
        settings.Address.find(':') != std::string::npos ? "[" + settings.Address + "]" : settings.Address;
    std::printf("warden-panel: watching %s\n", settings.ConsoleFolder.c_str());
    std::printf("warden-panel: the token is in %s/token\n", settings.TokenFolder.c_str());
    std::printf("warden-panel: open http://%s:%u/?token=%s\n", host.c_str(), panel.BoundPort(), token.c_str());
    for (const std::string& origin : settings.Origins)
        std::printf("warden-panel: or through the proxy: %s/?token=%s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);
    panel.Start();
    io.run();
    RemoveTokenFile(settings.TokenFolder, madeFolder);
    return 0;
}
