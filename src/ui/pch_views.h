// Precompiled headers of the views: the engine's and the few widget headers
// most views include.
#pragma once
#ifdef __cplusplus
#include "pch.h"
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
#endif
