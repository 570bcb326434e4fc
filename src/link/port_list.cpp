#include "port_list.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

namespace veskor {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without surrounding blanks; empty when unreadable.
std::string attribute(const fs::path &file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    const auto blank = [](unsigned char c) {
        return std::isspace(c) != 0;
    };
    line.erase(std::find_if_not(line.rbegin(), line.rend(), blank).base(), line.end());
    line.erase(line.begin(), std::find_if_not(line.begin(), line.end(), blank));
    return line;
}

// ttyS2 before ttyS10: the name's letters, then its number.
auto orderOf(const std::string &name)
{
    const auto digits = std::find_if(name.rbegin(), name.rend(), [](unsigned char c) {
                            return std::isdigit(c) == 0;
                        }).base();
    const std::string number(digits, name.end());
    return std::make_tuple(std::string(name.begin(), digits), number.size(), number);
}

std::string joined(const std::vector<std::string> &parts)
{
    std::string text;
    for (const std::string &part : parts) {
        if (part.empty())
            continue;
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

// What the device behind a tty is: the attributes of the USB device its interface belongs to,
// found a few folders up, or else the name of its driver (newer kernels put a generic serial
// "port" device between the tty and the hardware: the hardware's driver is the one that says
// something).
std::string describe(const fs::path &device, const fs::path &sys)
{
    std::error_code error;
    std::string driver;
    for (fs::path at = device; at.native().size() > sys.native().size(); at = at.parent_path()) {
        if (fs::exists(at / "idVendor", error)) {
            const std::string maker = attribute(at / "manufacturer");
            std::string product = attribute(at / "product");
            // Many products repeat the maker's name.
            if (!maker.empty() && product.rfind(maker, 0) != 0)
                product.insert(0, product.empty() ? maker : maker + ' ');
            const std::string serial = attribute(at / "serial");
            return joined(
                {product, serial.empty() ? "" : "serial " + serial,
                 "USB " + attribute(at / "idVendor") + ":" + attribute(at / "idProduct")});
        }
        const fs::path link = fs::canonical(at / "driver", error);
        if (driver.empty() && !error
            && link.parent_path().parent_path().filename() != "serial-base")
            driver = link.filename().string();
    }
    return driver;
}

} // namespace

std::vector<PortEntry> listSerialPorts(const std::string &root)
{
    const fs::path base(root.empty() ? "/" : root);
    std::error_code error;
    const fs::path sys = fs::weakly_canonical(base / "sys", error);
    std::map<std::string, std::string> ports; // name -> description
    for (fs::directory_iterator it(base / "sys/class/tty", error), end; !error && it != end;
         it.increment(error)) {
        const fs::path tty = it->path();
        const fs::path device = fs::canonical(tty / "device", error);
        if (error) { // no device behind it: a virtual console, a pseudo-terminal
            error.clear();
            continue;
        }
        // A serial port's slot with nothing in it ("0" is the kernel's unknown port type).
        if (attribute(tty / "type") == "0")
            continue;
        ports.emplace(tty.filename().string(), describe(device, sys));
    }
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const auto &[name, description] : ports)
        names.push_back(name);
    std::ranges::sort(names, {}, orderOf);

    // The stable names, by the port they lead to.
    std::set<std::pair<std::string, std::string>> stable;
    for (fs::directory_iterator it(base / "dev/serial/by-id", error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        const fs::path target = fs::canonical(it->path(), ignored);
        if (!ignored)
            stable.emplace(target.filename().string(), it->path().filename().string());
    }

    std::vector<PortEntry> entries;
    for (const std::string &name : names) {
        const std::string path = "/dev/" + name;
        entries.push_back({path, ports[name]});
        for (auto link = stable.lower_bound({name, ""});
             link != stable.end() && link->first == name; ++link)
            entries.push_back({"/dev/serial/by-id/" + link->second, "the stable name of " + path});
    }
    return entries;
}

} // namespace veskor
