// A BBS folder on drive C for door tests: node records built field by field, as the nodefile tool builds them,
// written as files of the exact record size, shorter or longer.
#pragma once

#include "door/NodeFields.h"
#include "platform/devices/Video.h"
#include "platform/dos/Dos.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

// The usual node 1: SYSTEM is C:\BBS, the drop file lives in C:\BBS\NODE1, captures go to C:\BBS.
inline Bytes StandardConfig() {
    return Record(NodeRecordKind::Config, {"DropFilePath=C:\\BBS\\NODE1", "CapturePath=C:\\BBS", "ComPortNumber=1",
                                           "StatusFore=15", "StatusBack=1", "StatusAltFore=14"});
}

inline Bytes StandardDrop() {
    return Record(NodeRecordKind::Drop,
                  {"UserName=Ada Caller", "SecondsLeft=3600", "Emulation=ANS", "LocalMode=1", "StatusBarOn=0"});
}

class BbsFolder {
  public:
    BbsFolder() : Root(MakeScratchDir("bbs")) {
        std::filesystem::create_directories(Root + "/BBS/NODE1");
        SetDrive('C', Root);
    }
    ~BbsFolder() {
        std::error_code ec;
        std::filesystem::permissions(Root + "/BBS/NODE1", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(Root, ec);
    }
    BbsFolder(const BbsFolder&) = delete;
    BbsFolder& operator=(const BbsFolder&) = delete;

    // A host path below the folder behind drive C.
    std::string Host(const std::string& relative) const { return Root + "/" + relative; }

    void Write(const std::string& relative, const Bytes& bytes) const { WriteBytes(Host(relative), bytes); }
    Bytes Read(const std::string& relative) const { return ReadBytes(Host(relative)); }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Host(relative)); }

    // Node 1 with the standard records, or the ones given; SYSTEM and the command line set as a BBS sets them.
    void MakeNode(const Bytes& config = StandardConfig(), const Bytes& drop = StandardDrop()) const {
        SetDrive('C', Root);
        Write("BBS/CONFIG.1", config);
        Write("BBS/NODE1/TWDOOR.1", drop);
        SetEnvironment("SYSTEM", "C:\\BBS");
        SetCommandLine({"1"});
    }

    const std::string Root;
};

// A row of the displayed page (1-based), its characters only.
inline std::string ScreenRow(int row) {
    std::string text;
    for (int column = 0; column < ScreenColumns; ++column)
        text += static_cast<char>(VideoLoadByte(ActiveSegment(), CellOffset(row - 1, column)));
    return text;
}

inline std::string TrimRight(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

inline uint8_t ScreenAttribute(int row, int column) {
    return VideoLoadByte(ActiveSegment(), static_cast<uint16_t>(CellOffset(row - 1, column - 1) + 1));
}

inline bool ScreenShows(const std::string& text) {
    for (int row = 1; row <= ScreenRows; ++row)
        if (ScreenRow(row).find(text) != std::string::npos) return true;
    return false;
}
