#include "cli/cpu_count.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <sched.h>

namespace g2m {

namespace {

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The tightest quota from the process's cgroup up to the root.
unsigned quotaCpus() {
    std::ifstream groups("/proc/self/cgroup");
    std::string v2Path, v1Path;
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) v2Path = path;
        std::stringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');) {
            if (name == "cpu") v1Path = path;
        }
    }
    unsigned limit = 0;
    auto tighten = [&limit](unsigned cpus) {
        if (cpus > 0 && (limit == 0 || cpus < limit)) limit = cpus;
    };
    if (!v2Path.empty() && exists("/sys/fs/cgroup/cgroup.controllers")) {
        for (std::string path = v2Path;; path = path.substr(0, path.rfind('/'))) {
            tighten(cpusOfQuota(firstLine("/sys/fs/cgroup" + path + "/cpu.max")));
            if (path.empty() || path == "/") break;
        }
    }
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        // A container sees its own group at the mount's root.
        for (const std::string& path : {std::string(mount) + v1Path, std::string(mount)}) {
            const std::string quota = firstLine(path + "/cpu.cfs_quota_us");
            const std::string period = firstLine(path + "/cpu.cfs_period_us");
            if (quota.empty() || period.empty()) continue;
            try {
                tighten(cpusOfQuota(std::stoll(quota), std::stoll(period)));
            } catch (const std::exception&) {
            }
        }
    }
    return limit;
}

}  // namespace

unsigned cpusOfQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    return static_cast<unsigned>(std::max<long long>(1, (quota + period - 1) / period));
}

unsigned cpusOfQuota(const std::string& cpuMax) {
    std::istringstream in(cpuMax);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max") return 0;
    try {
        return cpusOfQuota(std::stoll(quota), period);
    } catch (const std::exception&) {
        return 0;
    }
}

unsigned usableCpus() {
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) cpus = std::max(1, CPU_COUNT(&mask));
    const unsigned quota = quotaCpus();
    if (quota > 0) cpus = std::min(cpus, quota);
    return cpus;
}

}  // namespace g2m
