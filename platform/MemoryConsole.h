// An in-memory console for tests: the 80 x 25 screen as cells of CP437 byte
// and attribute, a transcript of every row that scrolled off the top, and a
// scripted keyboard.
//
// The keyboard is a queue of key codes. A key can be held back for a number
// of keyPressed() polls, so that a test can let a Ctrl-C arrive in the middle
// of a loop. When the queue is empty, readKey() does not wait: it returns the
// configured fallback code (Ctrl-C unless set otherwise, so that a program
// waiting for a key the test did not script stops instead of hanging) and
// counts the read in unansweredReads(), which a test can assert to be 0.
// Such a read is the end of input: hasKeyboard() is false from then on, as
// on a terminal that has hung up.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Console.h"
#include "platform/ScreenGrid.h"

namespace vellox::platform {

class MemoryConsole : public Console {
public:
    MemoryConsole();

    // ---- Console
    void setForeground(int colour) override { grid_.setForeground(colour); }
    void setBackground(int colour) override { grid_.setBackground(colour); }
    void normalAttribute() override { grid_.normalAttribute(); }
    void write(std::string_view cp437) override { grid_.write(cp437); }
    void newLine() override { grid_.newLine(); }
    void gotoXY(int column, int row) override { grid_.gotoXY(column, row); }
    int whereX() override { return grid_.x(); }
    int whereY() override { return grid_.y(); }
    void clearScreen() override;
    void hideCursor() override { cursorVisible_ = false; }
    void setCursorShape(int firstLine, int lastLine) override;
    bool keyPressed() override;
    int readKey() override;
    bool hasKeyboard() override { return keyboard_; }
    int stopSignal() override { return stopSignal_; }
    void errorLine(std::string_view cp437) override { errorLines_.emplace_back(cp437); }
    std::string enterFullScreen() override;
    void leaveFullScreen() override { fullScreen_ = false; }
    bool isMonochrome() override { return monochrome_; }
    void flush() override { ++flushCount_; }

    // ---- scripting
    void pushKey(int code, unsigned afterPolls = 0);
    void pushKeys(std::string_view keys);  // each byte one key code
    void pushExtended(int scanCode);       // 0, then the scan code
    void setFallbackKey(int code) { fallbackKey_ = code; }
    // The signal that stopSignal() names (0: none, a Ctrl-C typed).
    void setStopSignal(int signal) { stopSignal_ = signal; }
    void setMonochrome(bool monochrome) { monochrome_ = monochrome; }
    // Without a keyboard, questions are answered at once (hasKeyboard()).
    void setKeyboard(bool present) { keyboard_ = present; }
    // A non-empty reason makes enterFullScreen() refuse with it.
    void refuseFullScreen(std::string reason) { fullScreenRefusal_ = std::move(reason); }
    size_t pendingKeys() const { return keys_.size(); }
    const std::vector<std::string>& errorLines() const { return errorLines_; }
    unsigned unansweredReads() const { return unansweredReads_; }

    // ---- inspection
    std::string rowText(int row) const { return grid_.rowText(row); }  // 1-based, trimmed
    uint8_t characterAt(int column, int row) const { return grid_.cell(column, row).character; }
    uint8_t attributeAt(int column, int row) const { return grid_.cell(column, row).attribute; }
    int foregroundAt(int column, int row) const { return attributeAt(column, row) & 0x0F; }
    int backgroundAt(int column, int row) const { return attributeAt(column, row) >> 4; }
    // Rows 1 to the last written row, each trimmed and ended by '\n'.
    std::string screenText() const;
    // Every row that scrolled off the top, oldest first, trimmed.
    const std::vector<std::string>& scrolledOff() const { return transcript_; }
    // The whole output of the run as a terminal would have shown it: the
    // rows that scrolled off followed by screenText(). Cleared screens are
    // not in it (what a clear erased was never seen after it).
    std::string transcript() const;
    // The text of the rows that scrolled off and of the screen, as lines.
    std::vector<std::string> lines() const;

    bool inFullScreen() const { return fullScreen_; }
    unsigned fullScreenEntries() const { return fullScreenEntries_; }
    bool cursorVisible() const { return cursorVisible_; }
    int cursorFirstLine() const { return cursorFirst_; }
    int cursorLastLine() const { return cursorLast_; }
    unsigned clearCount() const { return clearCount_; }
    unsigned flushCount() const { return flushCount_; }
    const ScreenGrid& grid() const { return grid_; }

private:
    struct ScriptedKey {
        int code;
        unsigned pollsLeft;
    };

    ScreenGrid grid_;
    std::vector<std::string> transcript_;
    std::deque<ScriptedKey> keys_;
    int fallbackKey_ = key::ctrlC;
    unsigned unansweredReads_ = 0;
    bool monochrome_ = false;
    bool keyboard_ = true;
    int stopSignal_ = 0;
    std::vector<std::string> errorLines_;
    std::string fullScreenRefusal_;
    bool fullScreen_ = false;
    unsigned fullScreenEntries_ = 0;
    bool cursorVisible_ = true;
    int cursorFirst_ = 6;
    int cursorLast_ = 7;
    unsigned clearCount_ = 0;
    unsigned flushCount_ = 0;
};

}  // namespace vellox::platform
