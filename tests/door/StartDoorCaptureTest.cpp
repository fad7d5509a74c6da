// The capture file that start-up and Alt-Q open: its name, and appending to an earlier capture.
#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "tests/door/NodeFilesFixture.h"
#include "tests/support/VirtualPc.h"

#include <cstring>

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

} // namespace
