#pragma once

// Pieces the gateway I/O and programming pages share: naming, the entry fields they use, and
// the one handler two of their buttons have in common.

#include "commands/command_context.h"

#include <QString>
#include <cstdint>

class MaskEdit;
class QWidget;

namespace veskor {

// "SetIOG", on both model pages (Button72 and Button73).
void Button72Click(CommandContext &context);

namespace io {

template<typename T> T *named(T *object, const QString &name)
{
    object->setObjectName(name);
    return object;
}

inline constexpr char kHexByteMask[] = "\\0x>aa;0;_";
inline constexpr char kBinaryByteMask[] = "\\0b>00000000;0;_";

// The byte a one-byte hex field gives when its text holds no complete byte (empty, one
// digit, a gap in the first place): the frame still goes out at full length, with 0x00.
inline constexpr uint8_t kNoByteArgument = 0x00;

// A one-byte hex field ("0x__"), with the shared key handlers and the larger hex font.
MaskEdit *makeHexByteField(const QString &name, QWidget *parent);
// An eight-digit binary field ("0b________"), with the shared key handlers.
MaskEdit *makeBinaryField(const QString &name, QWidget *parent);

// The argument byte of a one-byte hex field.
uint8_t hexFieldArgument(const MaskEdit &field);

} // namespace io
} // namespace veskor
