// The door kit's state: one record, zero when the program starts.
#pragma once

#include "platform/dos/Dos.h"

#include <cstdint>
#include <string>

struct DoorState {
    uint8_t NodeNumber;
    std::string BbsDirectory;  // always ends in a backslash once start-up has read it
    std::string EmulationMode; // "ANS" or "ASC"
    // Input poll
    bool KeyUp, KeyDown, KeyLeft, KeyRight, KeyEnd, KeyHome;
    bool SysopInterrupted;
    bool LastKeyLocal;
    bool ChatActive;
    std::string ChatLine; // the chat's line being typed, shared by both sides
    TextFile CaptureFile;
    // Time accounting: BIOS tick stamps
    uint32_t SessionStamp, RefreshStamp, IdleStamp;
    bool TimeWarned;
};
extern DoorState Door;

void DoorReset();

// Start-up and shutdown
void DoorKitStartup(); // SessionStamp, then StartDoor
void StartDoor();
void EndDoor();
// The caller has gone (the carrier dropped, or the BBS's hang-up signal): CarrierLost, EndDoor, exit code 0.
[[noreturn]] void EndOnCarrierLoss();
void ReopenPort();
[[noreturn]] void FatalStartupError(const std::string& message);
std::string IntToStr(int32_t value);
int32_t StrToInt(std::string_view text);
bool FileExists(std::string_view name);

// Input poll
uint8_t GetKey();
// The caller's carrier is gone: the node's status says so and the sysop hears of it, once.
void TellCarrierLost();
void ToggleFlag(uint8_t& flag);
void OpenCapture();

// Time accounting
int32_t TickSeconds(uint32_t ticks);
int32_t ElapsedSeconds(uint32_t stamp);
int32_t TimeLeft();
int32_t IdleLeft();
int32_t RefreshLeft();
void AdjustTime(int16_t seconds);
void CheckTimeLimits();

// Chat
void SysopChat();
bool WordWrap(std::string& line);
