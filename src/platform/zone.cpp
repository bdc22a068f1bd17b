#include "platform/zone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform::zone {

namespace fs = std::filesystem;

namespace {

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r\n");
    auto e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string{} : s.substr(b, e - b + 1);
}

}  // namespace

std::string local_zone_name() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string name = tz;
        if (name[0] == ':') name.erase(0, 1);
        if (!name.empty() && name[0] == '/') {
            auto pos = name.find("zoneinfo/");
            if (pos != std::string::npos) return name.substr(pos + 9);
        } else if (!name.empty()) {
            return name;
        }
    }
    if (std::ifstream f("/etc/timezone"); f) {
        std::string line;
        std::getline(f, line);
        line = trim(line);
        if (!line.empty()) return line;
    }
    std::error_code ec;
    auto target = fs::read_symlink("/etc/localtime", ec);
    if (!ec) {
        std::string t = target.string();
        auto pos = t.find("zoneinfo/");
        if (pos != std::string::npos) return t.substr(pos + 9);
    }
    return "UTC";
}

}  // namespace platform::zone
