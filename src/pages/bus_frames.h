#pragma once

// Frame building and reply reading of the I2C, SPI and 1-Wire pages. Pure functions of field
// texts and bytes, so the rules can be checked without a window; the pages only read their
// fields, run the guard and hand the result to SendCommand.

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace veskor::bus {

// Code byte followed by the byte of a one-byte hex field ("Send Byte" and "Send Byte with
// Strong Pull-Up"); pages::kNoByteArgument where the field holds no complete byte.
std::vector<uint8_t> byteFrame(uint8_t code, const QString &fieldText);

// The bit field's value as it travels on "Send Bit": 0x0F stands for 1, 0xF0 for 0. Not the
// line-state encoding of the CS and SS replies.
uint8_t oneWireBitArgument(int value);

// Packet size as "Load" sends it, from the size field's value: the low eight bits of n - 1,
// folded into 0..63, plus one. 01..64 pass unchanged, 00 becomes 64 and 65..99 become n - 64.
uint8_t packetSizeToSend(int fieldValue);

// Whether "Load" rewrites the size field with the size it sent: when the value had to be folded
// (00 and 65..99), so the field shows what the gateway now has.
bool packetSizeFieldRewritten(int fieldValue);

// A size as the two-digit field shows it: "05", "10", "64".
QString packetSizeFieldText(int size);

// Bytes that hold a packet of `bits` bits (1..64): (bits - 1) div 8 + 1.
int packetByteCount(int bits);

// The frame of "Load Packet" or "Fast Send Paket": the code, then the first b groups of the
// packet field, b following the size field's value. Nothing for a size of 0. A value above 64
// (the field takes any two digits) counts as the size "Load" would send for it, so the frame
// never asks for more than the eight bytes the packet field holds and always matches the size
// the gateway gets when the same field is loaded.
std::optional<std::vector<uint8_t>> packetFrame(uint8_t code, int sizeFieldValue,
                                                const QString &packetFieldText);

// "Load Times 1-Wire": the code, then the nine groups of the timing field, left to right.
std::array<uint8_t, 10> oneWireTimesFrame(const QString &timingFieldText);

// The text a CS or SS read shows for its reply byte: "0" for 0x0F, "1" for 0x8F, else "Error".
QString lineStateText(uint8_t reply);

// Whether a byte can be the SPI configuration (bits 7..3 clear).
bool isSpiConfig(uint8_t reply);

// The SPI mode number of a configuration byte: CPOL * 2 + CPHA.
int spiModeNumber(uint8_t spiMode);

// What the size field shows for a packet size reply: two digits for 0..99, shown as it comes.
// Nothing for 100 and above, which the two positions cannot hold.
std::optional<QString> packetSizeReplyText(uint8_t reply);

} // namespace veskor::bus
