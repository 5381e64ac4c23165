// CPU quotas as cores: the files' forms, the walk from a process's group up its
// hierarchy in sample trees, and a real cgroup where the machine lets the test make one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "cpu_quota.h"
#include "worker_threads.h"

namespace {

// Three tables, one for each reading of a limit: the v2 file, the pair of v1 files and a rate over
// processors. A result of 0 means no limit, and malformed text gives the same 0 as an unlimited
// group.
TEST(CpuQuota, FileFormsAsCores) {
    struct V2 {
        const char *cpu_max;
        int32_t cores;
    };
    // Cores are the quota over the period, rounded up: 150000 over 100000 is 1.5 and counts as 2.
    // Even 1 over 1000000 counts as 1, so a tiny quota can't be mistaken for the 0 that means no
    // limit. A zero period, a negative quota, a third number or a word gives 0.
    for (const V2 &c : std::vector<V2>{{"max 100000\n", 0},
                                       {"200000 100000\n", 2},
                                       {"150000 100000\n", 2}, // rounded up
                                       {"50000 100000", 1},
                                       {"100000\n", 1}, // the default period
                                       {"1 1000000", 1},
                                       {"6400000 100000", 64},
                                       {"200000 0", 0},
                                       {"-1 100000", 0},
                                       {"200000 100000 7", 0},
                                       {"two 100000", 0},
                                       {"", 0}}) {
        EXPECT_EQ(quorva::cgroup_v2_cores(c.cpu_max), c.cores) << '"' << c.cpu_max << '"';
    }
    struct V1 {
        const char *quota;
        const char *period;
        int32_t cores;
    };
    // 250000 over 100000 is 2.5 and counts as 3. An empty period gives 0 here, unlike the v2 form,
    // where a quota standing alone takes the default period.
    for (const V1 &c : std::vector<V1>{{"-1\n", "100000\n", 0},
                                       {"250000\n", "100000\n", 3},
                                       {"100000", "100000", 1},
                                       {"100000", "", 0},
                                       {"x", "100000", 0},
                                       {"100000", "0", 0}}) {
        EXPECT_EQ(quorva::cgroup_v1_cores(c.quota, c.period), c.cores)
            << '"' << c.quota << "\" over \"" << c.period << '"';
    }
    struct Rate {
        uint32_t rate;
        int32_t processors;
        int32_t cores;
    };
    // The rate counts ten-thousandths of all processors: 5000 over 8 is half of them, so 4. The
    // full 10000 leaves nothing restricted and gives 0, as does a rate of 0.
    for (const Rate &c : std::vector<Rate>{{5000, 8, 4},
                                           {2500, 6, 2}, // 1.5 cores, rounded up
                                           {1, 64, 1},
                                           {10000, 8, 0},
                                           {0, 8, 0}}) {
        EXPECT_EQ(quorva::cores_of_rate(c.rate, c.processors), c.cores)
            << c.rate << " over " << c.processors;
    }
    // The result is held at the top of its type. Plain narrowing of 2^62 to 32 bits would leave 0,
    // which reads as no limit.
    EXPECT_EQ(quorva::cores_of_quota(INT64_C(1) << 62, 1), INT32_MAX);
}

#if defined(__linux__)

std::string temporary_folder() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quorva-cgroup-XXXXXX";
    const char *made = mkdtemp(pattern);
    return made != nullptr ? made : "";
}

void write_file(const std::string &path, const std::string &text) {
    // Every folder on the way is made first.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // The result is ignored because most of these folders exist already; a folder that really
        // could not be made shows when the file is opened.
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
    FILE *file = std::fopen(path.c_str(), "w");
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// Replaces every "@" with the sample tree's folder.
std::string placed(std::string text, const std::string &folder) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, folder);
        // Continues behind the inserted folder, so an "@" within the folder's own name is not
        // replaced again without end.
        at += folder.size();
    }
    return text;
}

