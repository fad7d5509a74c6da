#include "platform/lines/LineUtf8.h"

#include "platform/core/Ascii.h"
#include "platform/core/Cp437.h"

namespace {

constexpr uint8_t FirstNonAscii = 0x80;
using Ascii::FirstPrintable, Ascii::Del;
constexpr char Unknown = '?';

// UTF-8 lead and continuation bytes (RFC 3629). C0 and C1 would lead overlong forms and F5-FF are not used.
constexpr uint8_t ContinuationMask = 0xC0, ContinuationTag = 0x80, ContinuationBits = 0x3F;
struct LeadForm {
    uint8_t First, Last, ValueMask;
    int Continuations;
    uint32_t Minimum; // smaller values in this form are overlong
};
constexpr LeadForm LeadForms[] = {
    {0xC2, 0xDF, 0x1F, 1, 0x80},
    {0xE0, 0xEF, 0x0F, 2, 0x800},
    {0xF0, 0xF4, 0x07, 3, 0x10000},
};

} // namespace

void Cp437ToUtf8(uint8_t byte, std::string& out) {
    if (byte < FirstPrintable || byte == Del) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    AppendUtf8(out, Cp437ToUnicode[byte]);
}

void Utf8ToCp437(Utf8Decoder& d, uint8_t byte, std::string& out) {
    if ((byte & ContinuationMask) == ContinuationTag) {
        if (d.Need == 0) {
            out.push_back(Unknown);
            return;
        }
        d.Code = d.Code << 6 | (byte & ContinuationBits);
        if (--d.Need > 0) return;
        int code = d.Code >= d.Minimum ? UnicodeToCp437(static_cast<char32_t>(d.Code)) : -1;
        // A glyph that stands for a control code arrives as a character, not as the control.
        out.push_back(code >= FirstNonAscii ? static_cast<char>(code) : Unknown);
        return;
    }
    // A new character cuts short a sequence that was still waiting for bytes.
    if (d.Need > 0) {
        out.push_back(Unknown);
        d.Need = 0;
    }
    if (byte < FirstNonAscii) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    for (const LeadForm& f : LeadForms)
        if (byte >= f.First && byte <= f.Last) {
            d.Code = byte & f.ValueMask;
            d.Need = f.Continuations;
            d.Minimum = f.Minimum;
            return;
        }
    out.push_back(Unknown);
}
