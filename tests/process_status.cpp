#include "process_status.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

// The fields of /proc/PID/stat from the third (the state) on: those after
// the command's name, which may hold blanks. Empty once the process is gone.
std::vector<std::string> stat_fields(const std::string& path) {
  std::ifstream stat(path);
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return fields;
  std::istringstream rest(text.substr(name_end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::vector<std::string> stat_fields(pid_t pid) {
  return stat_fields("/proc/" + std::to_string(pid) + "/stat");
}

// utime and stime are fields 14 and 15
long ticks_of(const std::vector<std::string>& fields) {
  if (fields.size() < 13) return -1;
  return std::stol(fields[11]) + std::stol(fields[12]);
}

// Whether a signal set of /proc/PID/status, in hex, holds the signal.
bool in_signal_set(pid_t pid, const std::string& name, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0)
      return (std::stoull(line.substr(name.size() + 1), nullptr, 16) >> (signal - 1)) & 1;
  return false;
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
  return ticks_of(stat_fields(pid));
}

long main_thread_ticks(pid_t pid) {
  std::string id = std::to_string(pid);
  return ticks_of(stat_fields("/proc/" + id + "/task/" + id + "/stat"));
}

bool catches(pid_t pid, int signal) {
  return in_signal_set(pid, "SigCgt", signal);
}

bool signal_pending(pid_t pid, int signal) {
  return in_signal_set(pid, "ShdPnd", signal) || in_signal_set(pid, "SigPnd", signal);
}

long status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}
