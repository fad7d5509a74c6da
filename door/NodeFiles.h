// The BBS's two node records: the node configuration CONFIG.<node> (10000 bytes, read only) and the caller's drop
// file TWDOOR.<node> (1453 bytes, read at start and written back whole). The structs are the files' bytes: every
// field at its offset, little-endian, and the ranges the door does not read carried as they are.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

// The records' integers and reals are read as the processor holds them: the files' byte order is the processor's
// on x86 and ARM alike (a Raspberry Pi's arm64 and armhf), little-endian, with IEEE doubles.
static_assert(std::endian::native == std::endian::little, "the node records are little-endian");
static_assert(std::numeric_limits<double>::is_iec559 && sizeof(double) == 8, "the records' reals are IEEE doubles");

#pragma pack(push, 1)

// A text field: a length byte and Capacity character bytes; the bytes after the length mean nothing.
template <size_t Capacity> struct TextField {
    uint8_t Length;
    char Chars[Capacity];

    std::string_view View() const { return {Chars, Length <= Capacity ? Length : Capacity}; }
};

struct NodeConfigRecord {
    uint8_t Unread0[174];
    TextField<255> DropFilePath;
    uint8_t Unread430[293];
    TextField<121> CapturePath;
    uint8_t ComIrq;
    TextField<3> ComVectorText;
    TextField<6> ComBaseText;
    uint8_t ComPortNumber;
    uint8_t Unread858[688];
    uint8_t StatusFore;
    uint8_t StatusBack;
    uint8_t StatusAltFore;
    uint8_t Unread1549[4];
    uint8_t LocalAnsiNoColour;
    uint8_t Unread1554[759];
    TextField<65> MacroText[20]; // entry k (1 to 20) is MacroText[k - 1]
    uint8_t Unread3633[6367];
};

struct DropFileRecord {
    TextField<30> UserName;
    TextField<170> UserInfo2;
    TextField<11> ConfAccess;
    uint8_t SecurityLevel;
    uint8_t Unread215[12];
    int32_t UploadCount;
    int32_t DownloadCount;
    double UploadTotal;
    double DownloadTotal;
    uint8_t Unread251[117];
    int32_t SecondsLeft;
    uint8_t Unread372[365];
    uint8_t SysopChatted;
    uint8_t Unread738[2];
    uint8_t CarrierLost;
    uint8_t Unread741[13];
    uint8_t FlagS;
    uint8_t FlagC;
    uint8_t StatusBarOn;
    uint8_t CaptureOn;
    uint8_t FlagF;
    uint8_t Unread759;
    uint8_t ChatRequested;
    TextField<3> Emulation;
    uint8_t LocalMode;
    uint8_t Unread766[348];
    int32_t BaudRate;
    uint8_t Unread1118[335];
};

#pragma pack(pop)

// Each field the door reads is at the offset its row in door/NodeFields.cpp gives, checked there.
static_assert(sizeof(NodeConfigRecord) == 10000);
static_assert(sizeof(DropFileRecord) == 1453);

extern NodeConfigRecord NodeConfig;
extern DropFileRecord DropFile;

// Both records back to zero, as at the start of the program.
void NodeFilesReset();

void ReadNodeConfig(std::string_view path);
void ReadDropFile(std::string_view path);
void WriteDropFile(std::string_view path);
