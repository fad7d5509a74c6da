// A virtual PC with the serial subsystem started as the program starts it, and scripted lines on its COM ports.
#pragma once

#include "platform/core/Bus.h"
#include "platform/core/Idle.h"
#include "platform/core/Pic.h"
#include "platform/devices/SerialHardware.h"
#include "platform/lines/LineScripted.h"
#include "serial/PortLayer.h"
#include "serial/SerialState.h"
#include "serial/UartDriver.h"
#include "serial/UartRegisters.h"
#include "tests/support/VirtualPc.h"

#include <string>

class SerialTest : public VirtualPcTest {
  protected:
    void SetUp() override {
        VirtualPcTest::SetUp();
        PortLayerInit();
        UartInit();
        TimerInit();
    }
    void TearDown() override { CloseAllPorts(); }

    // COM n (1 to 8) with a caller on a scripted line.
    ScriptedLine& Line(int com = 1, UartType type = UartType::Uart16550A) { return AttachScriptedLine(com, type); }

    // Opens COM n with the given buffers; the test fails if it does not open.
    ComPort* Open(int com = 1, uint16_t inSize = 1000, uint16_t outSize = 1000) {
        ComPort* port = nullptr;
        OpenPort(port, static_cast<uint8_t>(com - 1), inSize, outSize);
        EXPECT_EQ(CommStatus, Status::Ok);
        EXPECT_NE(port, nullptr);
        return port;
    }

    // Lets the lines move their bytes and the interrupts they raise run, as the idle wait does.
    static void Settle(int rounds = 8) {
        for (int i = 0; i < rounds; ++i)
            ServiceHost(0);
    }

    static uint8_t Reg(const ComPort* port, uint16_t offset) {
        return PortIn(static_cast<uint16_t>(port->Base + offset));
    }

    // Everything waiting in the port's input buffer, taken with GetChar.
    static std::string TakeInput(ComPort* port) {
        std::string got;
        while (CharReady(port)) {
            uint8_t byte = 0;
            GetChar(port, byte);
            got.push_back(static_cast<char>(byte));
        }
        return got;
    }
};
