#include "platform/MemoryConsole.h"

namespace vellox::platform {

MemoryConsole::MemoryConsole() {
    grid_.setScrollListener([this](const ScreenGrid::Row& row, bool) { transcript_.push_back(ScreenGrid::trimmed(row)); });
}

void MemoryConsole::clearScreen() {
    grid_.clear();
    ++clearCount_;
}

void MemoryConsole::setCursorShape(int firstLine, int lastLine) {
    cursorVisible_ = true;
    cursorFirst_ = firstLine;
    cursorLast_ = lastLine;
}

std::string MemoryConsole::enterFullScreen() {
    if (!fullScreenRefusal_.empty()) return fullScreenRefusal_;
    fullScreen_ = true;
    ++fullScreenEntries_;
    return {};
}

bool MemoryConsole::keyPressed() {
    if (keys_.empty()) return false;
    ScriptedKey& next = keys_.front();
    if (next.pollsLeft > 0) {
        --next.pollsLeft;
        return false;
    }
    return true;
}

int MemoryConsole::readKey() {
    // A blocking read takes the next key even when it is still held back
    // from polls: a real keyboard read would simply have waited for it.
    // An empty queue is the end of input, which a terminal reports as a
    // hang-up: from then on nobody can type.
    if (keys_.empty()) {
        ++unansweredReads_;
        keyboard_ = false;
        return fallbackKey_;
    }
    int code = keys_.front().code;
    keys_.pop_front();
    return code;
}

void MemoryConsole::pushKey(int code, unsigned afterPolls) { keys_.push_back({code, afterPolls}); }

void MemoryConsole::pushKeys(std::string_view keys) {
    for (char c : keys) pushKey(static_cast<uint8_t>(c));
}

void MemoryConsole::pushExtended(int scanCode) {
    pushKey(0);
    pushKey(scanCode);
}

std::string MemoryConsole::screenText() const {
    std::string text;
    int last = grid_.lastWrittenRow();
    for (int r = 1; r <= last; ++r) {
        text += grid_.rowText(r);
        text.push_back('\n');
    }
    return text;
}

std::string MemoryConsole::transcript() const {
    std::string text;
    for (const std::string& line : transcript_) {
        text += line;
        text.push_back('\n');
    }
    return text + screenText();
}

std::vector<std::string> MemoryConsole::lines() const {
    std::vector<std::string> all = transcript_;
    int last = grid_.lastWrittenRow();
    for (int r = 1; r <= last; ++r) all.push_back(grid_.rowText(r));
    return all;
}

}  // namespace vellox::platform
