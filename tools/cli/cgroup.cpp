/*
 * Finds the process's control groups and reads their settings. The parsed places give a path,
 * groupAndParents expands it into the groups to check, and cgroupValue reads one control file;
 * whatever cannot be read comes back empty instead of as an error.
 */
#include "cli/cgroup.h"

#include <fstream>
#include <sstream>

namespace g2m {

CgroupPlaces parseCgroupPlaces(const std::string& text) {
    CgroupPlaces places;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // hierarchy-ID:controller,controller:path
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        // For 4:cpu,cpuacct:/a the colons are at 1 and 13, so 11 characters are taken:
        // cpu,cpuacct. Names must match whole, so cpuset is not mistaken for cpu.
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) places.unified = path;
        std::istringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');) {
            if (name == "cpu") places.v1Cpu = path;
            if (name == "memory") places.v1Memory = path;
        }
    }
    return places;
}

CgroupPlaces cgroupPlaces() {
    std::ifstream in("/proc/self/cgroup");
    std::stringstream text;
    text << in.rdbuf();
    return parseCgroupPlaces(text.str());
}

std::vector<std::string> groupAndParents(const std::string& path) {
    std::vector<std::string> groups;
    if (path.empty()) return groups;
    std::string group = path;
    // /a/b gives /a/b, then /a; cutting /a at its slash leaves nothing, which ends the loop before
    // the root is added.
    while (!group.empty() && group != "/") {
        groups.push_back(group);
        group = group.substr(0, group.rfind('/'));
    }
    groups.push_back("/");
    return groups;
}

std::string cgroupValue(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace g2m
