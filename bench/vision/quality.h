#pragma once
#include <QString>

// The quality run: real photos from Debian packages and text pictures drawn
// with the CJK fonts, each with its ground truth; prints per category the
// character error rate beside the tesseract command line, people found
// against the truth, and the scene words given with their precision.
// Pictures that are drawn are written to `dir`.
int runQuality(const QString& dir);
