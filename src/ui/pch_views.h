// Precompiled headers of the views: the engine's and Qt Widgets.
#pragma once
#ifdef __cplusplus
#include "pch.h"
#include <QtWidgets/QtWidgets>
#endif
