// A program in a real terminal for end-to-end tests: a detached tmux session
// of its own server (a socket in the test's directory, none of the user's
// configuration), with a window of a chosen size, keys sent by their tmux
// names (F1, Up, Space, ...) as a person would type them, and the screen
// read back as text. The pane's shell stays after the program ends, so that
// its last screen and its exit status can be read.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/ToolProcess.h"

namespace vellox::e2e {

class TmuxSession {
public:
    // Starts `command` (run by /bin/sh) in cwd with exactly env, in a
    // window of columns x rows. The server's socket and the status file are
    // NAME.sock and NAME.status in directory: each session of a test needs
    // its own name, since a server ends some moments after it is told to.
    TmuxSession(const fs::path& directory, const std::string& command, const fs::path& cwd,
                const std::map<std::string, std::string>& env, int columns = 80, int rows = 25,
                const std::string& name = "tmux")
        : socket_(directory / (name + ".sock")), status_(directory / (name + ".status")) {
        fs::remove(status_);
        // The shell keeps the program's exit status in a file: tmux may miss
        // the end of a program that ends within moments of its start.
        std::string line = "cd '" + cwd.string() + "' && env -i";
        for (const auto& [k, v] : env) line += " '" + k + "=" + v + "'";
        line += " " + command + "; echo $? > '" + status_.string() + "'; exec sleep 3600";
        started_ = tmux({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y",
                         std::to_string(rows), "/bin/sh", "-c", line})
                       .exitCode == 0;
    }
    ~TmuxSession() { tmux({"kill-server"}); }
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool started() const { return started_; }

    // Each a key by its tmux name, sent one after the other.
    void send(const std::vector<std::string>& keys) {
        for (const std::string& k : keys) tmux({"send-keys", "-t", "t", k});
    }
    // Keys in one tmux command, so that they arrive together.
    void sendTogether(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"send-keys", "-t", "t"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }
    // Bytes typed as they are.
    void type(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }
    void resize(int columns, int rows) {
        tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
    }

    // The screen's rows as text (UTF-8), trailing spaces removed.
    std::vector<std::string> screen() { return linesOfText(tmux({"capture-pane", "-p", "-t", "t"}).out); }
    // The rows that scrolled off the top, then the screen.
    std::vector<std::string> everything() {
        return linesOfText(tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}).out);
    }
    // The program's process, the child of the pane's shell; 0 when unknown.
    int programPid() {
        const std::string shell = tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out;
        if (shell.empty()) return 0;
        const std::string pid = std::to_string(std::atoi(shell.c_str()));
        return std::atoi(readFile("/proc/" + pid + "/task/" + pid + "/children").c_str());
    }

    // Waits (at most about 10 s) until the screen holds `text`, and gives
    // the screen; a test failure, with the screen, when it never does.
    std::vector<std::string> waitFor(const std::string& text) {
        std::vector<std::string> rows;
        for (int i = 0; i < 200; ++i) {
            rows = screen();
            for (const std::string& r : rows) {
                if (r.find(text) != std::string::npos) return rows;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string shown;
        for (const std::string& r : rows) shown += r + "\n";
        ADD_FAILURE() << "the screen never showed \"" << text << "\":\n" << shown;
        return rows;
    }

    // The exit status once the program has ended (waits at most about 10
    // s); -1, and a test failure with the screen, when it does not end.
    int exitStatus() {
        for (int i = 0; i < 200; ++i) {
            const std::string status = readFile(status_);
            if (!status.empty() && status.back() == '\n') return std::atoi(status.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string shown;
        for (const std::string& r : screen()) shown += r + "\n";
        ADD_FAILURE() << "the program did not end; the screen:\n" << shown;
        return -1;
    }

private:
    static std::vector<std::string> linesOfText(const std::string& text) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string row = text.substr(at, end - at);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            out.push_back(row);
            at = end + 1;
        }
        return out;
    }

    ToolResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", socket_.string()});
        return runTool("/usr/bin/tmux", args, socket_.parent_path(),
                       {{"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}, {"LC_ALL", "C.UTF-8"}});
    }

    fs::path socket_;
    fs::path status_;
    bool started_ = false;
};

}  // namespace vellox::e2e
