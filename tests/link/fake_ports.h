#pragma once

// A system root in a temporary folder with only what the port listing reads: the ttys of
// /sys/class/tty with their devices, USB devices' attributes and /dev/serial/by-id links.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

class FakePorts
{
public:
    explicit FakePorts(std::filesystem::path root)
        : m_root(std::move(root))
    {
        std::filesystem::create_directories(m_root / "sys/class/tty");
    }

    const std::filesystem::path &root() const { return m_root; }

    // A tty with no device behind it (a virtual console, a pseudo-terminal).
    void addVirtual(const std::string &name)
    {
        std::filesystem::create_directories(m_root / "sys/devices/virtual/tty" / name);
        std::filesystem::create_directory_symlink("../../devices/virtual/tty/" + name,
                                                  m_root / "sys/class/tty" / name);
    }

    // A port on the board, its driver named; a serial port slot has a `type` ("0": empty).
    void addBoardPort(const std::string &name, const std::string &driver,
                      const std::string &type = "4")
    {
        const std::filesystem::path device = m_root / "sys/devices/platform" / name;
        std::filesystem::create_directories(device);
        std::filesystem::create_directories(m_root / "sys/bus/platform/drivers" / driver);
        std::filesystem::create_directory_symlink("../../../bus/platform/drivers/" + driver,
                                                  device / "driver");
        addTty(name, "../../devices/platform/" + name);
        write(m_root / "sys/class/tty" / name / "type", type);
    }

    // A USB adapter; `attributes` of its USB device (idVendor, product, ...). An adapter of
    // the kind that makes ttyUSB* has a port device under its interface; ttyACM* has none.
    void addUsbPort(const std::string &name, const std::map<std::string, std::string> &attributes,
                    const std::string &byId = {})
    {
        const std::string usb = "devices/pci0000:00/usb1/1-" + std::to_string(++m_usbPorts);
        const std::string interface = usb + "/1-" + std::to_string(m_usbPorts) + ":1.0";
        const bool portDevice = name.rfind("ttyUSB", 0) == 0;
        const std::string device = portDevice ? interface + "/" + name : interface;
        std::filesystem::create_directories(m_root / "sys" / device);
        for (const auto &[attribute, value] : attributes)
            write(m_root / "sys" / usb / attribute, value + "\n");
        addTty(name, "../../" + device);
        if (!byId.empty()) {
            std::filesystem::create_directories(m_root / "dev/serial/by-id");
            std::filesystem::create_symlink("../../" + name, m_root / "dev/serial/by-id" / byId);
        }
        write(m_root / "dev" / name, "");
    }

private:
    void addTty(const std::string &name, const std::string &device)
    {
        const std::filesystem::path tty = m_root / "sys/class/tty" / name;
        std::filesystem::create_directories(tty);
        // As in sysfs: the link is relative to the tty's own folder, two levels under sys/.
        std::filesystem::create_directory_symlink("../" + device, tty / "device");
    }

    static void write(const std::filesystem::path &file, const std::string &text)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    std::filesystem::path m_root;
    int m_usbPorts = 0;
};
