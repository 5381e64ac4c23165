// Reading CPU quotas: cgroup files on Linux, the job object on Windows; see cpu_quota.h.
// The files are read with plain system calls into buffers on the stack, so that
// counting cores takes no memory of the caller's.
#include "cpu_quota.h"

#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace quorva {
namespace {

constexpr int64_t kMostNumber = int64_t{1} << 62;
// cpu.max without a period takes the kernel's default one.
constexpr int64_t kDefaultPeriod = 100000;

const char *skip_blanks(const char *text) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    return text;
}

// A decimal number at text, with an optional minus; *end after it. False for no
// digits or a number too large to be a quota.
bool read_number(const char *text, int64_t *value, const char **end) {
    text = skip_blanks(text);
    const bool negative = *text == '-';
    text += negative ? 1 : 0;
    if (*text < '0' || *text > '9') {
        return false;
    }
    int64_t number = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        number = number * 10 + (*text - '0');
        if (number > kMostNumber) {
            return false;
        }
    }
    *value = negative ? -number : number;
    *end = text;
    return true;
}

// Nothing but blanks and line ends at text.
bool at_end(const char *text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') {
        ++text;
    }
    return *text == '\0';
}

} // namespace

int32_t cores_of_quota(int64_t quota, int64_t period) {
    if (quota < 1 || period < 1) {
        return 0;
    }
    const int64_t cores = quota / period + (quota % period != 0 ? 1 : 0);
    return cores > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cores);
}

int32_t cores_of_rate(uint32_t rate, int32_t processors) {
    if (rate == 0 || rate >= 10000 || processors < 1) {
        return 0;
    }
    const uint64_t cycles = uint64_t{rate} * static_cast<uint64_t>(processors);
    return static_cast<int32_t>((cycles + 9999) / 10000);
}

int32_t cgroup_v2_cores(const char *cpu_max) {
    const char *text = skip_blanks(cpu_max);
    if (strncmp(text, "max", 3) == 0) {
        return 0;
    }
    int64_t quota = 0;
    int64_t period = kDefaultPeriod;
    if (!read_number(text, &quota, &text)) {
        return 0;
    }
    if (!at_end(text) && !read_number(text, &period, &text)) {
        return 0;
    }
    return at_end(text) ? cores_of_quota(quota, period) : 0;
}

int32_t cgroup_v1_cores(const char *quota_text, const char *period_text) {
    int64_t quota = 0;
    int64_t period = 0;
    const char *end = nullptr;
    if (!read_number(quota_text, &quota, &end) || !at_end(end) ||
        !read_number(period_text, &period, &end) || !at_end(end)) {
        return 0;
    }
    return cores_of_quota(quota, period);
}

