#include "process_status.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// The fields of /proc/PID/stat from the third (the state) on: those after
// the command's name, which may hold blanks. Empty once the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return fields;
  std::istringstream rest(text.substr(name_end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

}  // namespace

bool dead(pid_t pid) {
  std::vector<std::string> fields = stat_fields(pid);
  return fields.empty() || fields[0] == "Z";
}

bool sleeping(pid_t pid) {
  std::vector<std::string> fields = stat_fields(pid);
  return !fields.empty() && fields[0] == "S";
}

long cpu_ticks(pid_t pid) {
  std::vector<std::string> fields = stat_fields(pid);
  // utime and stime are fields 14 and 15
  if (fields.size() < 13) return -1;
  return std::stol(fields[11]) + std::stol(fields[12]);
}

long status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}
