// End-to-end bench: a built program (or a real client such as telnet) run in a pty of a given size, as a
// terminal would run it, with its output collected and keys typed into it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

using Environment = std::vector<std::pair<std::string, std::string>>;

struct PtyProcess {
    pid_t Pid = -1;
    int Master = -1;
    std::string Output; // everything the program wrote to its terminal so far
    int ExitCode = -1;
    // Descriptors handed down as a BBS hands a door its caller's socket: (descriptor here, number in the program).
    std::vector<std::pair<int, int>> Handed;

    // Starts argv[0] (a path, or a name found on PATH) with the extra environment, in a pty of cols x rows.
    bool Start(const std::vector<std::string>& argv, const Environment& env = {}, int cols = 80, int rows = 25,
               const std::string& cwd = {});
    void Send(std::string_view bytes);
    // Reads until done(Output) is true or timeoutMs passes; returns done's last answer.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, int timeoutMs);
    bool ReadUntilContains(std::string_view text, int timeoutMs);
    // Waits for the program to end, reading its output meanwhile; returns its exit code, or -1 after timeoutMs
    // (the program is then killed). A program ended by a signal gives 128 + the signal.
    int Wait(int timeoutMs);
    void Kill(int signo);
    ~PtyProcess();
};

// Reads what descriptor fd has within waitMs (waiting in poll()) onto out: true while more may come, false at its
// end or on an error (a pty's master reads EIO once its slave side is closed).
bool ReadInto(int fd, std::string& out, int waitMs);
// Reads fd onto out until done(out) is true or timeoutMs passes; returns done's last answer.
bool ReadFdUntil(int fd, std::string& out, const std::function<bool(const std::string&)>& done, int timeoutMs);

// Gives this test process a console folder of its own (DOOR_CONSOLE_DIR, unless the test set one), inherited by
// every door it starts, so that doors of tests running at the same time never meet at one node's socket. Removed
// when the process ends.
void UsePrivateConsoleFolder();

// The folder of a fresh scratch directory for one test, removed by the caller or left for inspection.
std::string MakeScratchDir(const std::string& name);
// The sample BBS of tools/make-sample-bbs in root (drive C:), made with the build's node-file tool, then the drop
// file's fields changed as given ("LocalMode=0 BaudRate=38400"); false when either step failed.
bool MakeSampleBbs(const std::string& root, const std::string& dropFields = "");
// Waits for a child to end; its exit code (128 + the signal for one ended by a signal), or -1 when it had to be
// killed at the timeout.
int WaitForExit(pid_t pid, int timeoutMs);
// The waits of the end-to-end tests block on an event, never on a sleep: a process's end on its pidfd, a file's
// growth and a path's coming on inotify. Each returns whether it came within timeoutMs.
bool WaitForProcessEnd(pid_t pid, int timeoutMs);
// Until the file holds text; also false once the process pid (when not -1) has ended without it there.
bool WaitForFileText(const std::string& path, const std::string& text, pid_t pid, int timeoutMs);
// Until something is at path (a socket the door binds, a folder it makes).
bool WaitForPathToExist(const std::string& path, int timeoutMs);
// A free TCP port on the loopback address.
int FreeLoopbackPort();
// A process's resident memory in kilobytes, or -1 when it is gone.
long RssKb(pid_t pid);
// In a forked child: runs argv[0] (a path, or a name found on PATH; a program of the build under the build's
// emulator, tests/support/Emulator.h), or ends the child with 127.
[[noreturn]] void ExecOrExit(const std::vector<std::string>& argv);
// In a forked child: standard input from /dev/null, standard output and error into the file log (made anew).
void OutputToLog(const std::string& log);
// Runs a shell command and collects its standard output; false when it could not be started, else its wait
// status in status.
bool RunCommand(const std::string& command, std::string& out, int& status);
// What a shell command wrote to its standard output (nothing when it could not be started).
std::string CommandOutput(const std::string& command);
// The rows of a text, each ended by a newline (a last row without one is left out).
std::vector<std::string> Rows(const std::string& text);
