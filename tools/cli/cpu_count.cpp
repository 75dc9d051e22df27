/*
 * Works out how many CPUs the process may use: those its affinity mask allows, lowered to the
 * tightest cgroup quota, and at least 1. Among the quota functions 0 means no limit, so unreadable
 * or unlimited settings drop out.
 */
#include "cli/cpu_count.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <sched.h>

#include "cli/cgroup.h"

namespace g2m {

namespace {

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The tightest quota from the process's cgroup up to the root.
unsigned quotaCpus() {
    const CgroupPlaces places = cgroupPlaces();
    unsigned limit = 0;
    // Keeps the smallest limit and ignores 0: 4, then 2, then 0 leaves 2.
    auto tighten = [&limit](unsigned cpus) {
        if (cpus > 0 && (limit == 0 || cpus < limit)) limit = cpus;
    };
    if (exists("/sys/fs/cgroup/cgroup.controllers")) {
        for (const std::string& group : groupAndParents(places.unified)) {
            tighten(cpusOfQuota(cgroupValue("/sys/fs/cgroup" + group + "/cpu.max")));
        }
    }
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        // A container sees its own group at the mount's root.
        for (const std::string& path : {std::string(mount) + places.v1Cpu, std::string(mount)}) {
            const std::string quota = cgroupValue(path + "/cpu.cfs_quota_us");
            const std::string period = cgroupValue(path + "/cpu.cfs_period_us");
            if (quota.empty() || period.empty()) continue;
            // stoll throws on text that is no number; that pair is then passed over and the others
            // still count.
            try {
                tighten(cpusOfQuota(std::stoll(quota), std::stoll(period)));
            } catch (const std::exception&) {
            }
        }
    }
    return limit;
}

}  // namespace

// Rounds up, so part of a CPU counts as one: 150000 per 100000 gives 249999 / 100000 = 2.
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
    // If the call fails, as when the kernel's mask is larger than cpu_set_t, the hardware count
    // stays.
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) cpus = std::max(1, CPU_COUNT(&mask));
    const unsigned quota = quotaCpus();
    if (quota > 0) cpus = std::min(cpus, quota);
    return cpus;
}

}  // namespace g2m
