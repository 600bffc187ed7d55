/*
 * Moves a reveal position towards a target length and remembers when each recent character
 * appeared. tick() advances the clock, stamps newly passed characters into a ring indexed by
 * position modulo kRing, and progressFor() turns those stamps into a settling fraction.
 */
#include "runemark/streaming/reveal_engine.h"

#include <algorithm>
#include <cmath>

namespace runemark {

bool RevealEngine::tick(double target, double dt)
{
    // Written this way round, the test also turns away a NaN.
    if (!(dt > 0))
        return position_ < target_ || settling();
    clock_ += dt;
    target_ = target;
    // When the text shrinks, the position stays put, and characters below the new target count as
    // settled.
    if (position_ > target)
        settledFloor_ = std::max(settledFloor_, target);
    double rate = kRate;
    if (target > position_)
        rate = std::max(kRate, (target - position_) / kCatchUpSeconds);
    const double next = std::min(position_ + rate * dt, std::max(target, position_));
    const qint64 before = qint64(position_), after = qint64(next);
    // Stamps are spread over the tick: from 10 to 14 in 0.1 s they lie 0.025 s apart, the last at
    // clock_. Only the newest kRing are written.
    for (qint64 i = std::max(before, after - kRing); i < after; ++i)
        ring_[size_t(i % kRing)] = clock_ - dt + double(i - before + 1) * dt / double(after - before);
    position_ = next;
    if (position_ < target)
        return true;
    return settling();
}

bool RevealEngine::settling() const
{
    const qint64 last = std::min(qint64(position_), qint64(std::floor(target_))) - 1;
    return last >= 0 && double(last) >= settledFloor_ && clock_ - ring_[size_t(last % kRing)] < settle_;
}

void RevealEngine::reset()
{
    position_ = settledFloor_ = target_ = 0;
}

void RevealEngine::snapToEnd(double n)
{
    position_ = settledFloor_ = target_ = n;
}

double RevealEngine::progressFor(qsizetype i) const
{
    if (double(i) < settledFloor_)
        return 1;
    const qsizetype whole = wholePosition();
    if (i >= whole)
        return 0;
    if (i >= whole - kRing)
        return std::clamp((clock_ - ring_[size_t(i % kRing)]) / settle_, 0.0, 1.0);
    return 1;
}

} // namespace runemark
