// What the commands of warden-console share.
#include "sysop/console/ConsoleCommands.h"

#include "platform/frontends/ConsoleFolder.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

// Gives the commands their shared ground: a stop flag raised by signals, a clock for deadlines,
// the wording of a node's status, and the opening of the console folder. The handler does nothing
// but set the flag, so a command's loop has to test it on each pass and do its own cleanup.
// Complaints and the usage text go to standard error, which keeps standard output for a command's
// results.
volatile sig_atomic_t Ended = 0;

namespace {

// Indexed by the numeric value of NodeActivity, so the order here must match that enum's.
const char* const ActivityNames[NodeActivityCount] = {"running",      "starting", "holding screen waiting",
                                                      "pause prompt", "chat",     "waiting for a caller"};

void OnEnd(int) {
    Ended = 1;
}

} // namespace

// No SA_RESTART is set, so a signal makes a waiting poll return early and the caller's loop gets
// to test Ended.
void CatchEndSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnEnd;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

const char UsageText[] = "usage: warden-console list\n"
                         "       warden-console attach N [--take]\n"
                         "       warden-console watch N\n"
                         "       warden-console events\n"
                         "       warden-console notify [--timeout SECONDS] -- PROGRAM [ARGS]\n"
                         "       warden-console --help | --version\n"
                         "\n"
                         "list     the running nodes of the console folder\n"
                         "attach   a node's screen and keyboard (--take: from whoever holds it)\n"
                         "watch    a node's screen only\n"
                         "events   one JSON line per event of every node, as they happen\n"
                         "notify   runs PROGRAM (no shell) for each caller waiting for the sysop or paging\n"
                         "         the sysop, with the event in WARDEN_EVENT, WARDEN_NODE, WARDEN_CALLER,\n"
                         "         WARDEN_LINE, WARDEN_TIME; killed after SECONDS (default 30)\n"
                         "\n"
                         "Ctrl-] leaves an attached or watched node running as it was.\n"
                         "The folder is DOOR_CONSOLE_DIR, else $XDG_RUNTIME_DIR/warden, else /tmp/warden-<uid>.\n";

int Usage() {
    std::fputs(UsageText, stderr);
    return UsageExitCode;
}

// Monotonic, so a change of the system's date moves no deadline; the value is good only for
// differences, not as a time of day.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// From an hour up the seconds are dropped: 3599 gives "59m59s", 3725 gives "1h02m". A negative
// span counts as zero.
std::string Duration(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60));
    else
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

std::string DoingText(const ConsoleStatus& s) {
    // The bound is tested before the table is indexed; a value past its end reads "?".
    std::string text =
        s.Activity < static_cast<NodeActivity>(NodeActivityCount) ? ActivityNames[static_cast<int>(s.Activity)] : "?";
    // ActivitySince is measured against the wall clock, not NowMs; should it lie ahead of this
    // clock, Duration shows "0m00s".
    if (CallerWaitsForSysop(s.Activity))
        text += " for " + Duration(static_cast<int64_t>(std::time(nullptr)) - s.ActivitySince);
    if (s.Activity == NodeActivity::WaitingForCaller && !s.Line.empty()) text += " on " + s.Line;
    if (s.Flags & StatusFlag::ChatRequested) text += ", paged the sysop";
    return text;
}

FolderState OpenFolder(CheckedFolder& folder, std::string& why) {
    std::string path = ConsoleFolder();
    struct stat st {};
    // lstat does not follow a link, so a dangling one is not Missing but goes on to the check.
    // Errors other than ENOENT go there too, and Missing leaves folder and why untouched.
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return FolderState::Missing;
    return OpenCheckedFolder(folder, path, why) ? FolderState::Open : FolderState::Refused;
}

void Complain(const std::string& text) {
    std::fprintf(stderr, "warden-console: %s\n", text.c_str());
}
