// A program in a real terminal for end-to-end tests: a detached tmux session
// of its own server (a socket in the test's directory, no configuration
// file), with a window of a chosen size, keys sent by their tmux names (F1,
// Up, Space, ...) as a person would type them, and the screen read back as
// text. The pane stays after the program ends, so that its last screen and
// its exit status can be read.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
    // window of columns x rows.
    TmuxSession(const fs::path& directory, const std::string& command, const fs::path& cwd,
                const std::map<std::string, std::string>& env, int columns = 80, int rows = 25)
        : socket_(directory / "tmux.sock") {
        std::string line = "cd '" + cwd.string() + "' && exec env -i";
        for (const auto& [k, v] : env) line += " '" + k + "=" + v + "'";
        line += " " + command;
        // The option is set in the same command queue as the start, before
        // the server can see the program end.
        started_ = tmux({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y",
                         std::to_string(rows), "/bin/sh", "-c", line, ";", "set-option", "-t", "t", "remain-on-exit",
                         "on"})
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
    // The process that the pane runs (the program, which the shell
    // replaced); 0 when unknown.
    int programPid() {
        const std::string pid = tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out;
        return pid.empty() ? 0 : std::atoi(pid.c_str());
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
    // s); -1 while it runs.
    int exitStatus() {
        for (int i = 0; i < 200; ++i) {
            const std::string dead = tmux({"display-message", "-p", "-t", "t", "#{pane_dead}"}).out;
            if (dead.rfind("1", 0) == 0) {
                return std::stoi(tmux({"display-message", "-p", "-t", "t", "#{pane_dead_status}"}).out);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    static bool available() { return access("/usr/bin/tmux", X_OK) == 0; }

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
    bool started_ = false;
};

}  // namespace vellox::e2e
