// The port layer's operations, written once. Each line is one slot of the table, in slot order 0 to 30:
//
//   X(Kind, Result, Name, (Parameters), (Arguments))
//
// Kind Driver: a driver supplies it (UartDriver::Name), the port layer has a public Name that calls the slot, and
// a table without a driver holds a default that reports Status::NoDriver. Kind Hook: the same, but the driver
// puts it in place at its initialisation rather than on activation. Kind Layer: the port layer's own ReportError,
// which a driver puts into its slot. The table (PortLayer.h), the public names and the defaults (PortLayer.cpp)
// and the driver's declarations (UartDriver.h) are all made from this list, so they cannot disagree.
#pragma once

#define WARDEN_PORT_OPERATIONS(X)                                                                                      \
    X(Driver, void, OpenConfigured,                                                                                    \
      (ComPort * &port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits,            \
       uint16_t inSize, uint16_t outSize, uint16_t options),                                                           \
      (port, comIndex, baud, parity, dataBits, stopBits, inSize, outSize, options))                                    \
    X(Driver, void, OpenPort, (ComPort * &port, uint8_t comIndex, uint16_t inSize, uint16_t outSize),                  \
      (port, comIndex, inSize, outSize))                                                                               \
    X(Driver, void, ClosePort, (ComPort * &port), (port))                                                              \
    X(Driver, void, SetLine, (ComPort * port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits),       \
      (port, baud, parity, dataBits, stopBits))                                                                        \
    X(Driver, void, GetLine,                                                                                           \
      (ComPort * port, int32_t & baud, uint8_t & parity, uint8_t & dataBits, uint8_t & stopBits, bool fromHardware),   \
      (port, baud, parity, dataBits, stopBits, fromHardware))                                                          \
    X(Driver, void, SetModemControl, (ComPort * port, bool dtr, bool rts), (port, dtr, rts))                           \
    X(Driver, void, GetModemControl, (ComPort * port, bool& dtr, bool& rts), (port, dtr, rts))                         \
    X(Driver, void, GetChar, (ComPort * port, uint8_t & byte), (port, byte))                                           \
    X(Driver, void, PeekChar, (ComPort * port, uint8_t & byte, uint16_t position), (port, byte, position))             \
    X(Driver, void, PutChar, (ComPort * port, uint8_t byte), (port, byte))                                             \
    X(Driver, void, KickTransmit, (ComPort * port), (port))                                                            \
    X(Driver, bool, CharReady, (ComPort * port), (port))                                                               \
    X(Driver, bool, TransmitReady, (ComPort * port), (port))                                                           \
    X(Driver, void, SendBreak, (ComPort * port), (port))                                                               \
    X(Driver, void, ActivatePort, (ComPort * port, bool hookVector), (port, hookVector))                               \
    X(Driver, void, DeactivatePort, (ComPort * port, bool restoreVector), (port, restoreVector))                       \
    X(Driver, void, SaveState, (ComPort * port, UartState & state), (port, state))                                     \
    X(Driver, void, RestoreState, (ComPort * port, const UartState& state), (port, state))                             \
    X(Layer, void, ReportError, (ComPort * port, uint16_t code), (port, code))                                         \
    X(Driver, uint8_t, ReadLineStatus, (ComPort * port), (port))                                                       \
    X(Driver, uint8_t, GetModemStatus, (ComPort * port), (port))                                                       \
    X(Driver, void, SetHardwareFlow,                                                                                   \
      (ComPort * port, bool enable, uint16_t highLevel, uint16_t lowLevel, uint16_t flags),                            \
      (port, enable, highLevel, lowLevel, flags))                                                                      \
    X(Driver, uint8_t, HardwareFlowState, (ComPort * port), (port))                                                    \
    X(Driver, void, SetSoftwareFlow,                                                                                   \
      (ComPort * port, bool enable, uint16_t highLevel, uint16_t lowLevel, uint8_t mode),                              \
      (port, enable, highLevel, lowLevel, mode))                                                                       \
    X(Driver, uint8_t, SoftwareFlowState, (ComPort * port), (port))                                                    \
    X(Driver, void, SetFlowChars, (ComPort * port, uint8_t xonChar, uint8_t xoffChar, bool resume),                    \
      (port, xonChar, xoffChar, resume))                                                                               \
    X(Driver, void, BufferStatus,                                                                                      \
      (ComPort * port, uint16_t & inFree, uint16_t & outFree, uint16_t & inUsed, uint16_t & outUsed),                  \
      (port, inFree, outFree, inUsed, outUsed))                                                                        \
    X(Driver, void, FlushBuffers, (ComPort * port, bool input, bool output), (port, input, output))                    \
    X(Driver, void, SetPortDefaults, (uint8_t comIndex, uint16_t base, uint8_t irq, uint8_t vector),                   \
      (comIndex, base, irq, vector))                                                                                   \
    X(Hook, void, PutCharHook, (ComPort * port, uint8_t byte), (port, byte))                                           \
    X(Driver, uint16_t, PutChars, (ComPort * port, const uint8_t* bytes, uint16_t count), (port, bytes, count))

// Helpers that pick the lines of one kind: WARDEN_PORT_IF_<Kind>(text) keeps text for the kinds named.
#define WARDEN_PORT_PUBLIC_Driver(...) __VA_ARGS__
#define WARDEN_PORT_PUBLIC_Hook(...) __VA_ARGS__
#define WARDEN_PORT_PUBLIC_Layer(...)
#define WARDEN_PORT_DRIVER_Driver(...) __VA_ARGS__
#define WARDEN_PORT_DRIVER_Hook(...)
#define WARDEN_PORT_DRIVER_Layer(...)
