// The capture file that start-up and Alt-Q open: its name, and appending to an earlier capture.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "tests/door/NodeFilesFixture.h"
#include "tests/support/VirtualPc.h"

#include <cstring>
#include <filesystem>

namespace {

class CaptureTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        SetDrive('C', Bbs.Root);
        std::memcpy(&NodeConfig, StandardConfig().data(), sizeof NodeConfig);
        Door.NodeNumber = 3;
    }
    BbsFolder Bbs;
};

TEST_F(CaptureTest, ANewCaptureIsCreatedUnderCapturePathWithTheNodeNumber) {
    ASSERT_EQ(RunToHalt(OpenCapture), -1);
    EXPECT_EQ(Door.CaptureFile.Name, "C:\\BBS\\TWCAP3.CAP");
    WriteText(Door.CaptureFile, "hello");
    CloseText(Door.CaptureFile);
    Bytes written = Bbs.Read("BBS/TWCAP3.CAP");
    EXPECT_EQ(std::string(written.begin(), written.end()), "hello");
}

TEST_F(CaptureTest, AnEarlierCaptureIsCarriedOnAfterItsEndMark) {
    Bbs.Write("BBS/twcap3.cap", Bytes{'o', 'l', 'd', 26});
    ASSERT_EQ(RunToHalt(OpenCapture), -1);
    WriteText(Door.CaptureFile, "new");
    CloseText(Door.CaptureFile);
    Bytes written = Bbs.Read("BBS/twcap3.cap");
    EXPECT_EQ(std::string(written.begin(), written.end()), "oldnew");
}

TEST_F(CaptureTest, AMissingCaptureFolderEndsWithPathNotFound) {
    SetField(reinterpret_cast<uint8_t*>(&NodeConfig), *FindField(NodeRecordKind::Config, "CapturePath"),
             "C:\\CAPTURES");
    EXPECT_EQ(RunToHalt(OpenCapture), PathNotFound);
}

void SetCapturePath(const char* path) {
    SetField(reinterpret_cast<uint8_t*>(&NodeConfig), *FindField(NodeRecordKind::Config, "CapturePath"), path);
}

// A drive's folder is the top of the drive: ".." climbs no further than it, so a capture path cannot reach a
// folder beside the one the sysop mapped, however many ".." it holds.
TEST_F(CaptureTest, ACapturePathStaysBelowItsDrivesFolder) {
    struct CeilingCase {
        const char* Name;
        const char* CapturePath;
        int Halt;            // -1: opened
        const char* Created; // where the capture file is, below the BBS folder
    };
    const CeilingCase cases[] = {
        {"above the root, to a folder beside the drive", "C:\\..\\OUTSIDE", PathNotFound, nullptr},
        {"above the root, back into the drive", "C:\\..\\..\\NODE1", -1, "BBS/NODE1/TWCAP3.CAP"},
        {"down and up again", "C:\\NODE1\\.\\..\\..\\NODE1", -1, "BBS/NODE1/TWCAP3.CAP"},
    };
    std::filesystem::create_directories(Bbs.Host("OUTSIDE"));
    for (const CeilingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Bbs.Host("BBS/NODE1/TWCAP3.CAP"));
        SetDrive('C', Bbs.Host("BBS"));
        SetCapturePath(c.CapturePath);
        EXPECT_EQ(RunToHalt([] {
                      OpenCapture();
                      CloseText(Door.CaptureFile);
                  }),
                  c.Halt);
        EXPECT_FALSE(Bbs.Exists("OUTSIDE/TWCAP3.CAP"));
        if (c.Created) {
            EXPECT_TRUE(Bbs.Exists(c.Created));
        }
    }
}

// The capture folder may be shared, and the door often runs as root: a symbolic link that someone else put in
// the capture file's place, or in place of a folder on the way, must never have the door create or append to
// the file it points at.
TEST_F(CaptureTest, ACaptureIsNeverWrittenThroughAPlantedLink) {
    struct LinkCase {
        const char* Name;
        const char* CapturePath;
        const char* Link;   // made below the BBS folder
        const char* Target; // what it points at, below the BBS folder
        int Halt;
        const char* Untouched; // below the BBS folder: must stay as it was (or missing)
    };
    const LinkCase cases[] = {
        {"in the file's place, to someone's file", "C:\\BBS", "BBS/TWCAP3.CAP", "PRECIOUS", AccessDenied, "PRECIOUS"},
        {"in the file's place, to a file yet to be made", "C:\\BBS", "BBS/TWCAP3.CAP", "MADE", AccessDenied, "MADE"},
        {"in place of the capture folder", "C:\\BBS\\SHARED", "BBS/SHARED", "ELSEWHERE", PathNotFound,
         "ELSEWHERE/TWCAP3.CAP"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bbs.Write("PRECIOUS", Bytes{'k', 'e', 'e', 'p'});
        std::filesystem::create_directories(Bbs.Host("ELSEWHERE"));
        std::filesystem::remove(Bbs.Host(c.Link));
        std::filesystem::create_symlink(Bbs.Host(c.Target), Bbs.Host(c.Link));
        SetCapturePath(c.CapturePath);
        Bytes before = Bbs.Exists(c.Untouched) ? Bbs.Read(c.Untouched) : Bytes{};
        EXPECT_EQ(RunToHalt([] {
                      OpenCapture();
                      WriteText(Door.CaptureFile, "captured");
                      CloseText(Door.CaptureFile);
                  }),
                  c.Halt);
        EXPECT_EQ(Bbs.Exists(c.Untouched) ? Bbs.Read(c.Untouched) : Bytes{}, before);
        std::filesystem::remove(Bbs.Host(c.Link));
    }
}

} // namespace
