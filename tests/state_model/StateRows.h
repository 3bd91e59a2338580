#pragma once
#include <memory>
#include <vector>

#include "StateWorld.h"

namespace StateModel {

// Every store's row, in the order they run their checks: the pictures and
// their labels (our operations on files and another program's), the
// favourites, the settings, and the faults that befall them all.
std::vector<std::unique_ptr<StoreRow>> makeRows();

}  // namespace StateModel
