// Precompiled header of the screens' test programs: the views' and gtest.
#pragma once
#ifdef __cplusplus
#include "ui/pch_views.h"
#include <gtest/gtest.h>
#endif
