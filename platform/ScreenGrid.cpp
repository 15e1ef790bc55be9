#include "platform/ScreenGrid.h"

#include <algorithm>

namespace vellox::platform {

ScreenGrid::ScreenGrid() { clear(); }

void ScreenGrid::put(uint8_t character) {
    cells_[y_ - 1][x_ - 1] = ScreenCell{character, attribute()};
    if (++x_ > columns) {
        continues_[y_ - 1] = true;
        newLine();
    }
}

void ScreenGrid::write(std::string_view cp437) {
    for (char c : cp437) put(static_cast<uint8_t>(c));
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
        continues_[row - 1] = false;
        if (row > 1) continues_[row - 2] = false;
    }
    return true;
}

void ScreenGrid::clear() {
    ScreenCell blank{' ', attribute()};
    for (Row& r : cells_) r.fill(blank);
    continues_.fill(false);
    x_ = 1;
    y_ = 1;
}

void ScreenGrid::scroll() {
    if (onScroll_) onScroll_(cells_[0], continues_[0]);
    std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
    std::move(continues_.begin() + 1, continues_.end(), continues_.begin());
    cells_[rows - 1].fill(ScreenCell{' ', attribute()});
    continues_[rows - 1] = false;
}

std::string ScreenGrid::trimmed(const Row& row) {
    size_t end = columns;
    while (end > 0 && row[end - 1].character == ' ') --end;
    std::string text;
    text.reserve(end);
    for (size_t i = 0; i < end; ++i) text.push_back(static_cast<char>(row[i].character));
    return text;
}

std::string ScreenGrid::rowText(int row) const { return trimmed(cells_[row - 1]); }

int ScreenGrid::lastRowWithContent() const {
    for (int r = rows; r >= 1; --r) {
        const Row& cells = cells_[r - 1];
        if (std::any_of(cells.begin(), cells.end(), [](const ScreenCell& c) { return c.character != ' '; }))
            return r;
    }
    return 0;
}

int ScreenGrid::lastWrittenRow() const {
    int cursorRow = x_ > 1 ? y_ : y_ - 1;
    return std::max(lastRowWithContent(), cursorRow);
}

}  // namespace vellox::platform
