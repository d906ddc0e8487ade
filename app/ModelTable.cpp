#include "app/ModelTable.h"

int CModelTable::LastSectorFor(int index, int fallback) const {
    if (index < 0 || index >= kRows) return fallback;
    return m_rows[static_cast<std::size_t>(index)].lastSector;
}

bool CModelTable::IsListed(const CModelRow& row) {
    return row.text != nullptr && row.text[0] != '\0' && row.lastSector >= 1 &&
           row.lastSector <= 1000;
}
