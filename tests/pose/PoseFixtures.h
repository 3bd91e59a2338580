#pragma once
// Builds people for the pose rule tables.
#include <QString>
#include <initializer_list>

#include "analysis/pose/PoseRecords.h"

namespace posefix {

struct J {
  QString name;
  double x;
  double y;
  float confidence = 0.9f;
};

// All nineteen joints in order, unlocated except the given ones.
inline PosePerson person(std::initializer_list<J> located) {
  PosePerson p;
  for (auto joint : poseJointOrder()) p.joints.push_back({storedJointName(joint), std::nullopt, 0});
  for (const J& j : located)
    for (auto& c : p.joints)
      if (c.name == j.name) {
        c.location = QPointF(j.x, j.y);
        c.confidence = j.confidence;
      }
  p.boundingBox = jointBoundingBox(p.joints);
  return p;
}

inline PoseJointCoordinate joint(const QString& name, double x, double y, float confidence = 0.9f) {
  return {name, QPointF(x, y), confidence};
}

inline const PoseJointCoordinate* find(const PosePerson& p, const QString& name) {
  for (const auto& j : p.joints)
    if (j.name == name) return &j;
  return nullptr;
}

}  // namespace posefix
