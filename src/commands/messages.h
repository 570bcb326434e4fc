#pragma once

// The texts of the program's error boxes, in one place. They are shown exactly as written.
namespace veskor {

// A command control pressed while no port is open.
inline constexpr char kPortNotOpenMessage[] = "Сначала нужно открыть порт";

// "Connect": the port cannot be opened, its settings cannot be read, or the gateway's line
// settings cannot be applied.
inline constexpr char kPortOpenFailedMessage[] = "Ошибка открытия порта";
inline constexpr char kPortSettingsReadFailedMessage[] = "Ошибка получения параметров порта";
inline constexpr char kPortSettingsApplyFailedMessage[] = "Ошибка установки параметров порта";

// A frame could not be written.
inline constexpr char kSendFailedMessage[] = "Ошибка посылки данных";

} // namespace veskor
