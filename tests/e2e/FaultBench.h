// The bench of the fault runs: node 1 of a BBS whose drop file carries the BBS's own bytes in every range the door
// does not read, the built programs started as a BBS starts them (the sysop's terminal a pty, the caller, when
// there is one, Debian's telnet client on a loopback line), both screens rendered with libvterm, and the checks
// of what the BBS finds in the node folder afterwards.
#pragma once

#include "door/NodeFields.h"
#include "door/NodeFiles.h"
#include "tests/support/Emulator.h"
#include "tests/support/NodeRecords.h"
#include "tests/support/Pty.h"
#include "tests/support/RenderedTerminal.h"

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace fault {

// A range of a record, as (offset, length).
using Range = std::pair<size_t, size_t>;

constexpr int Timeout = 15000;
constexpr char PauseText[] = "(Pause)...Space to Resume:";
constexpr char ChatText[] = "This is Sysop, How can I help you?";
constexpr char MenuText[] = "> 1. Read the news";
constexpr char LogoText[] = "W8ing for SysOp to hit a key";

constexpr Range SecondsLeftBytes{offsetof(DropFileRecord, SecondsLeft), sizeof(int32_t)};
constexpr Range CarrierLostByte{offsetof(DropFileRecord, CarrierLost), 1};
constexpr Range SysopChattedByte{offsetof(DropFileRecord, SysopChatted), 1};

// In a drop file the bytes that belong to no field the door reads carry a pattern, as the BBS's own data would, so
// that a door that loses or moves them is caught.
inline uint8_t BbsOwnByte(size_t offset) {
    return static_cast<uint8_t>(offset * 7 + 3);
}

// Node 1 of a BBS below a folder that stands for drive C.
struct BbsNode {
    std::string Root;
    Bytes Config, Drop;

    // The standard node: COM1, the caller with an hour left, ANSI, the status bar on; the drop fields given
    // override the standard ones.
    void Make(const std::string& root, std::initializer_list<std::string> dropFields = {}) {
        Root = root;
        std::filesystem::create_directories(Root + "/BBS/NODE1");
        Config = Record(NodeRecordKind::Config, {"DropFilePath=C:\\BBS\\NODE1", "CapturePath=C:\\BBS",
                                                 "ComPortNumber=1", "StatusFore=15", "StatusBack=1"});
        Drop = Record(NodeRecordKind::Drop,
                      {"UserName=Ada Caller", "SecondsLeft=3600", "Emulation=ANS", "LocalMode=1", "StatusBarOn=1",
                       "BaudRate=38400"},
                      BbsOwnByte);
        for (const std::string& pair : dropFields)
            EXPECT_EQ(SetPair(NodeRecordKind::Drop, Drop, pair), "") << pair;
        WriteBytes(ConfigPath(), Config);
        WriteBytes(DropPath(), Drop);
    }
    std::string ConfigPath() const { return Root + "/BBS/CONFIG.1"; }
    std::string DropPath() const { return Root + "/BBS/NODE1/TWDOOR.1"; }
    // What the node folder holds: the drop file only, unless a write left something beside it.
    std::vector<std::string> NodeFolder() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Root + "/BBS/NODE1", ec))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The drop file as the BBS finds it: one whole record that differs from the one it wrote only in the ranges
    // named.
    void ExpectDropFile(std::initializer_list<Range> mayChange, const std::string& context) const {
        Bytes after = ReadBytes(DropPath());
        ASSERT_EQ(after.size(), Drop.size()) << context;
        Bytes masked = after;
        for (auto [offset, length] : mayChange)
            std::memcpy(masked.data() + offset, Drop.data() + offset, length);
        for (size_t i = 0; i < masked.size(); ++i)
            if (masked[i] != Drop[i]) {
                ADD_FAILURE() << context << ": drop file byte " << i << " is " << int{after[i]} << ", was "
                              << int{Drop[i]};
                return;
            }
    }
    DropFileRecord DropAfter() const {
        DropFileRecord record{};
        Bytes after = ReadBytes(DropPath());
        if (after.size() == sizeof record) std::memcpy(&record, after.data(), sizeof record);
        return record;
    }
};

// The menu door from its first pause prompt to the menu: both prompts of the welcome page answered with the space
// bar by press(), each awaited on the screen given.
inline void AnswerTheWelcomePage(RenderedTerminal& screen, const std::function<void(const char*)>& press) {
    ASSERT_TRUE(screen.WaitFor(PauseText)) << screen.Dump();
    press(" ");
    ASSERT_TRUE(screen.WaitFor("the digits 1 to 4")) << screen.Dump();
    press(" ");
    ASSERT_TRUE(screen.WaitFor(MenuText)) << screen.Dump();
}

inline std::string Built(const std::string& program) {
    return program == "menudoor" ? WARDEN_BUILD_DIR "/example/menudoor" : WARDEN_BUILD_DIR "/warden";
}

// One run of a door as the BBS starts it: the sysop's pty, and on a line the caller's telnet in a pty of its own.
struct DoorRun {
    PtyProcess Door, Caller;
    RenderedTerminal Sysop{Door, Timeout}, CallerScreen{Caller, Timeout};
    int Port = -1;

    Environment BbsEnvironment(const BbsNode& node, bool line, const std::string& lineOptions) {
        Environment env = {{"SYSTEM", "C:\\BBS"}, {"DOOR_DRIVE_C", node.Root}, {"TERM", "xterm"}};
        if (line) {
            Port = FreeLoopbackPort();
            env.emplace_back("DOOR_COM1", "listen:127.0.0.1:" + std::to_string(Port) + ",telnet" + lineOptions);
        }
        return env;
    }
    // Starts the program on node 1. On a line (the drop file then says LocalMode=0), COM1 listens on a loopback
    // port with the options given (",paced") and the caller dials in once the door waits for one.
    void Start(const std::string& program, const BbsNode& node, bool line = false,
               const std::string& lineOptions = {}) {
        ASSERT_TRUE(Door.Start({Built(program), "1"}, BbsEnvironment(node, line, lineOptions), 80, 25, node.Root));
        if (!line) return;
        ASSERT_TRUE(Door.ReadUntilContains("waiting for a caller", Timeout)) << Door.Output;
        Dial();
    }
    void Dial() {
        ASSERT_TRUE(Caller.Start({"telnet", "127.0.0.1", std::to_string(Port)}, {{"TERM", "ansi"}}, 80, 25));
    }
    ~DoorRun() {
        Caller.Kill(SIGKILL);
        Door.Kill(SIGKILL);
    }
};

// A scratch folder removed at the end of the test.
struct ScratchFolder {
    explicit ScratchFolder(const std::string& name) : Path(MakeScratchDir(name)) {}
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    const std::string Path;
};

} // namespace fault
