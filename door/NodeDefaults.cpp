/*
 * Hands each record to SetDefaults as raw bytes, with the kind that selects its size and rows.
 */
#include "door/NodeDefaults.h"

#include "door/NodeFields.h"

// The defaults are the rows' (door/NodeFields.cpp).
void DefaultNodeConfig(NodeConfigRecord& config) {
    SetDefaults(reinterpret_cast<uint8_t*>(&config), NodeRecordKind::Config);
}

void DefaultDropFile(DropFileRecord& drop) {
    SetDefaults(reinterpret_cast<uint8_t*>(&drop), NodeRecordKind::Drop);
}
