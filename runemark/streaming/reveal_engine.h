#pragma once

// The clock of the streaming reveal: how many characters of a growing text
// are shown, advancing at a steady rate that speeds up with the backlog,
// and when each of the last characters was revealed (for their settling).

#include <QtGlobal>

#include <array>

namespace runemark {

class RevealEngine {
public:
    static constexpr double kRate = 300;          // characters per second at least
    static constexpr double kCatchUpSeconds = 0.4; // any backlog is shown within this
    static constexpr int kRing = 64;               // reveal times kept

    explicit RevealEngine(double settleSeconds = 0.25) : settle_(settleSeconds) {}

    // Advances the clock by dt seconds towards `target` characters; true
    // while the clock must keep running (characters still to reveal or
    // still settling).  A tick of no time changes nothing.
    bool tick(double target, double dt);
    void reset();
    // Everything up to n shown, nothing settling.
    void snapToEnd(double n);
    // From 0 (not shown) to 1 (settled) for character i.
    double progressFor(qsizetype i) const;

    double position() const { return position_; }
    qsizetype wholePosition() const { return qsizetype(position_); }
    double clock() const { return clock_; }
    double target() const { return target_; }
    double settledFloor() const { return settledFloor_; }
    // Whether the last revealed character is still settling.
    bool settling() const;

private:
    double settle_;
    double position_ = 0;
    double clock_ = 0;
    std::array<double, kRing> ring_{};
    double settledFloor_ = 0;
    double target_ = 0;
};

} // namespace runemark
