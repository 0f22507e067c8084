#pragma once
// For tests and benchmarks that drive an outside program (LibreOffice as a reference client):
// runs it by argument vector, never through a shell, with its output discarded, and waits.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvel::testing {

// The program's exit status; -1 when it could not start or did not exit normally. `peak_kb`, if
// given, gets the peak resident memory of the program or of the largest process it waited for.
inline int run_quiet(const std::vector<std::string>& args, long* peak_kb = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (peak_kb) *peak_kb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Converts `file` with LibreOffice into `filter`'s format in the same folder, under the private
// profile `profile`, which tells it to calculate every formula again on loading (`recalculate`)
// or to believe the stored results. The exit status, as run_quiet gives it, and its peak
// resident memory in `peak_kb` if given.
inline int libreoffice_convert(const std::filesystem::path& file, const std::string& filter,
                               const std::filesystem::path& profile, bool recalculate = true, long* peak_kb = nullptr) {
    std::filesystem::create_directories(profile / "user");
    std::ofstream(profile / "user" / "registrymodifications.xcu")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\"><prop "
           "oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>"
        << (recalculate ? 0 : 1) << "</value></prop></item>\n</oor:items>\n";
    return run_quiet(
        {"timeout", "900", "soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile.string(),
         "--convert-to", filter, "--outdir", file.parent_path().string(), file.string()},
        peak_kb);
}

}  // namespace korvel::testing
