// How many CPUs this process may use: the CPUs of its affinity mask
// (taskset, cpusets), fewer when a cgroup CPU quota allows less time
// (containers, systemd's CPUQuota, Slurm), at least 1.
#pragma once

#include <string>

namespace g2m {

unsigned usableCpus();

// The CPUs a quota allows, rounded up: cgroup v2 "cpu.max" text
// ("200000 100000" gives 2, "max 100000" none), or cgroup v1 quota and
// period in microseconds (quota -1: none). 0 when there is no limit.
unsigned cpusOfQuota(const std::string& cpuMax);
unsigned cpusOfQuota(long long quota, long long period);

}  // namespace g2m
