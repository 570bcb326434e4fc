#pragma once

// Byte helpers the tests share: frames written as lists of numbers, and conversions between the
// byte vectors of the program and the simulator and QByteArray, which QCOMPARE prints byte by
// byte. QtCore only, so the link layer's own build (ThreadSanitizer) can use them too.

#include <QByteArray>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

// {0x1D, 0x0F} as bytes.
inline QByteArray frameBytes(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(static_cast<char>(b));
    return out;
}

inline std::vector<std::uint8_t> byteVector(std::initializer_list<int> bytes)
{
    std::vector<std::uint8_t> out;
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

inline QByteArray toQByteArray(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

inline std::vector<std::uint8_t> toByteVector(const QByteArray &bytes)
{
    return {bytes.begin(), bytes.end()};
}
