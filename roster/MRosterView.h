#pragma once
// What the roster model asks of whoever shows it: one tree change at a
// time. The model calls it with the model's lock held and in the order of
// its own changes; it never reads anything back.

#include "roster/MRosterTreeOp.h"

class MRosterView {
  public:
    virtual ~MRosterView() = default;
    virtual void Apply(MRosterTreeOp op) = 0;
};
