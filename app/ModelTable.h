#pragma once
// The built-in table of the CPU models the updater knows: the row is the
// application's model index, the value the highest flash sector of the CPU,
// from which the flash layout and the RAM staging buffer follow.
#include <array>
#include <string>

struct CModelRow {
    const char* text;
    int lastSector;
};

class CModelTable {
  public:
    static constexpr int kRows = 11;

    // Last sector of row `index`, or `fallback` for an index outside the table.
    int LastSectorFor(int index, int fallback) const;
    const CModelRow& Row(int index) const { return m_rows[static_cast<std::size_t>(index)]; }
    // Rows the (hidden) model list shows: a text and a last sector of 1..1000.
    static bool IsListed(const CModelRow& row);

  private:
    std::array<CModelRow, kRows> m_rows{{
        {"ZAN-6 CPU", 7},
        {"ZAN-12 CPU", 21},
        {"ZAN-12-E CPU", 7},
        {"ZAN-18 CPU", 10},
        {"ZAN-18-E CPU", 10},
        {"ZAN-18-U CPU", 21},
        {"ZAN-12 Extension Module", 1},
        {"ZAN-22 CPU", 21},
        {"ZAN-26 CPU", 21},
        {"TAM-HMI CPU", 29},
        {"TAM-LCD CPU", 21},
    }};
};
