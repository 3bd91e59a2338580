#pragma once
#include <QString>
#include <QVector>
#include <optional>

// Key (low, mid, high) and range (short, mid, long) of a picture, named in
// the photographers' terms; in this order.
enum class ToneType {
  lowShort,
  lowMid,
  lowLong,
  midShort,
  midMid,
  midLong,
  highShort,
  highMid,
  highLong,
  fullLong,   // two strong peaks at opposite ends
  unmatched,  // nothing to judge
};

// The name shown to the user ("高长调"); also the value's text form.
QString toneName(ToneType tone);
QString toneDescription(ToneType tone);
// Exactly the eleven names; anything else gives nothing.
std::optional<ToneType> toneFromName(const QString& name);

// The tone of the red, green and blue bin counts (dark to light); arrays of
// different lengths are cut to the shortest. Pure; any thread.
ToneType classifyTone(const QVector<double>& red, const QVector<double>& green, const QVector<double>& blue);
