/*
 * Stores output in a ring of rows with a cursor. put() and write() fill cells at the cursor and
 * call newLine() once a row is full; from the bottom row that scrolls, handing the departing top
 * row to the listener. clear() blanks the rows without telling the listener.
 */
#include "platform/ScreenGrid.h"

#include <algorithm>

namespace vellox::platform {

ScreenGrid::ScreenGrid() { clear(); }

void ScreenGrid::put(uint8_t character) {
    cells_[at(y_)][x_ - 1] = ScreenCell{character, attribute()};
    if (++x_ > columns) {
        // Marked before newLine(): afterwards at(y_) names another row, whether y_ or top_ moved.
        continues_[at(y_)] = true;
        newLine();
    }
}

void ScreenGrid::write(std::string_view cp437) {
    // As put() for each byte, a row's stretch at a time.
    const uint8_t a = attribute();
    while (!cp437.empty()) {
        Row& r = cells_[at(y_)];
        // At least 1, as x_ is within 1 to 80 here, so the loop ends. From column 79, five bytes
        // go as 2, then 3 on the next row.
        const size_t n = std::min<size_t>(cp437.size(), static_cast<size_t>(columns - x_ + 1));
        for (size_t i = 0; i < n; ++i) r[static_cast<size_t>(x_ - 1) + i] = ScreenCell{static_cast<uint8_t>(cp437[i]), a};
        cp437.remove_prefix(n);
        x_ += static_cast<int>(n);
        if (x_ > columns) {
            continues_[at(y_)] = true;
            newLine();
        }
    }
}

void ScreenGrid::newLine() {
    x_ = 1;
    if (y_ < rows) {
        ++y_;
    } else {
        scroll();
    }
}

bool ScreenGrid::gotoXY(int column, int row) {
    if (column < 1 || column > columns || row < 1 || row > rows) return false;
    x_ = column;
    y_ = row;
    if (column == 1) {
        continues_[at(row)] = false;
        if (row > 1) continues_[at(row - 1)] = false;
    }
    return true;
}

void ScreenGrid::clear() {
    ScreenCell blank{' ', attribute()};
    for (Row& r : cells_) r.fill(blank);
    continues_.fill(false);
    top_ = 0;
    x_ = 1;
    y_ = 1;
}

void ScreenGrid::scroll() {
    // Must precede the blanking below, which overwrites the very row the listener is given by
    // reference.
    if (onScroll_) onScroll_(cells_[at(1)], continues_[at(1)]);
    // The top row becomes the new bottom row, blank.
    cells_[at(1)].fill(ScreenCell{' ', attribute()});
    continues_[at(1)] = false;
    top_ = (top_ + 1) % rows;
}

std::string ScreenGrid::trimmed(const Row& row) {
    size_t end = columns;
    while (end > 0 && row[end - 1].character == ' ') --end;
    std::string text;
    text.reserve(end);
    for (size_t i = 0; i < end; ++i) text.push_back(static_cast<char>(row[i].character));
    return text;
}

std::string ScreenGrid::rowText(int row) const { return trimmed(cells_[at(row)]); }

int ScreenGrid::lastRowWithContent() const {
    for (int r = rows; r >= 1; --r) {
        const Row& cells = cells_[at(r)];
        if (std::any_of(cells.begin(), cells.end(), [](const ScreenCell& c) { return c.character != ' '; }))
            return r;
    }
    return 0;
}

int ScreenGrid::lastWrittenRow() const {
    // With the cursor at (1, 1) this is 0, so an untouched screen has no written row.
    int cursorRow = x_ > 1 ? y_ : y_ - 1;
    return std::max(lastRowWithContent(), cursorRow);
}

}  // namespace vellox::platform
