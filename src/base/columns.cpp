/*
 * Lays out tab-separated lines as space-aligned columns. It splits the text into rows of cells,
 * takes each column's width from the widest non-final cell, then rebuilds the lines with padding
 * after every cell but the last.
 */
#include "base/columns.hpp"

#include <vector>

#include "base/utf8.hpp"

namespace kel {

namespace {
// Always returns at least one part: "a\t" splits into "a" and an empty cell.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(separator, start)) != std::string_view::npos; start = pos + 1) {
        parts.push_back(text.substr(start, pos - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}
}  // namespace

std::string AlignColumns(std::string_view text, std::size_t padding, std::size_t minWidth) {
    std::vector<std::vector<std::string_view>> rows;
    for (std::string_view line : Split(text, '\n')) rows.push_back(Split(line, '\t'));

    std::vector<std::size_t> widths;
    for (const auto& cells : rows) {
        for (std::size_t column = 0; column + 1 < cells.size(); ++column) {
            // A column first seen on a later, longer row also starts at minWidth.
            if (widths.size() <= column) widths.resize(column + 1, minWidth);
            widths[column] = std::max(widths[column], utf8::RuneCount(cells[column]));
        }
    }

    std::string out;
    out.reserve(text.size() * 2);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const auto& cells = rows[row];
        for (std::size_t column = 0; column < cells.size(); ++column) {
            out.append(cells[column]);
            if (column + 1 < cells.size()) {
                // With width 5 and padding 2, a three-character cell gets four spaces.
                out.append(widths[column] + padding - utf8::RuneCount(cells[column]), ' ');
            }
        }
        if (row + 1 < rows.size()) out.push_back('\n');
    }
    return out;
}

}  // namespace kel
