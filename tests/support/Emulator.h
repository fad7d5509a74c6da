// The programs the tests start, on the build's own processor or, in a cross build, under its emulator.
//
// A cross build's tests run under qemu-user (CMake's cross-compiling emulator, which ctest puts in front of every
// test), and the kernel here runs none of the target's programs by itself: each program of the build that a test
// starts is handed to the same emulator, so that one suite runs natively and emulated alike.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The emulator's command words as the build names them; empty in a native build.
const std::vector<std::string>& Emulator();
// argv as it is to be started: with the emulator in front when argv[0] (a path, or a name found on PATH) is a
// program for the processor this test runs on and the build has an emulator, or in front of the command of a
// runner such as setpriv or prlimit; argv unchanged otherwise (the build machine's own programs and scripts).
// /proc/self/exe is named by its path, as the emulator cannot start itself.
std::vector<std::string> UnderEmulator(std::vector<std::string> argv);
// A program of the build as the first words of a shell command: the emulator and the program's path, each quoted
// for the shell; the path alone (quoted) in a native build.
std::string ShellProgram(const std::string& program);
// The path of the program a process runs: its executable, or for a process of the emulator the program it runs
// (the word after the emulator's own on its command line); empty when the process is gone.
std::string RunningProgram(pid_t pid);
// A path that any program here can start as it would start the program of the build: the program itself in a
// native build; emulated, a small shell script (made once, in a private folder removed at exit) that starts it
// under the emulator with the arguments it was given. For a program that a program of the build starts in turn
// (a launcher's door), or that a script of the build machine runs.
std::string RunnableProgram(const std::string& program);