// Sample trees as a process would see them: its /proc/self/cgroup and mountinfo, and
// the quota files under the mount points, all within one temporary folder ("@").
TEST(CpuQuota, GroupsAreReadUpToTheirMount) {
    struct Case {
        const char *name;
        const char *self_cgroup;
        const char *mountinfo;
        // Paths relative to the temporary folder, each with the text to write there.
        std::vector<std::pair<const char *, const char *>> files;
        int32_t cores;
    };
    // The fourth field is the mount's root within its hierarchy and the fifth is the mount point.
    // The number of optional fields such as "shared:4" varies, and the lone "-" ends them.
    const char *v2_mount = "30 20 0:26 / @/unified rw,nosuid shared:4 - cgroup2 cgroup2 rw\n";
    const char *v1_mount = "36 27 0:32 / @/fs rw - tmpfs tmpfs rw\n"
                           "37 36 0:33 / @/fs/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup "
                           "rw,cpu,cpuacct\n"
                           "38 36 0:34 / @/fs/memory rw - cgroup cgroup rw,memory\n";
    // Where several groups on the way up have limits, the least one counts: 3 cores in the parent
    // win over 8 at the top. The memory hierarchy holds quota files worth 1 core as a decoy, so
    // the expected 4 shows that the cpu controller's mount was chosen. The "\040" is how mountinfo
    // writes a blank, while the sample file lies under a real blank.
    const std::vector<Case> cases = {
        {"v2, the group's own limit",
         "0::/jobs/one\n",
         v2_mount,
         {{"unified/jobs/one/cpu.max", "150000 100000\n"},
          {"unified/jobs/cpu.max", "max 100000\n"}},
         2},
        {"v2, a parent's limit binds the child",
         "0::/jobs/one\n",
         v2_mount,
         {{"unified/jobs/one/cpu.max", "max 100000\n"},
          {"unified/jobs/cpu.max", "300000 100000\n"},
          {"unified/cpu.max", "800000 100000\n"}},
         3},
        {"v2, no limit anywhere",
         "0::/jobs/one\n",
         v2_mount,
         {{"unified/jobs/one/cpu.max", "max 100000\n"}},
         0},
        {"v1, the cpu controller's hierarchy",
         "5:memory:/other\n4:cpu,cpuacct:/jobs/two\n",
         v1_mount,
         {{"fs/cpu,cpuacct/jobs/two/cpu.cfs_quota_us", "400000\n"},
          {"fs/cpu,cpuacct/jobs/two/cpu.cfs_period_us", "100000\n"},
          {"fs/memory/other/cpu.cfs_quota_us", "100000\n"},
          {"fs/memory/other/cpu.cfs_period_us", "100000\n"}},
         4},
        {"v1, no quota",
         "4:cpu,cpuacct:/\n",
         v1_mount,
         {{"fs/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"fs/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         0},
        // A container's view: the mount's root is the container's own group.
        {"v1, the mount shows the group at its top",
         "4:cpu:/docker/abc\n",
         "37 36 0:33 /docker/abc @/cpu rw - cgroup cgroup rw,cpu\n",
         {{"cpu/cpu.cfs_quota_us", "150000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         2},
        {"v2, a group outside the mount's root reads its top",
         "0::/../elsewhere\n",
         "30 20 0:26 /inner @/unified rw - cgroup2 cgroup2 rw\n",
         {{"unified/cpu.max", "100000 100000\n"}},
         1},
        {"both hierarchies, the least",
         "4:cpu:/a\n0::/b\n",
         "37 36 0:33 / @/cpu rw - cgroup cgroup rw,cpu\n"
         "30 20 0:26 / @/unified rw - cgroup2 cgroup2 rw\n",
         {{"cpu/a/cpu.cfs_quota_us", "500000\n"},
          {"cpu/a/cpu.cfs_period_us", "100000\n"},
          {"unified/b/cpu.max", "300000 100000\n"}},
         3},
        {"a mount point with a blank",
         "0::/g\n",
         "30 20 0:26 / @/with\\040blank rw - cgroup2 cgroup2 rw\n",
         {{"with blank/g/cpu.max", "200000 100000\n"}},
         2},
        {"no cgroup hierarchy mounted",
         "0::/g\n",
         "36 27 0:32 / @/fs rw - tmpfs tmpfs rw\n",
         {},
         0},
    };
    for (const Case &c : cases) {
        const std::string folder = temporary_folder();
        ASSERT_FALSE(folder.empty());
        write_file(folder + "/proc/cgroup", c.self_cgroup);
        // Only mountinfo names absolute paths, so only it needs the folder put in.
        write_file(folder + "/proc/mountinfo", placed(c.mountinfo, folder));
        for (const auto &file : c.files) {
            write_file(folder + "/" + file.first, file.second);
        }
        // CgroupFiles is given bare pointers into these two strings, so they are named here to
        // outlive the call.
        const std::string self = folder + "/proc/cgroup";
        const std::string mounts = folder + "/proc/mountinfo";
        EXPECT_EQ(quorva::cgroup_cores(quorva::CgroupFiles{self.c_str(), mounts.c_str()}), c.cores)
            << c.name;
        const std::string remove = "rm -rf '" + folder + "'";
        EXPECT_EQ(std::system(remove.c_str()), 0);
    }
    // Files that cannot be opened count as no limit.
    EXPECT_EQ(quorva::cgroup_cores(quorva::CgroupFiles{"/nonexistent/cgroup", "/nonexistent/m"}),
              0);
}

// A real group with a quota of 1.5 cores, where the machine lets the test make one (as
// root, with the cpu controller of cgroup v1 or v2 mounted where systems mount it): a
// child process moved into it counts 2 usable cores.
TEST(CpuQuota, RealGroupLimitsTheUsableCores) {
    // With only 2 cores the answer would be 2 with or without the quota, and the test would prove
    // nothing.
    if (quorva::usable_cores() < 3) {
        GTEST_SKIP() << "needs 3 usable cores to see a quota of 2";
    }
    struct Hierarchy {
        const char *top;
        const char *quota_file;
        const char *quota;
        // Null for v2, where one file holds both quota and period; the code below tells the two
        // versions apart by this.
        const char *period_file;
        const char *period;
    };
    const Hierarchy hierarchies[] = {
        {"/sys/fs/cgroup/cpu", "cpu.cfs_quota_us", "150000", "cpu.cfs_period_us", "100000"},
        {"/sys/fs/cgroup", "cpu.max", "150000 100000", nullptr, nullptr},
    };
    for (const Hierarchy &h : hierarchies) {
        const std::string top = h.top;
        struct stat info;
        // The top group of v2 has no cpu.max of its own, so cgroup.subtree_control shows that the
        // hierarchy is there.
        if (stat((top + "/" + (h.period_file ? h.quota_file : "cgroup.subtree_control")).c_str(),
                 &info) != 0) {
            continue;
        }
        const std::string group = top + "/quorva-test-" + std::to_string(getpid());
        if (mkdir(group.c_str(), 0755) != 0) {
            continue;
        }
        // Opens without O_CREAT, so a control file the kernel does not offer counts as a failure.
        // The text goes out in a single write, since the kernel takes each write as one setting.
        auto put = [&](const char *name, const char *text) {
            const int fd = open((group + "/" + name).c_str(), O_WRONLY);
            const bool written = fd >= 0 && write(fd, text, strlen(text)) > 0;
            if (fd >= 0) {
                close(fd);
            }
            return written;
        };
        if ((h.period_file != nullptr && !put(h.period_file, h.period)) ||
            !put(h.quota_file, h.quota)) {
            rmdir(group.c_str());
            continue;
        }
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        // Only the child enters the group, so the test process keeps its own cores and the group
        // empties when the child ends.
        const pid_t child = fork();
        if (child == 0) {
            // This is the child's own id, while the group's name still carries the parent's, fixed
            // before the fork.
            const std::string pid = std::to_string(getpid());
            int32_t cores = -1;
            if (put("cgroup.procs", pid.c_str())) {
                cores = quorva::usable_cores();
            }
            (void)!write(pipe_ends[1], &cores, sizeof cores);
            // Leaves without running exit handlers or flushing output buffers copied from the
            // parent.
            _exit(0);
        }
        // Once the parent's copy of the write end is closed, a child that dies silently gives the
        // read an end of file instead of blocking it forever.
        close(pipe_ends[1]);
        int32_t cores = -1;
        const bool told = read(pipe_ends[0], &cores, sizeof cores) == sizeof cores;
        close(pipe_ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        // The group is empty once the child has ended; the kernel may take a moment.
        for (int tries = 0; rmdir(group.c_str()) != 0 && tries < 100; ++tries) {
            usleep(10000);
        }
        // Checked only after the group is removed, so a failure here does not leave it behind.
        ASSERT_TRUE(told);
        if (cores == -1) {
            continue; // the kernel would not move the process there
        }
        EXPECT_EQ(cores, 2) << group;
        // The first hierarchy that gives an answer ends the test, so the skip below is reached
        // only when none did.
        return;
    }
    GTEST_SKIP() << "no cgroup with the cpu controller that this process may make";
}

#endif

} // namespace