#if defined(__linux__)
namespace {

constexpr size_t kPathBytes = 4096;

// A whole small file as text, cut at size - 1 bytes; false when it cannot be read.
bool read_small_file(const char *path, char *text, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t length = 0;
    while (length < size - 1) {
        const ssize_t got = read(fd, text + length, size - 1 - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    close(fd);
    text[length] = '\0';
    return length > 0;
}

// The lines of a file, one at a time, through a buffer of its own: a line longer than
// the buffer is passed over whole.
class LineReader {
  public:
    explicit LineReader(const char *path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {}
    ~LineReader() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The next line without its line end, valid until the next call; null at the end.
    const char *next() {
        for (;;) {
            char *line_end = static_cast<char *>(memchr(buffer_ + start_, '\n', end_ - start_));
            if (line_end != nullptr || (ended_ && start_ < end_)) {
                char *line = buffer_ + start_;
                if (line_end == nullptr) {
                    line_end = buffer_ + end_;
                }
                const bool whole = line_end < buffer_ + end_;
                *line_end = '\0';
                start_ = static_cast<size_t>(line_end - buffer_) + (whole ? 1 : 0);
                if (passing_over_) {
                    passing_over_ = false;
                    continue;
                }
                return line;
            }
            if (ended_) {
                return nullptr;
            }
            memmove(buffer_, buffer_ + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
            if (end_ == sizeof buffer_ - 1) {
                passing_over_ = true;
                end_ = 0;
            }
            const ssize_t got = fd_ >= 0 ? read(fd_, buffer_ + end_, sizeof buffer_ - 1 - end_) : 0;
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                ended_ = true;
            } else {
                end_ += static_cast<size_t>(got);
            }
        }
    }

  private:
    int fd_;
    char buffer_[8192];
    size_t start_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
    bool passing_over_ = false; // in a line too long for the buffer
};

// Whether item is one of the comma-separated items of list (of length length).
bool in_list(const char *list, size_t length, const char *item) {
    const size_t item_length = strlen(item);
    const char *end = list + length;
    while (list < end) {
        const char *comma =
            static_cast<const char *>(memchr(list, ',', static_cast<size_t>(end - list)));
        const char *item_end = comma != nullptr ? comma : end;
        if (static_cast<size_t>(item_end - list) == item_length &&
            memcmp(list, item, item_length) == 0) {
            return true;
        }
        list = item_end + 1;
    }
    return false;
}

// The next field of a mountinfo line, its octal escapes (\040 for a blank) undone,
// into out; false when there is none or it does not fit.
bool next_field(const char **line, char *out, size_t size) {
    const char *at = *line;
    while (*at == ' ') {
        ++at;
    }
    if (*at == '\0') {
        return false;
    }
    size_t length = 0;
    for (; *at != '\0' && *at != ' '; ++at) {
        char c = *at;
        if (c == '\\' && at[1] >= '0' && at[1] <= '3' && at[2] >= '0' && at[2] <= '7' &&
            at[3] >= '0' && at[3] <= '7') {
            c = static_cast<char>((at[1] - '0') * 64 + (at[2] - '0') * 8 + (at[3] - '0'));
            at += 3;
        }
        if (length + 1 >= size) {
            return false;
        }
        out[length++] = c;
    }
    out[length] = '\0';
    *line = at;
    return true;
}

// A hierarchy the process belongs to: where it is mounted, the group the mount shows
// at its top, and the process's own group in it.
struct Hierarchy {
    bool v2;
    bool found_group;
    bool found_mount;
    char group[kPathBytes];
    char mount_root[kPathBytes];
    char mount_point[kPathBytes];
};

// From /proc/self/cgroup: the process's group in the v2 hierarchy ("0::/path") or in
// the v1 hierarchy with the cpu controller ("4:cpu,cpuacct:/path").
void find_groups(const char *path, Hierarchy *v2, Hierarchy *v1) {
    LineReader lines(path);
    while (const char *line = lines.next()) {
        const char *first = strchr(line, ':');
        const char *second = first != nullptr ? strchr(first + 1, ':') : nullptr;
        if (second == nullptr || strlen(second + 1) >= kPathBytes) {
            continue;
        }
        const size_t controllers = static_cast<size_t>(second - first - 1);
        Hierarchy *into = nullptr;
        if (controllers == 0 && first - line == 1 && line[0] == '0') {
            into = v2;
        } else if (in_list(first + 1, controllers, "cpu")) {
            into = v1;
        }
        if (into != nullptr && !into->found_group) {
            strcpy(into->group, second + 1);
            into->found_group = true;
        }
    }
}

// Whether the group lies at or below root.
bool below(const char *group, const char *root) {
    const size_t length = strlen(root);
    if (length == 1 && root[0] == '/') {
        return group[0] == '/';
    }
    return strncmp(group, root, length) == 0 && (group[length] == '\0' || group[length] == '/');
}

// From /proc/self/mountinfo: where each hierarchy is mounted, preferring a mount whose
// root holds the process's group.
void find_mounts(const char *path, Hierarchy *v2, Hierarchy *v1) {
    LineReader lines(path);
    while (const char *line = lines.next()) {
        char field[kPathBytes];
        char root[kPathBytes];
        char point[kPathBytes];
        const char *at = line;
        // Mount id, parent id, device, then the root and the mount point.
        if (!next_field(&at, field, sizeof field) || !next_field(&at, field, sizeof field) ||
            !next_field(&at, field, sizeof field) || !next_field(&at, root, sizeof root) ||
            !next_field(&at, point, sizeof point)) {
            continue;
        }
        // The options, then optional fields up to a lone "-", then the type, the source
        // and the super block's options, which name a v1 hierarchy's controllers.
        bool separated = false;
        while (next_field(&at, field, sizeof field)) {
            if (strcmp(field, "-") == 0) {
                separated = true;
                break;
            }
        }
        char type[64];
        char options[kPathBytes];
        if (!separated || !next_field(&at, type, sizeof type) ||
            !next_field(&at, field, sizeof field)) {
            continue;
        }
        if (!next_field(&at, options, sizeof options)) {
            options[0] = '\0';
        }
        Hierarchy *into = nullptr;
        if (strcmp(type, "cgroup2") == 0) {
            into = v2;
        } else if (strcmp(type, "cgroup") == 0 && in_list(options, strlen(options), "cpu")) {
            into = v1;
        }
        if (into == nullptr || (into->found_mount && below(into->group, into->mount_root))) {
            continue;
        }
        strcpy(into->mount_root, root);
        strcpy(into->mount_point, point);
        into->found_mount = true;
    }
}

// The least positive of a and b; 0 when neither is.
int32_t least(int32_t a, int32_t b) {
    if (a <= 0) {
        return b > 0 ? b : 0;
    }
    return b > 0 && b < a ? b : a;
}

// The quota set in one group's folder.
int32_t folder_cores(const char *folder, bool v2) {
    char path[kPathBytes + 32];
    char text[64];
    if (v2) {
        snprintf(path, sizeof path, "%s/cpu.max", folder);
        return read_small_file(path, text, sizeof text) ? cgroup_v2_cores(text) : 0;
    }
    char period[64];
    snprintf(path, sizeof path, "%s/cpu.cfs_quota_us", folder);
    if (!read_small_file(path, text, sizeof text)) {
        return 0;
    }
    snprintf(path, sizeof path, "%s/cpu.cfs_period_us", folder);
    return read_small_file(path, period, sizeof period) ? cgroup_v1_cores(text, period) : 0;
}

// The least quota from the process's group up to the top of the mount. A group outside
// the mount's root (another namespace's view) is read at the mount's top alone.
int32_t hierarchy_cores(const Hierarchy &h) {
    if (!h.found_group || !h.found_mount) {
        return 0;
    }
    char folder[kPathBytes];
    const size_t top = strlen(h.mount_point);
    if (top >= kPathBytes) {
        return 0;
    }
    strcpy(folder, h.mount_point);
    if (below(h.group, h.mount_root)) {
        const size_t root_length = strcmp(h.mount_root, "/") == 0 ? 0 : strlen(h.mount_root);
        const char *relative = h.group + root_length;
        if (top + strlen(relative) >= kPathBytes) {
            return 0;
        }
        strcat(folder, relative);
    }
    int32_t cores = 0;
    for (;;) {
        size_t length = strlen(folder);
        while (length > top && folder[length - 1] == '/') {
            folder[--length] = '\0';
        }
        cores = least(cores, folder_cores(folder, h.v2));
        if (length <= top) {
            return cores;
        }
        char *slash = strrchr(folder, '/');
        if (slash == nullptr || static_cast<size_t>(slash - folder) < top) {
            return cores;
        }
        *slash = '\0';
    }
}

} // namespace

int32_t cgroup_cores(const CgroupFiles &files) {
    Hierarchy v2 = {};
    Hierarchy v1 = {};
    v2.v2 = true;
    find_groups(files.self_cgroup, &v2, &v1);
    if (!v2.found_group && !v1.found_group) {
        return 0;
    }
    find_mounts(files.mountinfo, &v2, &v1);
    return least(hierarchy_cores(v2), hierarchy_cores(v1));
}

int32_t quota_cores() {
    return cgroup_cores(CgroupFiles{"/proc/self/cgroup", "/proc/self/mountinfo"});
}

#else

int32_t cgroup_cores(const CgroupFiles &) {
    return 0;
}

#if defined(_WIN32)
int32_t quota_cores() {
    // The rate of a hard cap, or the most of a minimum and maximum, which stands in
    // the high half of the same field.
    constexpr DWORD kMinMaxRate = 0x10;
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate;
    memset(&rate, 0, sizeof rate);
    if (!QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                   nullptr) ||
        (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0) {
        return 0;
    }
    uint32_t cycles = 0;
    if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) {
        cycles = rate.CpuRate;
    } else if ((rate.ControlFlags & kMinMaxRate) != 0) {
        cycles = rate.CpuRate >> 16;
    }
    const DWORD processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return cores_of_rate(cycles, static_cast<int32_t>(processors));
}
#else
int32_t quota_cores() {
    return 0;
}
#endif

#endif

} // namespace quorva
