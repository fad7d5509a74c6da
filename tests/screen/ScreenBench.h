// The local screen and the caller's stream as the screen tests see them: a virtual PC after the start-up steps
// that the output road relies on, the cells of text memory, and the capture file as a record of every text that
// SendRemote was given.
#pragma once

#include "door/DoorState.h"
#include "door/NodeFiles.h"
#include "platform/core/Idle.h"
#include "platform/devices/Console.h"
#include "platform/devices/SerialHardware.h"
#include "platform/devices/Video.h"
#include "platform/dos/Dos.h"
#include "platform/lines/LineScripted.h"
#include "screen/DirectVideo.h"
#include "screen/ScreenState.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualPc.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ScreenTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        DropFile.LocalMode = 1;
        Door.EmulationMode = "ANS";
        // What start-up leaves behind: the console, the video detection, the mirror on the console's cursor.
        ConsoleInit();
        DetectVideo();
        Screen.ScreenBottom = static_cast<uint8_t>(WindowBottom());
        Screen.MirrorColumn = static_cast<uint8_t>(CursorColumn());
        Screen.MirrorRow = static_cast<uint8_t>(CursorRow());
        Console.TextAttribute = 0x07;
    }

    void TearDown() override {
        if (Screen.DoorPort) ClosePort(Screen.DoorPort);
        if (DropFile.CaptureOn) CloseText(Door.CaptureFile);
        if (!ScratchDir.empty()) std::filesystem::remove_all(ScratchDir);
    }

    // From here on every text given to SendRemote is recorded, as the sysop's capture key would record it.
    void StartCapture() {
        ScratchDir = MakeScratchDir("screen");
        CapturePath = ScratchDir + "/TWCAP1.CAP";
        AssignText(Door.CaptureFile, CapturePath);
        RewriteText(Door.CaptureFile);
        DropFile.CaptureOn = 1;
    }

    // A caller on COM1, on a scripted line, with the door's port open as start-up opens it.
    ScriptedLine& OpenCallerLine(uint16_t outSize = 1000) {
        PortLayerInit();
        UartInit();
        TimerInit();
        ScriptedLine& line = AttachScriptedLine(1, UartType::Uart16550A);
        OpenPort(Screen.DoorPort, 0, 1000, outSize);
        EXPECT_EQ(CommStatus, Status::Ok);
        EXPECT_NE(Screen.DoorPort, nullptr);
        SetLine(Screen.DoorPort, 38400, 0, 8, 1);
        DropFile.LocalMode = 0;
        Line = &line;
        return line;
    }

    // What the caller has received: the output buffer emptied onto the line and taken from it.
    std::string Received() {
        DrainOutput(Screen.DoorPort, 100);
        for (int i = 0; i < 8; ++i)
            ServiceHost(0);
        return Line->TakeSent();
    }

    // Ends the recording and returns what was recorded.
    std::string Captured() {
        if (DropFile.CaptureOn) CloseText(Door.CaptureFile);
        DropFile.CaptureOn = 0;
        std::ifstream in(CapturePath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  public:
    // 1-based absolute screen cells of the colour text buffer.
    static uint16_t CellOffset(int row, int column) {
        return static_cast<uint16_t>((row - 1) * 160 + (column - 1) * 2);
    }
    static char CellChar(int row, int column) {
        return static_cast<char>(VideoLoadByte(ColourSegment, CellOffset(row, column)));
    }
    static uint8_t CellAttr(int row, int column) { return VideoLoadByte(ColourSegment, CellOffset(row, column) + 1); }
    // The characters of columns first to last of a row.
    static std::string RowText(int row, int first = 1, int last = 80) {
        std::string text;
        for (int column = first; column <= last; ++column)
            text += CellChar(row, column);
        return text;
    }
    // Fills a row with a character in attribute 07h, straight into text memory.
    static void FillRow(int row, char c) {
        for (int column = 1; column <= 80; ++column)
            VideoStoreCell(ColourSegment, CellOffset(row, column), static_cast<uint16_t>(0x07 << 8 | c));
    }

  protected:
    std::string ScratchDir;
    std::string CapturePath;
    ScriptedLine* Line = nullptr;
};
