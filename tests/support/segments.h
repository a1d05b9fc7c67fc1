#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace velmora::test {

// The System V segments process `pid` made that are still in the system,
// as /proc/sysvipc/shm (what ipcs -m reads) lists them until the last side
// lets go.
inline int SegmentsMadeBy(int pid) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0;
        long id = 0;
        long perms = 0;
        long size = 0;
        long creator = 0;
        if (fields >> key >> id >> perms >> size >> creator && creator == pid) {
            ++count;
        }
    }
    return count;
}

}  // namespace velmora::test
