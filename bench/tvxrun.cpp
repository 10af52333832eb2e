// Times whole commands interleaved: each round runs every command once (in
// an order that rotates from round to round), so that a slow spell of the
// machine falls on all of them alike; prints the median of each and the
// ratios of the medians.
//   tvxrun ROUNDS LABEL=COMMAND...
// A command is split at spaces and run without a shell, its output thrown
// away; its exit status does not matter (a refused song is timed too).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> ms;
    int status = 0;
};

double run(Command& c) {
    std::vector<char*> argv;
    for (std::string& a : c.argv) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "tvxrun: cannot run %s\n", argv[0]);
        std::exit(1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    const auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    c.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: tvxrun ROUNDS LABEL=COMMAND...\n");
        return 1;
    }
    const int rounds = std::atoi(argv[1]);
    std::vector<Command> cmds;
    for (int i = 2; i < argc; i++) {
        std::string s = argv[i];
        const size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "tvxrun: %s: not LABEL=COMMAND\n", argv[i]);
            return 1;
        }
        Command c;
        c.label = s.substr(0, eq);
        std::istringstream words(s.substr(eq + 1));
        for (std::string w; words >> w;) c.argv.push_back(w);
        if (c.argv.empty()) {
            std::fprintf(stderr, "tvxrun: %s: no command\n", argv[i]);
            return 1;
        }
        cmds.push_back(std::move(c));
    }
    // A first round warms the caches and is not counted.
    for (Command& c : cmds) run(c);
    for (int r = 0; r < rounds; r++)
        for (size_t k = 0; k < cmds.size(); k++) {
            Command& c = cmds[(k + static_cast<size_t>(r)) % cmds.size()];
            c.ms.push_back(run(c));
        }
    std::printf("%-10s %10s %10s %6s", "command", "median ms", "min ms", "exit");
    for (const Command& c : cmds) std::printf("  x %-8s", c.label.c_str());
    std::printf("\n");
    for (const Command& c : cmds) {
        const double m = median(c.ms);
        std::printf("%-10s %10.3f %10.3f %6d", c.label.c_str(), m, *std::min_element(c.ms.begin(), c.ms.end()),
                    c.status);
        for (const Command& o : cmds) std::printf("  %10.2f", m / median(o.ms));
        std::printf("\n");
    }
    return 0;
}
