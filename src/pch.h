// Precompiled headers of the engine: the Qt and standard headers nearly every
// file uses (no Qt Widgets: the engine links none).
#pragma once
#ifdef __cplusplus
#include <QtCore/QtCore>
#include <QtGui/QtGui>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#endif
