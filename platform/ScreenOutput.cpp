#include "platform/ScreenOutput.h"

#include <csignal>

#include "platform/Cp437.h"
#include "platform/TerminalSession.h"

namespace vellox::platform {

namespace {

// The redirected screen of the owner, for restoreAfterFatal().
volatile sig_atomic_t redirectedFd = -1;
volatile sig_atomic_t redirectedUtf8 = 0;
volatile sig_atomic_t redirectedDumped = 0;
const ScreenGrid* redirectedGrid = nullptr;
const ScreenOutput* redirectedOwner = nullptr;

// PC colour number 0 to 7 to the terminal's (ANSI) colour number.
constexpr int ansiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int ansiColour(int pc) { return pc < 8 ? ansiOfPc[pc] : 8 + ansiOfPc[pc - 8]; }

// The first errno of a failed row, 0 when every row was written.
int writeScreen(int fd, bool utf8, const ScreenGrid& grid) {
    int failure = 0;
    const int last = grid.lastWrittenRow();
    for (int r = 1; r <= last; ++r) {
        const int rc = ScreenOutput::writeRow(fd, utf8, grid.row(r), r < last && grid.continues(r));
        if (failure == 0) failure = rc;
    }
    return failure;
}

}  // namespace

size_t ScreenOutput::formatRow(bool utf8, const ScreenGrid::Row& row, bool continues, char* out) {
    size_t end = ScreenGrid::columns;
    while (!continues && end > 0 && row[end - 1].character == ' ') --end;
    size_t n = 0;
    for (size_t i = 0; i < end; ++i) {
        const uint8_t b = row[i].character;
        if (utf8) {
            const Utf8Glyph& g = cp437Utf8(b);
            for (uint8_t k = 0; k < g.length; ++k) out[n++] = g.bytes[k];
        } else {
            out[n++] = cp437Ascii(b);
        }
    }
    if (!continues) out[n++] = '\n';
    return n;
}

int ScreenOutput::writeRow(int fd, bool utf8, const ScreenGrid::Row& row, bool continues) {
    char buffer[maxRowBytes];
    return writeAllBytes(fd, buffer, formatRow(utf8, row, continues, buffer));
}

ScreenOutput::ScreenOutput(ScreenOutputOptions options, TerminalStrings strings)
    : options_(options), strings_(std::move(strings)) {
    if (!options_.terminal) {
        const bool utf8 = options_.utf8;
        grid_.setScrollListener([this, utf8](const ScreenGrid::Row& row, bool continues) {
            if (scrolledLength_ + maxRowBytes > scrolled_.size()) writeScrolledRows();
            // The length grows only once the row's bytes are in place, so
            // that the fatal-signal path writes whole rows.
            scrolledLength_ = static_cast<sig_atomic_t>(
                scrolledLength_ + formatRow(utf8, row, continues, scrolled_.data() + scrolledLength_));
        });
    }
    if (options_.owner) {
        if (options_.terminal) {
            TerminalSession::setLineRestore(options_.fd, restoreString());
        } else {
            redirectedGrid = &grid_;
            redirectedOwner = this;
            redirectedUtf8 = options_.utf8;
            redirectedDumped = 0;
            redirectedFd = options_.fd;
        }
    }
}

ScreenOutput::~ScreenOutput() {
    finish();
    if (options_.owner) {
        TerminalSession::setLineRestore(-1, {});
        redirectedFd = -1;
        redirectedGrid = nullptr;
        redirectedOwner = nullptr;
    }
}

std::string ScreenOutput::restoreString() const {
    return strings_.resetAttributes() + strings_.showCursor() + strings_.keypadOff() + "\r\n";
}

void ScreenOutput::restoreAfterFatal() {
    if (redirectedFd >= 0 && redirectedGrid != nullptr && !redirectedDumped) {
        redirectedDumped = 1;
        if (redirectedOwner != nullptr)
            writeAllBytes(redirectedFd, redirectedOwner->scrolled_.data(),
                          static_cast<size_t>(redirectedOwner->scrolledLength_));
        writeScreen(redirectedFd, redirectedUtf8 != 0, *redirectedGrid);
    }
}

void ScreenOutput::finish() {
    if (options_.terminal) {
        if (colourWritten_) emit(strings_.resetAttributes());
        if (cursorHidden_) emit(strings_.showCursor());
        if (keypadOn_) emit(strings_.keypadOff());
        if (grid_.x() > 1) {  // let the shell's prompt start on a line of its own
            emit("\r\n");
            grid_.newLine();
        }
        colourWritten_ = false;
        boldWritten_ = false;
        cursorHidden_ = false;
        keypadOn_ = false;
        lastAttribute_ = -1;
        flushOut();
    } else {
        const bool dumpedBySignalPath = options_.owner && redirectedDumped;
        if (!dumpedBySignalPath) {
            writeScrolledRows();
            note(writeScreen(options_.fd, options_.utf8, grid_));
        }
        grid_.clear();
    }
}

void ScreenOutput::flushOut() {
    if (out_.empty()) return;
    note(writeAllBytes(options_.fd, out_.data(), out_.size()));
    out_.clear();
}

void ScreenOutput::writeScrolledRows() {
    if (scrolledLength_ == 0) return;
    note(writeAllBytes(options_.fd, scrolled_.data(), static_cast<size_t>(scrolledLength_)));
    scrolledLength_ = 0;
}

void ScreenOutput::note(int error) {
    if (errno_ == 0) errno_ = error;
}

void ScreenOutput::setAttributeFor(uint8_t attribute) {
    if (options_.monochrome || attribute == lastAttribute_) return;
    const int fg = attribute & 0x0F;
    const int bg = attribute >> 4;
    // Without colours 8 to 15 a bright foreground is the dark one in bold.
    const bool boldBright = fg >= 8 && strings_.foreground(ansiColour(fg)).empty();
    if (boldWritten_ && !boldBright) {
        emit(strings_.resetAttributes());  // the only way out of bold
        boldWritten_ = false;
    }
    if (fg == 7 || bg == 0) emit(strings_.originalPair());
    if (fg != 7) emit(boldBright ? strings_.foreground(ansiOfPc[fg - 8]) : strings_.foreground(ansiColour(fg)));
    if (bg != 0) {
        const std::string& s = strings_.background(ansiColour(bg));
        emit(!s.empty() ? s : strings_.background(ansiOfPc[bg & 7]));
    }
    if (boldBright && !boldWritten_) {
        emit(strings_.bold());
        boldWritten_ = true;
    }
    lastAttribute_ = attribute;
    colourWritten_ = true;
}

void ScreenOutput::appendGlyph(uint8_t byte) {
    if (options_.utf8) {
        const Utf8Glyph& g = cp437Utf8(byte);
        out_.append(g.bytes, g.length);
    } else {
        out_.push_back(cp437Ascii(byte));
    }
}

void ScreenOutput::write(std::string_view cp437) {
    if (!options_.terminal) {
        grid_.write(cp437);
        return;
    }
    for (char c : cp437) {
        const auto b = static_cast<uint8_t>(c);
        setAttributeFor(grid_.attribute());
        appendGlyph(b);
        const bool lastColumn = grid_.x() == ScreenGrid::columns;
        grid_.put(b);
        // The model wraps at once; the terminal would wait for the next
        // character, so the wrap is made explicit to keep both in step.
        if (lastColumn) emit("\r\n");
    }
    flushOut();
}

void ScreenOutput::newLine() {
    grid_.newLine();
    if (!options_.terminal) return;
    emit("\r\n");
    flushOut();
}

void ScreenOutput::gotoXY(int column, int row) {
    const int oldRow = grid_.y();
    if (!grid_.gotoXY(column, row) || !options_.terminal) return;
    // Relative moves: the model's rows need not be the terminal's rows (the
    // run starts wherever the shell left the cursor).
    if (row < oldRow) emit(strings_.up(oldRow - row));
    if (row > oldRow) emit(strings_.down(row - oldRow));
    emit(strings_.carriageReturn().empty() ? std::string_view("\r") : std::string_view(strings_.carriageReturn()));
    if (column > 1) emit(strings_.right(column - 1));
    flushOut();
}

void ScreenOutput::clearScreen() {
    grid_.clear();
    if (!options_.terminal) return;
    setAttributeFor(grid_.attribute());  // the terminal clears in the current background
    emit(strings_.clearScreen());
    flushOut();
}

void ScreenOutput::hideCursor() {
    if (!options_.terminal) return;
    emit(strings_.hideCursor());
    cursorHidden_ = true;
    flushOut();
}

void ScreenOutput::showCursor() {
    if (!options_.terminal) return;
    emit(strings_.showCursor());
    cursorHidden_ = false;
    flushOut();
}

void ScreenOutput::keypadTransmit(bool on) {
    if (!options_.terminal || on == keypadOn_) return;
    emit(on ? strings_.keypadOn() : strings_.keypadOff());
    keypadOn_ = on;
    flushOut();
}

void ScreenOutput::flush() {
    // Redirected rows are written when they scroll off and at finish; the
    // rest of the screen may still be overwritten.
    if (options_.terminal) flushOut();
}

}  // namespace vellox::platform
