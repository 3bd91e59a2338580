#pragma once
#include <QString>

// Roll ids go into request paths and file names beside the user's pictures:
// only ids of 1 to 64 letters, digits, "_" and "-" are accepted anywhere.
namespace RollIds {
bool isValid(const QString& rollId);
}  // namespace RollIds
