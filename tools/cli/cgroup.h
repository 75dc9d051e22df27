// The process's control groups, for the limits a container, a systemd
// slice or a batch scheduler sets: where /proc/self/cgroup places the
// process, and the groups whose limits bind it (its own and every parent:
// a limit set on a parent holds for all below it).
#pragma once

#include <string>
#include <vector>

namespace g2m {

struct CgroupPlaces {
    std::string unified;   // cgroup v2 ("0::PATH"), empty when none
    std::string v1Cpu;     // cgroup v1 group of the cpu controller
    std::string v1Memory;  // cgroup v1 group of the memory controller
};

// Reads the text of /proc/self/cgroup.
CgroupPlaces parseCgroupPlaces(const std::string& text);
CgroupPlaces cgroupPlaces();

// `path` and each of its parents, innermost first, "/" last.
std::vector<std::string> groupAndParents(const std::string& path);

// The first line of a control file, empty when it cannot be read.
std::string cgroupValue(const std::string& file);

}  // namespace g2m
