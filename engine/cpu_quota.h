// The cores a CPU quota leaves a process: a container's limit of 2 CPUs on a host of
// 64 cores means 2 threads' worth of work, whatever the affinity mask allows. Linux
// sets it in the process's cgroup, Windows in its job object; the readers here turn
// either into a whole number of cores, rounded up, with 0 for no quota.
#ifndef QUORVA_ENGINE_CPU_QUOTA_H
#define QUORVA_ENGINE_CPU_QUOTA_H

#include <stdint.h>

namespace quorva {

// quota microseconds of CPU time in every period of period microseconds, as cores,
// rounded up: 0 when there is no limit (a quota or period below 1).
int32_t cores_of_quota(int64_t quota, int64_t period);

// A Windows job's hard cap, rate cycles of every 10 000 over all processors of the
// machine, as cores, rounded up: 0 when there is no limit (a rate of 0 or 10 000 and more).
int32_t cores_of_rate(uint32_t rate, int32_t processors);

// The contents of a cgroup v2 cpu.max ("max 100000", "150000 100000"; the period may be
// left out, 100000 then), as cores; 0 for no limit or text that is not that form.
int32_t cgroup_v2_cores(const char *cpu_max);

// The contents of a cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us ("-1" for no
// quota), as cores; 0 for no limit or text that is not a number.
int32_t cgroup_v1_cores(const char *quota, const char *period);

// Where a process's cgroup files are read from: its /proc/self/cgroup and its
// /proc/self/mountinfo, which name its group in each hierarchy and where each
// hierarchy is mounted.
struct CgroupFiles {
    const char *self_cgroup;
    const char *mountinfo;
};

// The cores that the quotas of the process's cgroup allow, in cgroup v2 (cpu.max) and
// v1 (the cpu controller's cpu.cfs_quota_us over cpu.cfs_period_us): the least over its
// group and every group above it within the mount, since a parent's limit binds its
// children too; 0 when none is set or nothing can be read.
int32_t cgroup_cores(const CgroupFiles &files);

// cgroup_cores of this process (the /proc/self files) on Linux, the job object's hard
// cap on Windows; 0 for no quota and elsewhere.
int32_t quota_cores();

} // namespace quorva

#endif // QUORVA_ENGINE_CPU_QUOTA_H
