// A pseudo-terminal for the console tests: the program's side (slave_) is
// what a console is given; the terminal's side (master_) is where keys are
// typed and, when the test starts the screen reader, where everything the
// console draws is collected, so that the console never blocks on a full
// buffer.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vellox::platform {

class PseudoTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
    }
    void TearDown() override {
        hangUp();
        if (slave_ >= 0) ::close(slave_);
    }

    // Sets the window size, and starts collecting what reaches the screen.
    void startScreen(int columns = 80, int rows = 25) {
        resize(columns, rows);
        reader_ = std::thread([this] { readAll(); });
    }
    void resize(int columns, int rows) {
        struct winsize w {};
        w.ws_col = static_cast<unsigned short>(columns);
        w.ws_row = static_cast<unsigned short>(rows);
        ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &w), 0);
    }
    void type(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Until the typed bytes have reached the program's side.
    void waitForInput() {
        struct pollfd p {slave_, POLLIN, 0};
        while (::poll(&p, 1, -1) <= 0) {
        }
    }
    // The terminal goes away: the reader stops and the terminal side closes.
    void hangUp() {
        if (master_ < 0) return;
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        ::close(master_);
        master_ = -1;
    }
    // Waits until the screen has received `text` after what was seen before;
    // false when it never comes.
    bool received(const std::string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool found = arrived_.wait_for(lock, std::chrono::seconds(20), [&] {
            return output_.find(text, seen_) != std::string::npos;
        });
        if (found) seen_ = output_.find(text, seen_) + text.size();
        return found;
    }
    std::string output(size_t from = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_.substr(std::min(from, output_.size()));
    }
    // Where the output after the last received text starts.
    size_t mark() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    tcflag_t localFlags() {
        struct termios t {};
        ::tcgetattr(slave_, &t);
        return t.c_lflag;
    }

    int master_ = -1, slave_ = -1;

private:
    void readAll() {
        char buffer[4096];
        while (!stop_) {
            struct pollfd p {master_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            output_.append(buffer, static_cast<size_t>(n));
            arrived_.notify_all();
        }
    }

    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::string output_;
    size_t seen_ = 0;
};

}  // namespace vellox::platform
