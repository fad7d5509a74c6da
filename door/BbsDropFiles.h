// The drop files that BBSes write for doors, and the node's two records made from them; the formats are the rows
// of DropFormats() (BbsDropFiles.cpp). Each is plain text, one field a line, ended by CR LF or a bare LF; lines after
// the ones read are ignored. Nothing in a drop file is ever opened, run or taken as a path.
//
// A door that starts from a BBS's drop file by itself, without warden-run:
//
//   BbsDropFile bbs;
//   std::string error;
//   if (!ReadBbsDropFile(path, bbs, error)) ...                       // "path line 7: ..."
//   int node = bbs.Call.Node ? bbs.Call.Node : 1;
//   if (!MakeNodeFolder(folder, node, bbs.Call, error)) ...           // folder/BBS/CONFIG.n, folder/BBS/NODEn/TWDOOR.n
//   ... SYSTEM=C:\BBS, DOOR_DRIVE_C=folder, DOOR_COM1 for bbs.Call's line, then StartMachine and StartKit on node ...
//   if (!WriteBackBbsDropFile(bbs, folder, node, error)) ...          // DOOR.SYS: the time the door left
#pragma once

#include "door/NodeFiles.h"
#include "platform/dos/HostFiles.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class DropFormat : uint8_t { Door32Sys, DoorSys, DorInfo, ChainTxt };

// One format's facts. A new format is a value of DropFormat, its row and its reader.
struct DropReader;
struct DropFormatRow {
    DropFormat Format;
    const char* Name;    // as a BBS names it: DORINFO1.DEF
    const char* Pattern; // the names it is known by, without regard to case; a lowercase n is any one character
    bool WrittenBack;    // the door's time left goes back into it
    const char* Meaning; // for the man page, in its markup (*bold*, _italic_)
    bool (*Read)(DropReader& reader, struct BbsCall& call);
    const char* NameLines;  // where its reader finds the real name: "line 6"
    const char* AliasLines; // where it finds the alias, or null for a format that carries none
};
std::span<const DropFormatRow> DropFormats();
const DropFormatRow& DropFormatOf(DropFormat format);
// The formats' names (by pattern, else as BBSes name them), separated by ", " and by " or " before the last.
std::string DropFormatNames(bool byPattern = false);
// Where each format has the caller's name (alias: the alias), as "DOOR32.SYS line 6, DOOR.SYS line 10, ...", the
// formats that carry no alias named after a "; " as "X has none".
std::string DropNameLines(bool alias);

enum class CommType : uint8_t {
    Local,  // no caller's line: the door runs on the sysop's screen alone
    Serial, // a COM port, which the sysop maps to a host line
    Telnet, // a connected socket the BBS hands down, by its descriptor number
};

// A DOOR32.SYS of a telnet caller whose BBS hands no socket down writes this handle; the caller's line must then
// be given otherwise (warden-run's --line).
constexpr int NoSocketHandedDown = -1;

// What a drop file says of the call.
struct BbsCall {
    CommType Comm = CommType::Local;
    int Port = 0;          // Serial: the COM port number; Telnet: the socket's descriptor, or NoSocketHandedDown
    int32_t BaudRate = 0;  // bits per second; 0 when local or not given (the line keeps its speed)
    std::string UserName;  // the caller's name, at most UserNameCapacity bytes, as the BBS wrote it
    std::string UserInfo2; // a line about the caller (handle or location), at most UserInfoCapacity bytes
    uint8_t SecurityLevel = 0;
    int32_t SecondsLeft = 0;
    bool Ansi = false;
    int Node = 0; // 1 to 255, or 0 when the file carries no node number
    // The caller's alias (handle) where the format has one and the BBS filled it in, and the line it stands on:
    // DOOR32.SYS line 7, DOOR.SYS line 36 (the 52-line form), CHAIN.TXT line 2. DORINFO1.DEF has none.
    std::string Alias{};
    int AliasLine = 0;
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

// The format by the file's name, without regard to case (a row's Pattern); false for any other name.
bool FormatOfName(std::string_view fileName, DropFormat& format);
const char* FormatName(DropFormat format);

// Reads the drop file's text. false with error "line N: ..." naming the first line that is missing or does not
// hold what the format says; the text of a password line never appears in an error. An empty field is taken as
// the default record's value (no name, level 0, ANSI, no node, the line's own speed), except where it decides the
// caller's line or time: the comm type, port or socket, a serial caller's speed, the time left. A text field that
// holds a control byte (below 20h, or 7Fh) is refused, in every format alike.
bool ParseDropFile(DropFormat format, std::string_view text, BbsCall& call, std::string& error);

// The alias as the caller's name (UserName), for the callers of a BBS who know each other by their aliases; a
// call without one keeps its real name. false with error "line N: ..." when the alias is longer than the name's
// field.
bool UseAliasAsName(BbsCall& call, std::string& error);

// A DOOR.SYS with its time-left lines (18, seconds, and 19, minutes) set to what is left, every other byte as it
// was, line ends included. The text must have been read by ParseDropFile; a negative time is written as 0.
std::string DoorSysWithTimeLeft(std::string_view text, int32_t secondsLeft);

// The node's two records for the call: the default records (NodeDefaults.h) with the drop-file and capture folder
// C:\BBS\NODE<node>, and the caller's name, line about them, level, time, emulation, local mode and speed.
void RecordsOfCall(const BbsCall& call, int node, NodeConfigRecord& config, DropFileRecord& drop);

// No drop file is near this long; a larger file is not one, and is not read into memory.
constexpr size_t MaxDropFileSize = 64 * 1024;

struct BbsDropFile {
    DropFormat Format = DropFormat::Door32Sys;
    BbsCall Call;
    HeldFile File;
};

// The drop file at path, its format by its name, read and held for the write-back. false with error naming the
// file and the line ("/srv/bbs/node1/DOOR32.SYS line 9: ...").
bool ReadBbsDropFile(const std::string& path, BbsDropFile& drop, std::string& error);
// Makes folder/BBS and folder/BBS/NODE<node> (mode 0700 where new) and writes the call's records there as
// CONFIG.<node> and TWDOOR.<node>, never through a link planted at their names. The folder is drive C:.
bool MakeNodeFolder(const std::string& folder, int node, const BbsCall& call, std::string& error);
// After the door: a DOOR.SYS gets the time left that the door wrote into folder's TWDOOR.<node>, when the door
// changed it; the other formats, and a time left as it was, are left alone. false with the reason.
bool WriteBackBbsDropFile(BbsDropFile& drop, const std::string& folder, int node, std::string& error);
