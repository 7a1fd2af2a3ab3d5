// Runs the station's real binaries for whole-program tests: with arguments, extra environment, typed
// input on a pseudo terminal (or a pipe), and signals; collects the console output and the exit code.
#pragma once
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_cleanup.h"

namespace e2e {

struct Program {
    pid_t pid = -1;
    int fd = -1; // pty master (or the write end of the stdin pipe), and the output when pty
    int outFd = -1;
    std::string output;
    int exitCode = -1;
    bool exited = false;
};

inline std::string Bin(const std::string& name) {
    return std::string(KVR_BIN_DIR) + "/" + name;
}

// A fresh folder under the build tree for one test.
inline std::string TempFolder(const std::string& name) {
    std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("kvr_e2e_" + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    temp_cleanup::RemoveAtExit(p.string());
    return p.string() + "/";
}

// A root folder holding the sample station's Cal folder.
inline std::string StationRoot(const std::string& name) {
    std::string root = TempFolder(name);
    std::filesystem::create_directories(root + "ORVE");
    std::filesystem::copy(std::string(KVR_SOURCE_DIR) + "/config/ORVE/Cal", root + "ORVE/Cal",
                          std::filesystem::copy_options::recursive);
    return root;
}

// Starts program with args and env ("KEY=value"). usePty: stdin/stdout on a pseudo terminal; else
// stdin is a pipe and stdout a pipe.
inline Program Start(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, bool usePty) {
    Program p;
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    if (usePty) {
        p.pid = forkpty(&p.fd, nullptr, nullptr, nullptr);
    } else {
        if (pipe(inPipe) != 0 || pipe(outPipe) != 0) return p;
        p.pid = fork();
    }
    if (p.pid == 0) {
        if (!usePty) {
            dup2(inPipe[0], 0);
            dup2(outPipe[1], 1);
            dup2(outPipe[1], 2);
            close(inPipe[1]);
            close(outPipe[0]);
        }
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(strdup(program.c_str()));
        for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (usePty) {
        p.outFd = p.fd;
    } else {
        close(inPipe[0]);
        close(outPipe[1]);
        p.fd = inPipe[1];
        p.outFd = outPipe[0];
    }
    return p;
}

// Reads what the program printed within ms (non-blocking beyond that).
inline void Pump(Program& p, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(p.outFd, &set);
        auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::microseconds(0);
        timeval tv{static_cast<time_t>(left.count() / 1000000),
                   static_cast<suseconds_t>(left.count() % 1000000)};
        int r = select(p.outFd + 1, &set, nullptr, nullptr, &tv);
        if (r <= 0) return;
        ssize_t n = read(p.outFd, buf, sizeof buf);
        if (n <= 0) return;
        // A terminal turns every line end into CR LF: keep the program's own line ends.
        for (ssize_t i = 0; i < n; ++i)
            if (!(p.fd == p.outFd && buf[i] == '\r')) p.output.push_back(buf[i]);
    }
}

inline void Type(Program& p, const std::string& text) {
    if (p.fd >= 0) (void)!write(p.fd, text.data(), text.size());
}

inline void CloseInput(Program& p) {
    if (p.fd >= 0 && p.fd != p.outFd) {
        close(p.fd);
        p.fd = -1;
    }
}

// The limits given to WaitFor and Finish only bound a program that never answers: a loaded machine
// (other builds, the sanitizers) answers late, so each limit is stretched three times. A program that
// answers ends the wait at once.
inline std::chrono::milliseconds Patient(int ms) {
    return std::chrono::milliseconds(static_cast<int64_t>(ms) * 3);
}

// Pumps output until text appears or ms (stretched) pass. True when it appeared.
inline bool WaitFor(Program& p, const std::string& text, int ms) {
    auto end = std::chrono::steady_clock::now() + Patient(ms);
    while (p.output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        Pump(p, 100);
        int status;
        if (!p.exited && waitpid(p.pid, &status, WNOHANG) == p.pid) {
            p.exited = true;
            p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            Pump(p, 200);
            return p.output.find(text) != std::string::npos;
        }
    }
    return true;
}

// Waits for the end (killing the program after ms, stretched) and returns its exit code.
inline int Finish(Program& p, int ms) {
    auto end = std::chrono::steady_clock::now() + Patient(ms);
    while (!p.exited) {
        Pump(p, 100);
        int status;
        pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r == p.pid) {
            p.exited = true;
            p.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            p.exited = true;
            p.exitCode = -9;
            break;
        }
    }
    Pump(p, 300);
    if (p.outFd >= 0) close(p.outFd);
    if (p.fd >= 0 && p.fd != p.outFd) close(p.fd);
    p.fd = p.outFd = -1;
    return p.exitCode;
}

// Runs to the end with input written to a pipe (then closed).
inline Program RunPiped(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& input, int ms) {
    Program p = Start(program, args, env, false);
    Type(p, input);
    CloseInput(p);
    Finish(p, ms);
    return p;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// True once pid is gone (or only a zombie waiting for its new parent), within ms.
inline bool ProcessGone(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (stat.empty() || (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z'))
            return true;
        usleep(20000);
    }
    return false;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) out.push_back(line);
    return out;
}

// The one dated folder under root + "ORVE/" + kind ("CapturedFiles" or "ArchivedFiles"), or "".
inline std::string NightFolder(const std::string& root, const std::string& kind) {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(root + "ORVE/" + kind, ec))
        if (e.is_directory()) return e.path().string() + "/";
    return "";
}

inline std::vector<std::string> FFNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind("FF", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".bin") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace e2e
