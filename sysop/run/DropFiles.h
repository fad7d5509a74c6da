// The drop files that BBSes write for doors, read into what the kit's two node records need: DOOR32.SYS,
// DOOR.SYS (52 lines, or the older 31), DORINFO1.DEF (DORINFOn.DEF) and CHAIN.TXT. Each is plain text, one field a
// line, ended by CR LF or a bare LF; lines after the ones read are ignored. The parsers only look at the text they
// are given: nothing in a drop file is ever opened, run or taken as a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class DropFormat : uint8_t { Door32Sys, DoorSys, DorInfo, ChainTxt };

enum class CommType : uint8_t {
    Local,  // no caller's line: the door runs on the sysop's screen alone
    Serial, // a COM port, which the sysop maps to a host line
    Telnet, // a connected socket the BBS hands down, by its descriptor number
};

// What the launcher takes from a drop file.
struct BbsCall {
    CommType Comm = CommType::Local;
    int Port = 0;          // Serial: the COM port number; Telnet: the socket's descriptor
    int32_t BaudRate = 0;  // bits per second, 0 when local
    std::string UserName;  // the caller's name, at most UserNameCapacity bytes, as the BBS wrote it
    std::string UserInfo2; // a line about the caller (handle or location), at most UserInfoCapacity bytes
    uint8_t SecurityLevel = 0;
    int32_t SecondsLeft = 0;
    bool Ansi = false;
    int Node = 0; // 1 to 255, or 0 when the format carries no node number
};

// The text capacities of the drop-file record's UserName and UserInfo2.
constexpr size_t UserNameCapacity = 30;
constexpr size_t UserInfoCapacity = 170;

// One line of a drop file: its text at [Start, Start + Length), its line end (CR LF, LF, or nothing on a last
// line without one) up to End.
struct DropLine {
    size_t Start, Length, End;
};
std::vector<DropLine> SplitLines(std::string_view text);

// The format by the file's name, without regard to case (DOOR32.SYS, DOOR.SYS, DORINFO*.DEF, CHAIN.TXT); false
// for any other name.
bool FormatOfName(std::string_view fileName, DropFormat& format);
const char* FormatName(DropFormat format);

// Reads the drop file's text. false with error "line N: ..." naming the first line that is missing or does not
// hold what the format says; the text of a password line never appears in an error.
bool ParseDropFile(DropFormat format, std::string_view text, BbsCall& call, std::string& error);

// A DOOR.SYS with its time-left lines (18, seconds, and 19, minutes) set to what is left, every other byte as it
// was, line ends included. The text must have been read by ParseDropFile; a negative time is written as 0.
std::string DoorSysWithTimeLeft(std::string_view text, int32_t secondsLeft);
