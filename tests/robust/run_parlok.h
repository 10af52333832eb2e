// Runs the built parlok as a process in a directory of its own and reads
// back what it printed and the files it left.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace robust {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
struct TempDir {
    std::string path;
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tvxrobust.XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~TempDir() { remove_all(path); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    static void remove_all(const std::string& p) {
        struct stat st;
        if (p.empty() || lstat(p.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            for (const std::string& e : entries(p)) remove_all(p + "/" + e);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
    static std::vector<std::string> entries(const std::string& p) {
        std::vector<std::string> names;
        if (DIR* d = opendir(p.c_str())) {
            while (const dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        return names;
    }
};

struct Run {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out, err;
};

// parlok with the given arguments, run in dir; stdout and stderr go to
// files outside dir so that they are not taken for leftovers.
inline Run run_parlok(const std::string& dir, const std::vector<std::string>& args) {
    const std::string out_path = dir + ".out", err_path = dir + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(PARLOK_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PARLOK_PATH, argv.data());
        _exit(127);
    }
    Run r;
    int ws = 0;
    if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    Bytes o = read_file(out_path), e = read_file(err_path);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

// Names in dir that start with "TVX": temporary files left behind.
inline std::vector<std::string> leftovers(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& n : TempDir::entries(dir))
        if (n.rfind("TVX", 0) == 0) found.push_back(n);
    return found;
}

}  // namespace robust
