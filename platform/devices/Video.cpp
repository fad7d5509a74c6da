#include "platform/devices/Video.h"

#include "platform/core/Bus.h"

#include <cstring>
#include <strings.h>

VideoState Video;

// Power-on cursor shapes: the two-line underline of an 8x8 (CGA-class) cell and of the 9x14 monochrome cell.
static constexpr uint8_t ColourCursorStart = 6, ColourCursorEnd = 7;
static constexpr uint8_t MonoCursorStart = 11, MonoCursorEnd = 12;

// The beam as the status register sees it, in reads of the register: display enable drops for a horizontal
// retrace every few reads and the vertical retrace comes round every frame. The real timing depends on the CPU's
// speed; a read count keeps a retrace wait short and the same in every run.
static constexpr uint32_t ReadsPerLine = 4;   // the last half of each line is the horizontal retrace
static constexpr uint32_t ReadsPerFrame = 32; // the last line of each frame is the vertical retrace

static uint8_t ReadStatus(void*, uint16_t) {
    uint32_t n = Video.StatusReads++;
    uint8_t value = 0;
    if (n % ReadsPerLine >= ReadsPerLine / 2) value |= ColourStatus::HorizontalRetrace;
    if (n % ReadsPerFrame >= ReadsPerFrame - ReadsPerLine)
        value |= ColourStatus::VerticalRetrace | ColourStatus::HorizontalRetrace;
    return value;
}

static void FillBlank(uint8_t* memory) {
    for (uint32_t i = 0; i < TextSegmentSize; i += BytesPerCell) {
        memory[i] = static_cast<uint8_t>(BlankCell & 0xFF);
        memory[i + 1] = static_cast<uint8_t>(BlankCell >> 8);
    }
}

void VideoReset(AdapterKind adapter) {
    ReleasePorts(&Video);
    std::memset(&Video, 0, sizeof Video);
    Video.Adapter = adapter;
    bool mono = adapter == AdapterKind::Mono;
    Video.Mode = mono ? MonoTextMode : ColourTextMode;
    Video.CursorStart = mono ? MonoCursorStart : ColourCursorStart;
    Video.CursorEnd = mono ? MonoCursorEnd : ColourCursorEnd;
    FillBlank(Video.MonoMemory);
    FillBlank(Video.ColourMemory);
    // The monochrome adapter's status register lives at 3BAh and has no use here; only the colour adapters answer
    // at 3DAh, and on a monochrome machine that address is the empty bus.
    if (!mono) {
        IoClaim claim;
        claim.First = ColourStatusPort;
        claim.Count = 1;
        claim.Device = &Video;
        claim.Read = ReadStatus;
        ClaimPorts(claim);
    }
}

bool ParseVideoAdapter(const char* value, AdapterKind& adapter) {
    static const struct {
        const char* Name;
        AdapterKind Kind;
    } Names[] = {
        {"vga", AdapterKind::Vga}, {"ega", AdapterKind::Ega},   {"mcga", AdapterKind::Mcga},
        {"cga", AdapterKind::Cga}, {"mono", AdapterKind::Mono},
    };
    if (!value || !*value) {
        adapter = AdapterKind::Vga;
        return true;
    }
    for (const auto& n : Names)
        if (strcasecmp(value, n.Name) == 0) {
            adapter = n.Kind;
            return true;
        }
    return false;
}

static uint8_t* SegmentMemory(uint16_t segment) {
    if (segment == MonoSegment) return Video.MonoMemory;
    if (segment == ColourSegment) return Video.ColourMemory;
    return nullptr;
}

// Offsets wrap inside the 32 KB segment, as the adapter decodes only the low address lines.
static constexpr uint16_t WrapOffset(uint32_t offset) {
    return static_cast<uint16_t>(offset % TextSegmentSize);
}

void VideoStoreCell(uint16_t segment, uint16_t offset, uint16_t cell) {
    uint8_t* memory = SegmentMemory(segment);
    if (!memory) return;
    memory[WrapOffset(offset)] = static_cast<uint8_t>(cell & 0xFF);
    memory[WrapOffset(offset + 1u)] = static_cast<uint8_t>(cell >> 8);
    ++Video.Changes;
}

void VideoStoreByte(uint16_t segment, uint16_t offset, uint8_t value) {
    uint8_t* memory = SegmentMemory(segment);
    if (!memory) return;
    memory[WrapOffset(offset)] = value;
    ++Video.Changes;
}

uint8_t VideoLoadByte(uint16_t segment, uint16_t offset) {
    const uint8_t* memory = SegmentMemory(segment);
    return memory ? memory[WrapOffset(offset)] : 0xFF;
}

uint16_t ActiveSegment() {
    return Video.Mode == MonoTextMode ? MonoSegment : ColourSegment;
}

uint16_t ScreenCell(int row, int column) {
    uint16_t segment = ActiveSegment();
    uint16_t offset = CellOffset(row, column);
    return static_cast<uint16_t>(VideoLoadByte(segment, offset) | VideoLoadByte(segment, offset + 1) << 8);
}

const uint8_t* ScreenRowBytes(int row) {
    return SegmentMemory(ActiveSegment()) + CellOffset(row, 0);
}

bool CursorVisible() {
    return !(Video.CursorStart & CursorOffBit) && Video.CursorRow < ScreenRows && Video.CursorColumn < ScreenColumns;
}
