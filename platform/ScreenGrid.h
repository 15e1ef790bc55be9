// The cell model of the 80 x 25 PC text screen: what the display shows, as
// CP437 bytes and attributes, and where the cursor is.
//
// Writing follows the BIOS teletype: a byte is stored at the cursor, which
// then moves one column on; after column 80 it goes to column 1 of the next
// row at once (so 80 characters followed by a line end leave an empty row);
// moving below row 25 scrolls the screen up by one row, and the new bottom
// row is blank in the current attribute. Control bytes are stored like any
// other byte (they are glyphs on this screen); only newLine() ends a line.
//
// A row that the teletype left by wrapping after column 80 is marked as
// continued on the next row: the two hold one line of the program's, which
// a redirected screen writes as one line. A row rewritten from its first
// column (gotoXY to column 1) starts a line of its own.
//
// An attribute byte is background * 16 + foreground, each 0 to 15.
// Coordinates are 1-based (column, row), as the Console interface uses them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vellox::platform {

struct ScreenCell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
};

class ScreenGrid {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    static constexpr uint8_t normal = 0x07;  // light grey on black
    using Row = std::array<ScreenCell, columns>;
    // Called with the top row just before a scroll discards it, and whether
    // its line continues on the next row.
    using ScrollListener = std::function<void(const Row&, bool continues)>;

    ScreenGrid();

    void setScrollListener(ScrollListener listener) { onScroll_ = std::move(listener); }

    void setForeground(int colour) { foreground_ = static_cast<uint8_t>(colour & 0x0F); }
    void setBackground(int colour) { background_ = static_cast<uint8_t>(colour & 0x0F); }
    void normalAttribute() { foreground_ = normal & 0x0F; background_ = normal >> 4; }
    int foreground() const { return foreground_; }
    int background() const { return background_; }
    uint8_t attribute() const { return static_cast<uint8_t>(background_ << 4 | foreground_); }

    void put(uint8_t character);
    void write(std::string_view cp437);
    void newLine();  // column 1 of the next row, scrolling at the bottom
    // Ignored (returns false) when the position lies outside the screen,
    // as the DOS run time ignores it.
    bool gotoXY(int column, int row);
    int x() const { return x_; }
    int y() const { return y_; }
    // Blanks every cell in the current attribute; cursor to (1, 1).
    void clear();

    const ScreenCell& cell(int column, int row) const { return cells_[at(row)][column - 1]; }
    const Row& row(int row) const { return cells_[at(row)]; }
    // The row's line goes on at the start of the next row (it wrapped).
    bool continues(int row) const { return continues_[at(row)]; }
    // The row's characters with trailing spaces removed (CP437 bytes).
    std::string rowText(int row) const;
    // The last row holding a character other than a space (0 when none).
    int lastRowWithContent() const;
    // The last row that output has reached: the last row with content, or
    // the cursor's row when the cursor stands after column 1 (a line that
    // was begun), or the row above the cursor (a line that was ended).
    int lastWrittenRow() const;

    static std::string trimmed(const Row& row);

private:
    void scroll();
    // Screen row r (1-based) is cells_[at(r)] and continues_[at(r)]: a
    // scroll moves top_ on instead of every row up.
    size_t at(int r) const { return static_cast<size_t>((top_ + r - 1) % rows); }

    std::array<Row, rows> cells_{};
    std::array<bool, rows> continues_{};
    int top_ = 0;
    int x_ = 1;
    int y_ = 1;
    uint8_t foreground_ = normal & 0x0F;
    uint8_t background_ = normal >> 4;
    ScrollListener onScroll_;
};

}  // namespace vellox::platform
