/*
 * Constructs the flow's observable state; its fields take their defaults in the class.
 */
#include "flow/FlowModel.h"

FlowModel::FlowModel(QObject* parent) : Observable(parent) {}

FlowModel::~FlowModel() = default;
