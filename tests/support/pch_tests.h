// Precompiled header of the engine's test programs: the engine's and gtest,
// which nearly every test file includes.
#pragma once
#ifdef __cplusplus
#include "pch.h"
#include <gtest/gtest.h>
#endif
