#pragma once

// Small observations of processes for the tests that start children.

#include <sys/resource.h>
#include <sys/types.h>

#include <fstream>
#include <string>

namespace vesk::test {

// User and system CPU time of this whole process so far.
inline double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// True when the process no longer runs. A process reparented away from us may linger as a
// zombie that nobody reaps in a container; that counts as gone.
inline bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace vesk::test
