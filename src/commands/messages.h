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

// The port went away (adapter unplugged, line hung up); the log line says which and how.
inline constexpr char kPortLostMessage[] = "Потеряна связь с портом";
// Processing what the link delivered failed (e.g. out of memory); followed by what failed.
inline constexpr char kLinkFailedMessage[] = "Ошибка обработки данных: ";
// The log's file could not be written: logging pauses until "Clear log".
inline constexpr char kLogWriteFailedMessage[] = "Ошибка записи журнала на диск";
// A file the user named could not be written: the log or a selection saved, the transactions
// exported. What was to be saved stays where it was; the log says why.
inline constexpr char kFileWriteFailedMessage[] = "Ошибка записи файла";
// A log to replay could not be read or is no script; followed by the file, the line and why.
inline constexpr char kReplayReadFailedMessage[] = "Ошибка чтения файла";

} // namespace veskor
