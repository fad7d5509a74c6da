// The commands of warden-console, one file each, and what they share: the exit codes, the texts of a node's
// status, the folder opened and checked, the end signals.
#pragma once

#include "platform/frontends/ConsoleProtocol.h"
#include "sysop/client/ConsoleLink.h"

#include <csignal>
#include <cstdint>
#include <string>

constexpr int UsageExitCode = 2;
constexpr int FailExitCode = 1;

// warden-console list: every node of the folder, asked at once.
int List();
// warden-console attach and watch: a node's screen in this terminal, with its keyboard or without.
int Attach(int node, ConsoleMode mode, bool take);
// warden-console events: one JSON line per event of every node.
int EventsCommand();
// warden-console notify: a program run for each event that calls for the sysop; argv[2] on are its options.
int NotifyCommand(int argc, char** argv);

// The usage, on standard error with the usage's exit code (Usage), or as --help prints it.
extern const char UsageText[];
int Usage();

// Set by SIGTERM, SIGHUP and SIGINT: the command ends at its next look.
extern volatile sig_atomic_t Ended;
// SIGTERM, SIGHUP and SIGINT set Ended.
void CatchEndSignals();

int64_t NowMs();
// "4m05s", "1h02m".
std::string Duration(int64_t seconds);
// What the door does, as a sysop reads it: the holding screen's wait and how long, the line a node waits on, a page.
std::string DoingText(const ConsoleStatus& s);
void Complain(const std::string& text);

// The folder, opened and checked. A folder that does not exist yet is no error: no door has run.
enum class FolderState : uint8_t { Open, Missing, Refused };
FolderState OpenFolder(CheckedFolder& folder, std::string& why);
